#pragma once

// The stand-in service: every endpoint the client calls, over cpp-httplib.
//
// Two cookies carry the state. PHPSESSID names a conversation: the captcha shown to it waits
// in memory until one login or registration of the same conversation answers it. login_token
// names a signed-in session: it is stored with the account, so a later login of the same
// account (a new token) ends the earlier session, and sessions survive a restart.

#include "rewriter.h"
#include "store.h"
#include "text.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#ifndef RUNSE_STANDIN_DEFAULT_PORT
#define RUNSE_STANDIN_DEFAULT_PORT 8686
#endif

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib

namespace runse::standin {

inline constexpr const char* kConversationCookie = "PHPSESSID";
inline constexpr const char* kLoginCookie = "login_token";
inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kMaxArticleLength = 2000; // UTF-16 code units, as the client counts
inline constexpr std::int64_t kSignInBonus = 10;

struct Config {
    std::string host = "127.0.0.1";
    int port = RUNSE_STANDIN_DEFAULT_PORT; // 0: any free port
    std::string dataFile = "runse-standin.db";
    std::string updateInfoFile; // served at /update/info.txt; empty: 404
    std::string updateFile;     // served at /update/<its file name>; empty: 404
    std::string synonymsText;   // empty: the built-in table
    // Text of each new captcha; empty: random digits. Test mode gives a fixed text here.
    std::function<std::string()> newCaptcha;
    // Today's date as "YYYY-MM-DD"; empty: the local date.
    std::function<std::string()> today;
    std::int64_t startPoints = 100; // points of a newly registered account
    bool log = false;               // one line per request (method, path, status) on stdout
};

struct DemoAccount {
    std::string username;
    std::string password;
    bool vip = false;
    std::int64_t points = 0;
    std::string vipUntil;
};

// Reply codes. 0 is success; every refusal has its own code and a Chinese message.
enum Code : int {
    kOk = 0,
    kNotSignedIn = 1,
    kBadInput = 2,
    kWrongCaptcha = 3,
    kUnknownAccount = 4,
    kWrongPassword = 5,
    kAccountTaken = 6,
    kNotAllowed = 7,
    kTooFewPoints = 8,
    kSignedInToday = 9,
    kBadToken = 10,
};

// "YYYY-MM-DD" of the local date, and a date moved by whole days.
std::string LocalDate();
std::string AddDays(const std::string& date, int days);

class Service {
public:
    // Opens the data file and the synonym table and sets up the routes; at a first start
    // also creates the demo accounts. Throws std::runtime_error when something is missing.
    explicit Service(Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds the listening socket: the port (the chosen one when the configured port is 0),
    // or -1 when the address cannot be bound.
    int Bind();
    // Serves until Stop(); false when it could not serve.
    bool Run();
    void Stop();

    // The demo accounts created by this start (empty when the data file existed).
    const std::vector<DemoAccount>& NewDemoAccounts() const { return newDemoAccounts_; }
    AccountStore& Store() { return *store_; }
    std::string Today() const;

private:
    // One request with its decoded parts.
    struct Exchange {
        const httplib::Request& req;
        httplib::Response& res;
        Form query;
        Form form;
        std::map<std::string, std::string, std::less<>> cookies;
        std::string conversation;
    };
    using Route = void (Service::*)(Exchange&);

    void SetUpRoutes();
    void Handle(Route route, const httplib::Request& req, httplib::Response& res, std::string_view body);
    std::function<void(const httplib::Request&, httplib::Response&)> Wrap(Route route);
    std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>
    WrapPost(Route route);
    std::string ConversationOf(Exchange& ex);
    std::optional<Account> SignedIn(const Exchange& ex);
    static void Reply(Exchange& ex, const JsonReply& reply);

    void IssueCaptcha(const std::string& conversation, const std::string& text);
    // Answers the conversation's captcha once: it is gone afterwards, right or wrong.
    bool AnswerCaptcha(const std::string& conversation, const std::string& answer);

    void CreateDemoAccounts();

    // Routes.
    void Home(Exchange& ex);
    void Captcha(Exchange& ex);
    void Command(Exchange& ex); // cmd.php?act=verify|reg|qiandao
    void Login(Exchange& ex);
    void Register(Exchange& ex);
    void DailySignIn(Exchange& ex);
    void UserCentre(Exchange& ex);
    void MemberInfo(Exchange& ex); // Get.php?type=UpvipHtml|UserNav
    void RewriteOrdinary(Exchange& ex);
    void RewriteVip(Exchange& ex);
    void RewriteArticle(Exchange& ex, bool vipEndpoint);
    void UpdateInfo(Exchange& ex);
    void UpdateFile(Exchange& ex);

    Config config_;
    std::unique_ptr<AccountStore> store_;
    SynonymTable synonyms_;
    std::unique_ptr<httplib::Server> server_;
    std::vector<DemoAccount> newDemoAccounts_;

    struct PendingCaptcha {
        std::string text;
        std::chrono::steady_clock::time_point issued;
    };
    int listenSocket_ = -1;
    std::mutex runMutex_;
    bool runEntered_ = false;
    bool stopRequested_ = false;
    std::atomic<bool> runDone_ = false;

    std::mutex captchaMutex_;
    std::unordered_map<std::string, PendingCaptcha> captchas_;
};

} // namespace runse::standin
