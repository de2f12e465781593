#include "service.h"

#include "captcha.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace runse::standin {

namespace {

// Paths of the client's requests.
constexpr const char* kCaptchaPath = R"(/zb_users/plugin/tarvo_us/function/yanzhengcode\.php)";
constexpr const char* kCommandPath = R"(/zb_users/plugin/tarvo_us/cmd\.php)";
constexpr const char* kMemberPath = R"(/zb_users/plugin/tarvo_us/json/Get\.php)";
constexpr const char* kOrdinaryRewritePath = R"(/zb_users/theme/Tarvo_Ai/data/novip\.php)";
constexpr const char* kVipRewritePath = R"(/zb_users/theme/Tarvo_Ai/data/vip\.php)";

// The site's notice, a member of every JSON answer: an HTML link with a JSON data attribute.
// Through it each answer holds raw commas, colons, braces, "%", "'" and an escaped quote before
// a brace (\"}) ahead of the members the client reads.
constexpr const char* kNotice = "<a href=\"/Ucenter\" class=\"notice\" style=\"color:#f60;width:100%\" "
                                "data-stat='{\"from\":\"api\",\"pos\":\"top\"}'>"
                                "每日签到送10积分,VIP会员可用V2/V3润色</a>";

// PHP's way of deleting a cookie.
constexpr const char* kDeletedCookie = "=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=0; path=/";

constexpr auto kCaptchaLifetime = std::chrono::minutes(30);
constexpr std::size_t kMaxPendingCaptchas = 10000;
constexpr std::size_t kWorkerThreads = 64;

bool IsToken(std::string_view text) {
    if (text.size() < 16 || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

const char* StatusMessage(int status) {
    switch (status) {
    case 400:
        return "请求格式不正确";
    case 404:
        return "请求的页面不存在";
    case 405:
        return "请求方法不正确";
    case 413:
        return "请求内容过大";
    case 414:
        return "请求地址过长";
    case 415:
        return "请求格式不正确";
    default:
        return status >= 500 ? "服务器内部错误" : "请求被拒绝";
    }
}

// Whether the request accepts a gzip-compressed answer: "gzip" (or "*") in Accept-Encoding,
// not with q=0.
bool AcceptsGzip(const httplib::Request& req) {
    std::string header = req.get_header_value("Accept-Encoding");
    std::transform(header.begin(), header.end(), header.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    header.erase(std::remove_if(header.begin(), header.end(), [](char c) { return c == ' ' || c == '\t'; }),
                 header.end());
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find(',', start);
        end = end == std::string::npos ? header.size() : end;
        const std::string item = header.substr(start, end - start);
        const std::string name = item.substr(0, item.find(';'));
        const std::size_t q = item.find(";q=");
        const bool refused = q != std::string::npos && item.find_first_not_of("0.", q + 3) == std::string::npos;
        if ((name == "gzip" || name == "*") && !refused) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Reads a request body into `body`. The limit counts the bytes as they arrive, after a
// Content-Encoding is undone: the library holds a body to its limit only by its Content-Length,
// which a chunked body does not have, and a small compressed body can expand a thousandfold. A
// multipart body can only be read part by part; its parts count the same. False, with the
// status set, when the body is too large or cannot be read: the rest of it is left unread and
// the connection is not to be used again.
bool ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
              std::string& body) {
    bool tooLarge = false;
    auto keep = [&body, &tooLarge](const char* data, std::size_t length) {
        if (length > kBodyLimit - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    };
    const bool read = req.is_multipart_form_data()
                          ? reader([](const httplib::MultipartFormData&) { return true; }, keep)
                          : reader(keep);
    if (!read) {
        res.status = tooLarge ? 413 : std::max(res.status, 400);
        res.set_header("Connection", "close");
    }
    return read;
}

} // namespace

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

std::string LocalDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string AddDays(const std::string& date, int days) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) {
        throw std::invalid_argument("not a date: " + date);
    }
    const std::chrono::year_month_day start{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!start.ok()) {
        throw std::invalid_argument("not a date: " + date);
    }
    const std::chrono::year_month_day moved{std::chrono::sys_days{start} + std::chrono::days{days}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(moved.year()),
                  static_cast<unsigned>(moved.month()), static_cast<unsigned>(moved.day()));
    return text;
}

Service::Service(Config config) : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
    std::vector<std::string> problems;
    synonyms_ = SynonymTable::Parse(config_.synonymsText.empty() ? BuiltInSynonyms() : config_.synonymsText, &problems);
    if (synonyms_.PairCount() == 0) {
        throw std::runtime_error("the synonym table holds no usable pair" +
                                 (problems.empty() ? std::string() : " (" + problems.front() + ")"));
    }
    store_ = std::make_unique<AccountStore>(config_.dataFile);
    if (store_->CreatedNow()) {
        CreateDemoAccounts();
    }
    SetUpRoutes();
}

Service::~Service() {
    if (server_) {
        Stop();
    }
}

std::string Service::Today() const {
    return config_.today ? config_.today() : LocalDate();
}

std::int64_t Service::Now() const {
    if (config_.now) {
        return config_.now();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Service::CreateDemoAccounts() {
    const std::string vipUntil = AddDays(Today(), 365);
    newDemoAccounts_ = {
        {"demo", "demo1234", false, 100, ""},
        {"vipdemo", "vip12345", true, 1000, vipUntil},
    };
    for (const auto& demo : newDemoAccounts_) {
        NewAccount account;
        account.username = demo.username;
        account.passwordMd5 = Md5Hex(*Utf8ToGbk(demo.password));
        account.email = demo.username + "@example.com";
        account.points = demo.points;
        account.vipUntil = demo.vipUntil;
        store_->Create(account);
    }
}

void Service::SetUpRoutes() {
    auto& server = *server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_payload_max_length(kBodyLimit);
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a
    // second stand-in share the port of a running one instead of failing to start.
    server.set_socket_options([this](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket_ = socket;
    });

    server.Get("/", Wrap(&Service::Home));
    server.Get(kCaptchaPath, Wrap(&Service::Captcha));
    server.Post(kCommandPath, WrapPost(&Service::Command));
    server.Get("/Ucenter/?", Wrap(&Service::UserCentre));
    server.Get(kMemberPath, Wrap(&Service::MemberInfo));
    server.Post(kMemberPath, WrapPost(&Service::MemberInfo));
    server.Post(kOrdinaryRewritePath, WrapPost(&Service::RewriteOrdinary));
    server.Post(kVipRewritePath, WrapPost(&Service::RewriteVip));
    server.Get("/update/info\\.txt", Wrap(&Service::UpdateInfo));
    server.Get("/update/([^/]+)", Wrap(&Service::UpdateFile));
    // Any other POST is read here too, so its body is held to the limit like the others'.
    server.Post(".*", WrapPost(&Service::NotFound));
    // No other method is served. The bodies of those that may carry one are read (to the limit)
    // before the refusal, so the connection stays in step.
    const auto refuseMethod = [](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        std::string body;
        if (ReadBody(req, res, reader, body)) {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD, POST");
        }
    };
    server.Put(".*", refuseMethod);
    server.Patch(".*", refuseMethod);
    server.Delete(".*", refuseMethod);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        static const char* const kRouted[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
        if (std::find(std::begin(kRouted), std::end(kRouted), req.method) != std::end(kRouted)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD, POST");
        return httplib::Server::HandlerResponse::Handled;
    });

    // Every refusal without a body of its own (an answer from a content provider has none in
    // `body`) becomes a JSON refusal.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_provider_) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_content(JsonReply(res.status).Add("msg", StatusMessage(res.status)).Text(),
                        "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "runse-standin: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "runse-standin: %s %s failed\n", req.method.c_str(), req.path.c_str());
        }
        res.status = 500;
        res.set_content(JsonReply(500).Add("msg", StatusMessage(500)).Text(), "application/json; charset=utf-8");
    });
    if (config_.log) {
        // Only the path: the query may hold a token, the body and cookies a password or session.
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::printf("%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
            std::fflush(stdout);
        });
    }
}

