// Load driver of the stand-in, loopback only and bounded in count and time.
//
// 1. Latency: rewrites of a 2000-character Chinese article, one new connection per request
//    (as the client's one-handle-per-request transport does), at each strength.
// 2. Concurrency: N clients at once, each with its own account and session, each running
//    rounds of captcha, session watch, member level, rewrite and sign-in; every reply is
//    checked and every failure counted.
//
// The service runs in this process on a free port with a throw-away data file.

#include "service.h"
#include "text.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace runse::standin;
using Clock = std::chrono::steady_clock;

// The service's newCaptcha returns this value, so every sign-in can send it without reading the
// captcha image.
constexpr const char* kCaptcha = "1234";
constexpr const char* kPassword = "load-test-1";

// ParseOptions caps each count that can be set, which keeps runs bounded. articleLength cannot be
// set from the command line.
struct Options {
    int rewrites = 300;       // per strength, latency phase
    int clients = 50;         // concurrency phase
    int rounds = 10;          // per client
    int articleLength = 2000; // characters
    int timeLimitSeconds = 120;
};

// The text is built and cut in code points, so the cut never splits a UTF-8 sequence. The length
// counts code points, and each CR LF counts as two.
std::string Article(int length) {
    const std::u32string base =
        DecodeUtf8("随着技术的发展，许多公司开始重视顾客的意见。我们非常希望通过努力提高产品的质量，"
                   "因为这个原因，所以大家都认为必须坚持下去！其实，成功的关键在于坚持不懈，"
                   "而且要善于总结经验，不断改进方法。\r\n");
    std::u32string text;
    while (static_cast<int>(text.size()) < length) {
        text += base;
    }
    text.resize(static_cast<std::size_t>(length));
    return EncodeUtf8(text);
}

// Every byte except an ASCII letter, a digit, '-' or '.' becomes %XX. For example, "a b" gives
// "a%20b", and each byte of a Chinese character is escaped on its own.
std::string Encode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || b == '-' || b == '.') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

