#pragma once

// The stand-in service: every endpoint the client calls, over cpp-httplib.
//
// Cookies carry the state. PHPSESSID names a conversation: the captcha shown to it waits in
// memory until one login or registration of the same conversation answers it, and a login
// starts a new conversation. login_user (the account's number) and login_token together name a
// signed-in session: the token is stored with the account, so a later login of the same account
// (a new token) ends the earlier session, and sessions survive a restart. A session lasts a
// fixed time from its login. A request that brings the cookies of a session that has ended gets
// them deleted ("name=deleted", expired).
//
// The service is as particular as the one it stands in for: a POST is read only when it is
// form-encoded, the password digest is compared exactly, each member request has its method,
// and the JSON replies are written with ordinary escapes, so their values hold raw commas,
// colons, braces and escaped quotes.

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
inline constexpr const char* kUserCookie = "login_user";
inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kMaxArticleLength = 2000; // UTF-16 code units, as the client counts
inline constexpr std::int64_t kSignInBonus = 10;
inline constexpr std::int64_t kDefaultSessionLifetime = 24 * 60 * 60; // seconds

// Test modes of the update file at /update/<name>: how its answer goes wrong on purpose.
enum class UpdateFault {
    None,
    Short,   // the body stops halfway through its Content-Length and the connection closes
    Error,   // status 500 with an HTML error page
    Gzip,    // the information and the file compressed (Content-Encoding: gzip) when accepted
    Cut,     // the file's headers announce its length, then the connection closes before its first byte
    Chunked, // the file goes out in chunks, with no Content-Length
};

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
    // Seconds since the epoch; empty: the system clock. Only session lifetimes use it.
    std::function<std::int64_t()> now;
    std::int64_t sessionLifetime = kDefaultSessionLifetime; // seconds from the login; 0: no end
    UpdateFault updateFault = UpdateFault::None;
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

// Whether the address to listen on is reachable from this machine only: "localhost", an IPv4
// address in 127.0.0.0/8, or ::1 (also written as an IPv4-mapped 127 address).
bool IsLoopbackHost(const std::string& host);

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
    std::int64_t Now() const;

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
    // The account of the request's session; nothing without one. Cookies of a session that has
    // ended (expired, replaced by a later login, or not matching) are deleted by the reply.
    std::optional<Account> SignedIn(Exchange& ex);
    static void Reply(Exchange& ex, const JsonReply& reply);
    // The start of every JSON answer: "code" (as the answering script writes it), "msg" and the
    // site's notice.
    static JsonReply Answer(int code, std::string_view msg, JsonReply::CodeAs as = JsonReply::CodeAs::Number);
    // Serves update bytes as the update fault mode says; `file`: the update file, not the
    // information.
    void ServeUpdate(Exchange& ex, std::string bytes, const char* contentType, bool file);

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
    void NotFound(Exchange& ex);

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