int Service::Bind() {
    const int port = config_.port == 0 ? server_->bind_to_any_port(config_.host)
                                       : (server_->bind_to_port(config_.host, config_.port) ? config_.port : -1);
    // The library listens with a backlog of 5; a burst of new connections (each request of
    // the client is one) would overflow it, so the queue is made longer.
    if (port > 0 && listenSocket_ >= 0) {
        ::listen(listenSocket_, SOMAXCONN);
    }
    return port;
}

bool Service::Run() {
    {
        std::lock_guard lock(runMutex_);
        if (stopRequested_) {
            return true;
        }
        runEntered_ = true;
    }
    const bool served = server_->listen_after_bind();
    runDone_ = true;
    return served;
}

void Service::Stop() {
    {
        std::lock_guard lock(runMutex_);
        stopRequested_ = true;
        if (!runEntered_) {
            return;
        }
    }
    // The server only stops once its accept loop has begun; Run() may be just before it.
    while (!server_->is_running() && !runDone_) {
        std::this_thread::yield();
    }
    server_->stop();
}

void Service::Handle(Route route, const httplib::Request& req, httplib::Response& res, std::string_view body) {
    std::string cookieHeader;
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        cookieHeader += req.get_header_value("Cookie", i) + ";";
    }
    Exchange ex{req, res, ParseQuery(req.target), ParseForm(body), ParseCookieHeader(cookieHeader), {}};
    ex.conversation = ConversationOf(ex);
    (this->*route)(ex);
}