// The value after "key": in a flat reply, without its quotes (enough for code and points, which
// come as a number or as a text).
std::string Member(const std::string& reply, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = reply.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + marker.size();
    std::string value = reply.substr(start, reply.find_first_of(",}", start) - start);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// One signed-in client: its cookies and its token.
struct Session {
    int port = 0;
    std::string cookies;
    std::string token;

    // Like the client: no compressed replies.
    httplib::Headers Headers() const { return {{"Cookie", cookies}, {"Accept-Encoding", "identity"}}; }
    // For each Set-Cookie, only "name=value" before the first ';' is kept. Any stored cookie whose
    // text starts with "name=" is dropped, and the new pair goes first. For example, "a=1; b=2"
    // with "b=3; path=/" becomes "b=3; a=1". The callers call this only for a non-empty result.
    void Take(const httplib::Result& result) {
        for (std::size_t i = 0; i < result->get_header_value_count("Set-Cookie"); ++i) {
            const std::string line = result->get_header_value("Set-Cookie", i);
            const std::string pair = line.substr(0, line.find(';'));
            const std::string name = pair.substr(0, pair.find('=') + 1);
            std::string kept;
            std::size_t start = 0;
            while (start < cookies.size()) {
                std::size_t end = cookies.find("; ", start);
                end = end == std::string::npos ? cookies.size() : end;
                const std::string piece = cookies.substr(start, end - start);
                if (piece.rfind(name, 0) != 0) {
                    kept += (kept.empty() ? "" : "; ") + piece;
                }
                start = end + 2;
            }
            cookies = pair + (kept.empty() ? "" : "; " + kept);
        }
    }
    // A new client is made for each call, so each request opens a new connection.
    httplib::Result Get(const std::string& target) {
        httplib::Client client("127.0.0.1", port);
        auto result = client.Get(target.c_str(), Headers());
        if (result) {
            Take(result);
        }
        return result;
    }
    httplib::Result Post(const std::string& target, const std::string& body) {
        httplib::Client client("127.0.0.1", port);
        auto result = client.Post(target.c_str(), Headers(), body, "application/x-www-form-urlencoded");
        if (result) {
            Take(result);
        }
        return result;
    }
    // The captcha is fetched first, so the session has a captcha before verify checks it. The
    // password goes as the MD5 hex of its GBK bytes. The token is then read from the /Ucenter
    // page. Any failed request, a code other than "0" or a missing marker makes the sign-in fail.
    bool SignIn(const std::string& username) {
        auto captcha = Get("/zb_users/plugin/tarvo_us/function/yanzhengcode.php");
        auto login = Post("/zb_users/plugin/tarvo_us/cmd.php?act=verify",
                          "username=" + username + "&password=" + Md5Hex(*Utf8ToGbk(kPassword)) +
                              "&vercode=" + kCaptcha + "&savedate=0");
        auto page = Get("/Ucenter");
        if (!captcha || !login || !page || Member(login->body, "code") != "0") {
            return false;
        }
        const std::string marker = "basecrsfcode:'";
        const std::size_t at = page->body.find(marker);
        if (at == std::string::npos) {
            return false;
        }
        // The token runs from the end of the marker up to the next single quote.
        token = page->body.substr(at + marker.size(), page->body.find('\'', at + marker.size()) - at - marker.size());
        return true;
    }
};

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The vector is taken by value and sorted. A quantile q picks the entry at floor(q * (n - 1)): for
// n = 300, p95 is index 284, since 0.95 * 299 = 284.05.
void PrintLatencies(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("%-34s n=%-5zu min %.2f  median %.2f  p95 %.2f  p99 %.2f  max %.2f ms\n", what, ms.size(), ms.front(),
                at(0.5), at(0.95), at(0.99), ms.back());
}

// Flags come in pairs of flag and value. A value of zero or below is refused, and atoi gives 0 for
// text that is not a number, so that is refused too. The final check refuses a flag left without a
// value: "--clients" alone gives argc 2 and false.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) {
            return false;
        }
        if (flag == "--rewrites") {
            options.rewrites = std::min(value, 10000);
        } else if (flag == "--clients") {
            options.clients = std::min(value, 200);
        } else if (flag == "--rounds") {
            options.rounds = std::min(value, 1000);
        } else if (flag == "--time-limit") {
            options.timeLimitSeconds = std::min(value, 600);
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: runse-standin-load [--rewrites N] [--clients N] [--rounds N] [--time-limit S]\n");
        return 2;
    }
    // The random suffix gives each run its own data folder, which is removed at the end.
    const auto dir = std::filesystem::temp_directory_path() / ("runse-standin-load-" + RandomToken(8));
    std::filesystem::create_directories(dir);

    Config config;
    // Port 0 lets Bind choose a free port and return it; a value of 0 or below means no port could
    // be bound.
    config.port = 0;
    config.dataFile = (dir / "accounts.db").string();
    config.newCaptcha = [] { return std::string(kCaptcha); };
    Service service(config);
    const int port = service.Bind();
    if (port <= 0) {
        std::fprintf(stderr, "cannot bind a loopback port\n");
        return 1;
    }
    // The service runs on its own thread until Stop. A single deadline, started here, bounds both
    // phases together.
    std::thread server([&service] { service.Run(); });
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeLimitSeconds);

    // One VIP account per client, with points enough for the whole run.
    for (int i = 0; i < options.clients; ++i) {
        NewAccount account;
        account.username = "load" + std::to_string(i);
        account.passwordMd5 = Md5Hex(*Utf8ToGbk(kPassword));
        account.email = account.username + "@example.com";
        account.points = 100000000;
        account.vipUntil = "2999-12-31";
        service.Store().Create(account);
    }
    const std::string article = Article(options.articleLength);
    // The article is encoded once and shared by every request body.
    const std::string center = "Center=" + Encode(article);
    // The client's body: Center, Cate, then an empty vfcode.
    auto body = [&center](int strength) { return center + "&Cate=" + std::to_string(strength) + "&vfcode="; };
    std::printf("stand-in on 127.0.0.1:%d; article of %zu UTF-16 units, request body %zu bytes\n", port,
                Utf16Length(article), body(1).size());

    int errors = 0;
    // ---- 1. Latency -------------------------------------------------------------------
    {
        // A failed sign-in is counted as an error, but the latency phase still runs, and its
        // requests then count further errors.
        Session session{port, {}, {}};
        if (!session.SignIn("load0")) {
            std::fprintf(stderr, "sign-in failed\n");
            ++errors;
        }
        // The engine is timed on the same article and strength as the HTTP request, so the two
        // lines printed for each strength can be compared.
        const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms());
        for (int strength = 1; strength <= 3; ++strength) {
            std::vector<double> engine;
            std::vector<double> http;
            for (int i = 0; i < options.rewrites && Clock::now() < deadline; ++i) {
                auto start = Clock::now();
                const std::string out = Rewrite(article, strength, table);
                engine.push_back(Milliseconds(Clock::now() - start));
                start = Clock::now();
                auto result = session.Post("/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx", body(strength));
                http.push_back(Milliseconds(Clock::now() - start));
                // A missing reply, a status other than 200 or a code other than "0" counts as one
                // error.
                if (!result || result->status != 200 || Member(result->body, "code") != "0") {
                    ++errors;
                }
            }
            const std::string name = "strength " + std::to_string(strength);
            PrintLatencies((name + ", engine only").c_str(), engine);
            PrintLatencies((name + ", HTTP round trip").c_str(), http);
        }
    }

    // ---- 2. Concurrent clients --------------------------------------------------------
    std::atomic<int> requests = 0;
    std::atomic<int> failures = 0;
    // Each thread writes only to its own vector, so no lock is needed. The vectors are merged
    // after every thread has joined.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(options.clients));
    const auto started = Clock::now();
    {
        std::vector<std::thread> clients;
        for (int c = 0; c < options.clients; ++c) {
            clients.emplace_back([&, c] {
                Session session{port, {}, {}};
                auto& mine = latencies[static_cast<std::size_t>(c)];
                // Records the latency and counts the request. A null code means only the transport
                // and the 200 status are checked.
                auto check = [&](const httplib::Result& result, Clock::time_point start, const char* code) {
                    mine.push_back(Milliseconds(Clock::now() - start));
                    ++requests;
                    if (!result || result->status != 200 || (code != nullptr && Member(result->body, "code") != code)) {
                        ++failures;
                    }
                };
                // The three sign-in requests are counted but not timed. A failed sign-in adds one
                // failure and ends that client.
                const bool signedIn = session.SignIn("load" + std::to_string(c));
                requests += 3;
                if (!signedIn) {
                    ++failures;
                    return;
                }
                Clock::time_point start;
                for (int round = 0; round < options.rounds && Clock::now() < deadline; ++round) {
                    start = Clock::now();
                    check(session.Get("/zb_users/plugin/tarvo_us/function/yanzhengcode.php"), start, nullptr);
                    start = Clock::now();
                    check(session.Get("/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=" + session.token),
                          start, "0");
                    start = Clock::now();
                    check(session.Post("/zb_users/plugin/tarvo_us/json/Get.php?type=UpvipHtml",
                                       "csrfToken=" + session.token),
                          start, "0");
                    start = Clock::now();
                    // The strength cycles 1, 2, 3 across the rounds.
                    check(session.Post("/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx", body(1 + round % 3)), start,
                          "0");
                    start = Clock::now();
                    // The first sign-in of the day counts, the others are refused: both are answers.
                    check(session.Post("/zb_users/plugin/tarvo_us/cmd.php?act=qiandao", ""), start, nullptr);
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
    }
    // The time covers the whole concurrent phase, including the sign-ins, so the rate printed
    // includes them.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (const auto& mine : latencies) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::printf("%d concurrent clients: %d requests in %.2f s (%.0f/s), %d failed\n", options.clients, requests.load(),
                seconds, requests.load() / seconds, failures.load());
    PrintLatencies("concurrent, each request after login", all);

    // The service stops and its thread is joined before the folder is removed, so the data file is
    // no longer in use when it is deleted.
    service.Stop();
    server.join();
    std::filesystem::remove_all(dir);
    // The exit code is 0 only if both phases ended with no error and no failure.
    errors += failures.load();
    std::printf("%s\n", errors == 0 ? "no errors" : "ERRORS");
    return errors == 0 ? 0 : 1;
}