std::function<void(const httplib::Request&, httplib::Response&)> Service::Wrap(Route route) {
    return [this, route](const httplib::Request& req, httplib::Response& res) { Handle(route, req, res, req.body); };
}

// POST bodies are read here rather than by the library, which refuses form bodies above
// 8 KiB (a 2000-character Chinese article is about 18 KiB encoded). Only a form-encoded body is
// read as a form; any other is refused once it has been read.
std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>
Service::WrapPost(Route route) {
    return [this, route](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string body;
        if (!ReadBody(req, res, reader, body)) {
            return;
        }
        if (req.is_multipart_form_data() || !IsFormContentType(req.get_header_value("Content-Type"))) {
            res.status = 415;
            return;
        }
        Handle(route, req, res, body);
    };
}

std::string Service::ConversationOf(Exchange& ex) {
    const auto it = ex.cookies.find(kConversationCookie);
    if (it != ex.cookies.end() && IsToken(it->second)) {
        return it->second;
    }
    std::string id = RandomToken(26);
    ex.res.set_header("Set-Cookie", std::string(kConversationCookie) + "=" + id + "; path=/; HttpOnly");
    return id;
}

std::optional<Account> Service::SignedIn(Exchange& ex) {
    const auto token = ex.cookies.find(kLoginCookie);
    const auto user = ex.cookies.find(kUserCookie);
    if (token == ex.cookies.end() && user == ex.cookies.end()) {
        return std::nullopt;
    }
    std::optional<Account> account;
    if (token != ex.cookies.end() && IsToken(token->second)) {
        account = store_->FindBySession(token->second);
    }
    const bool expired =
        account && config_.sessionLifetime > 0 && Now() - account->sessionStarted >= config_.sessionLifetime;
    if (account && !expired && user != ex.cookies.end() && user->second == std::to_string(account->id)) {
        return account;
    }
    for (const char* name : {kUserCookie, kLoginCookie}) {
        ex.res.set_header("Set-Cookie", std::string(name) + kDeletedCookie);
    }
    return std::nullopt;
}

void Service::Reply(Exchange& ex, const JsonReply& reply) {
    ex.res.set_header("Cache-Control", "no-store");
    ex.res.set_content(reply.Text(), "application/json; charset=utf-8");
}

JsonReply Service::Answer(int code, std::string_view msg, JsonReply::CodeAs as) {
    JsonReply reply(code, as);
    reply.Add("msg", msg).Add("notice", kNotice);
    return reply;
}

void Service::IssueCaptcha(const std::string& conversation, const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(captchaMutex_);
    if (captchas_.size() >= kMaxPendingCaptchas && captchas_.find(conversation) == captchas_.end()) {
        std::erase_if(captchas_, [&](const auto& entry) { return now - entry.second.issued > kCaptchaLifetime; });
        if (captchas_.size() >= kMaxPendingCaptchas) {
            auto oldest = captchas_.begin();
            for (auto it = captchas_.begin(); it != captchas_.end(); ++it) {
                if (it->second.issued < oldest->second.issued) {
                    oldest = it;
                }
            }
            captchas_.erase(oldest);
        }
    }
    captchas_[conversation] = PendingCaptcha{text, now};
}

bool Service::AnswerCaptcha(const std::string& conversation, const std::string& answer) {
    std::lock_guard lock(captchaMutex_);
    const auto it = captchas_.find(conversation);
    if (it == captchas_.end()) {
        return false;
    }
    const bool fresh = std::chrono::steady_clock::now() - it->second.issued <= kCaptchaLifetime;
    const bool right = fresh && !answer.empty() && answer == it->second.text;
    captchas_.erase(it);
    return right;
}

void Service::Home(Exchange& ex) {
    ex.res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>润色</title></head>\n"
                       "<body><h1>润色</h1><p>文章润色服务（本地替身）正在运行。</p></body></html>\n",
                       "text/html; charset=utf-8");
}

void Service::Captcha(Exchange& ex) {
    const std::string text = config_.newCaptcha ? config_.newCaptcha() : NewCaptchaText();
    IssueCaptcha(ex.conversation, text);
    const std::uint64_t seed = (static_cast<std::uint64_t>(RandomBelow(UINT32_MAX)) << 32) | RandomBelow(UINT32_MAX);
    ex.res.set_header("Cache-Control", "no-store");
    ex.res.set_content(CaptchaPng(text, seed), "image/png");
}

void Service::Command(Exchange& ex) {
    const std::string act = FormValue(ex.query, "act");
    if (act == "verify") {
        Login(ex);
    } else if (act == "reg") {
        Register(ex);
    } else if (act == "qiandao") {
        DailySignIn(ex);
    } else {
        Reply(ex, Answer(kBadInput, "未知的操作"));
    }
}

void Service::UpdateInfo(Exchange& ex) {
    auto bytes = config_.updateInfoFile.empty() ? std::nullopt : ReadFile(config_.updateInfoFile);
    if (!bytes) {
        ex.res.status = 404;
        return;
    }
    ServeUpdate(ex, std::move(*bytes), "text/plain; charset=GBK", false);
}

void Service::UpdateFile(Exchange& ex) {
    const std::string name = ex.req.matches[1];
    if (config_.updateFile.empty() || name != std::filesystem::path(config_.updateFile).filename().string()) {
        ex.res.status = 404;
        return;
    }
    auto bytes = ReadFile(config_.updateFile);
    if (!bytes) {
        ex.res.status = 404;
        return;
    }
    ServeUpdate(ex, std::move(*bytes), "application/octet-stream", true);
}

void Service::ServeUpdate(Exchange& ex, std::string bytes, const char* contentType, bool file) {
    const UpdateFault fault = config_.updateFault;
    ex.res.set_header("Cache-Control", "no-store");
    if (file && fault == UpdateFault::Error) {
        ex.res.status = 500;
        bytes = "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
                "<body><h1>500 Internal Server Error</h1></body></html>\n";
        contentType = "text/html; charset=utf-8";
    } else if (fault == UpdateFault::Gzip && AcceptsGzip(ex.req)) {
        bytes = Gzip(bytes);
        ex.res.set_header("Content-Encoding", "gzip");
    }
    // A provider of known length, which the library never compresses by itself: the bytes go
    // out exactly as they are here, whatever the request accepts.
    auto data = std::make_shared<const std::string>(std::move(bytes));
    if (file && fault == UpdateFault::Chunked) {
        ex.res.set_chunked_content_provider(contentType, [data](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= data->size()) {
                sink.done();
                return true;
            }
            return sink.write(data->data() + offset, std::min<std::size_t>(4096, data->size() - offset));
        });
        return;
    }
    std::size_t end = data->size();
    if (file && fault == UpdateFault::Short) {
        end = data->size() / 2;
    } else if (file && fault == UpdateFault::Cut) {
        end = 0;
    }
    ex.res.set_content_provider(data->size(), contentType,
                                [data, end](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    if (offset >= end) {
                                        return false; // the connection ends short of the Content-Length
                                    }
                                    return sink.write(data->data() + offset, std::min(length, end - offset));
                                });
}

void Service::NotFound(Exchange& ex) {
    ex.res.status = 404;
}

} // namespace runse::standin
