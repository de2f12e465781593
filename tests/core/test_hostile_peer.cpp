// A server the client does not control, misbehaving on purpose over loopback: every request must
// end in its defined outcome (a reply, or no reply with the cookies kept) within its time-out,
// without crashing, hanging or holding more than the largest reply it takes.

#include "account/login_request.h"
#include "rewrite/rewrite_request.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "service/web_request.h"
#include "small_stack.h"
#include "test_peer.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace runse {
namespace {

using test::PrintTo;

using test::PeerReply;
using test::RecordedRequest;
using test::TestPeer;

constexpr int kTimeoutSeconds = 1;
// Far above the time-out, far below the 15 s a lost time-out would take: a bound on hanging,
// not a measure of speed.
constexpr auto kBound = std::chrono::seconds(10);

PeerReply Stalled(PeerReply reply = {}, std::size_t sendFirst = 0) {
    reply.action = PeerReply::Action::Stall;
    reply.sendFirst = sendFirst;
    return reply;
}

PeerReply Dropped(PeerReply reply = {}, std::size_t sendFirst = 0) {
    reply.action = PeerReply::Action::Drop;
    reply.sendFirst = sendFirst;
    return reply;
}

PeerReply Raw(std::string bytes) {
    PeerReply reply;
    reply.raw = std::move(bytes);
    return reply;
}

// A reply with a 100-byte body, cut 10 bytes before its end.
PeerReply CutShort(PeerReply::Action action) {
    PeerReply reply = PeerReply::Text(std::string(100, 'b'));
    reply.headers = {"Set-Cookie: cut=1"};
    reply.action = action;
    reply.sendFirst = test::SerializeReply(reply).size() - 10;
    return reply;
}

PeerReply Oversized(bool announced) {
    PeerReply reply = PeerReply::Text("x");
    reply.headers = {"Set-Cookie: big=1"};
    reply.bodyRepeat = 100u << 20; // 100 MiB
    reply.announceLength = announced;
    return reply;
}

PeerReply HeaderFlood() {
    PeerReply reply = PeerReply::Text("ok");
    for (int i = 0; i < 3000; ++i) {
        reply.headers.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f'));
    }
    return reply;
}

std::string ThousandCookies() {
    std::string cookies;
    for (int i = 0; i < 1000; ++i) {
        cookies += "c" + std::to_string(i) + "=v" + std::to_string(i) + "; ";
    }
    return cookies + "old=1";
}

struct HostileCase {
    const char* name;
    std::function<void(TestPeer&)> script;
    int method;
    std::string body;     // what the request returns
    int status;           // and its status
    std::string cookies;  // the jar afterwards; it held "old=1"
    std::size_t requests; // requests the peer read
};

class HostilePeerTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeerTest, EndsInItsOutcomeWithinTheTimeout) {
    const HostileCase& c = GetParam();
#ifdef _WIN32
    if (std::string_view(c.name) == "stall_mid_headers") {
        GTEST_SKIP()
            << "wine 8: WinHTTP timing out inside the reply's head may report the head received and then "
               "fault inside WinHttpReadData (wine's own code), ending the test program; for a Windows machine";
    }
#endif
    TestPeer peer;
    c.script(peer);
    CookieJar jar("old=1");
    int status = -1;
    WebRequestOptions o;
    o.method = c.method;
    o.body = c.method == kPost ? std::string(20000, 'a') : std::string();
    o.cookies = &jar;
    o.status = &status;
    o.timeoutSeconds = kTimeoutSeconds;

    const auto start = std::chrono::steady_clock::now();
    const std::string body = WebRequest(peer.BaseUrl() + "/x", o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
    EXPECT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body == c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(jar.Text(), c.cookies);
    EXPECT_EQ(peer.RequestCount(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePeerTest,
    testing::Values(
        // Silence where the reply should be: no reply after the time-out, cookies kept.
        HostileCase{"stall_before_status_get", [](TestPeer& p) { p.SetDefault(Stalled()); }, kGet, "", 0, "old=1", 1},
        HostileCase{"stall_before_status_post", [](TestPeer& p) { p.SetDefault(Stalled()); }, kPost, "", 0, "old=1", 1},
        HostileCase{"stall_mid_headers",
                    [](TestPeer& p) { p.SetDefault(Stalled(Raw("HTTP/1.1 200 OK\r\nSet-Cookie: h=1\r\n"), 35)); }, kGet,
                    "", 0, "old=1", 1},
        HostileCase{"stall_mid_body", [](TestPeer& p) { p.SetDefault(CutShort(PeerReply::Action::Stall)); }, kGet, "",
                    0, "old=1", 1},
        // A connection closed early: no reply, at once.
        HostileCase{"drop_before_status", [](TestPeer& p) { p.SetDefault(Dropped()); }, kPost, "", 0, "old=1", 1},
        HostileCase{"drop_mid_body", [](TestPeer& p) { p.SetDefault(CutShort(PeerReply::Action::Drop)); }, kGet, "", 0,
                    "old=1", 1},
        // What is not an HTTP/1.x reply is no reply, and sets no cookie.
        HostileCase{"garbage_status_line",
                    [](TestPeer& p) { p.SetDefault(Raw("garbage\r\nSet-Cookie: g=1\r\n\r\nbody")); }, kGet, "", 0,
                    "old=1", 1},
        HostileCase{"status_without_code",
                    [](TestPeer& p) { p.SetDefault(Raw("HTTP/1.1 abc\r\nSet-Cookie: g=1\r\n\r\nbody")); }, kGet, "", 0,
                    "old=1", 1},
        HostileCase{"binary_status_line", [](TestPeer& p) { p.SetDefault(Raw(std::string("\0\x01\xff\r\n\r\n", 7))); },
                    kGet, "", 0, "old=1", 1},
        // Redirects to itself: ten are followed, the eleventh answer is no reply.
        HostileCase{"redirect_loop",
                    [](TestPeer& p) {
                        PeerReply loop = PeerReply::Text("again", 302);
                        loop.headers = {"Location: /x", "Set-Cookie: hop=1"};
                        p.SetDefault(loop);
                    },
                    kGet, "", 0, "old=1", 11},
        // A thousand cookies are a reply like any other: all of them are kept, in order.
        HostileCase{"thousand_set_cookie_lines",
                    [](TestPeer& p) {
                        PeerReply many = PeerReply::Text("ok");
                        for (int i = 0; i < 1000; ++i) {
                            many.headers.push_back("Set-Cookie: c" + std::to_string(i) + "=v" + std::to_string(i) +
                                                   "; path=/");
                        }
                        p.SetDefault(many);
                    },
                    kPost, "ok", 200, ThousandCookies(), 1},
        // The reply body is returned as bytes, untouched; reading it as text is the caller's step.
        HostileCase{"invalid_utf8_body",
                    [](TestPeer& p) { p.SetDefault(PeerReply::Text("{\"a\":\"\xff\xfe\xc3\"}\x80")); }, kGet,
                    "{\"a\":\"\xff\xfe\xc3\"}\x80", 200, "old=1", 1},
        // Larger than any reply of the service: no reply, whether its length was announced or not.
        HostileCase{"oversized_announced", [](TestPeer& p) { p.SetDefault(Oversized(true)); }, kPost, "", 0, "old=1",
                    1},
        HostileCase{"oversized_unannounced", [](TestPeer& p) { p.SetDefault(Oversized(false)); }, kPost, "", 0, "old=1",
                    1},
        HostileCase{"header_flood", [](TestPeer& p) { p.SetDefault(HeaderFlood()); }, kGet, "", 0, "old=1", 1}),
    test::CaseName());

// The largest body taken is exactly the limit; one byte more is no reply, and the peer was cut off
// long before it had sent its 100 MiB.
TEST(HostilePeerLimitTest, LargestReplyIsTakenOneByteMoreIsNot) {
#ifdef _WIN32
    GTEST_SKIP() << "wine: the test peer's send, blocked on a full socket buffer after the client refused the "
                    "reply, is not always woken when the peer shuts the socket down, so the peer may never end; "
                    "the oversized replies of the hostile table run on Windows";
#endif
    for (const bool announced : {true, false}) {
        TestPeer peer;
        PeerReply exact = PeerReply::Text("y");
        exact.bodyRepeat = HttpRequest::kMaxBodyBytes;
        exact.announceLength = announced;
        PeerReply over = exact;
        over.bodyRepeat += 1;
        peer.Enqueue(exact);
        peer.Enqueue(over);
        peer.Enqueue(Oversized(announced));
        EXPECT_EQ(WebRequest(peer.BaseUrl()).size(), HttpRequest::kMaxBodyBytes) << announced;
        EXPECT_EQ(WebRequest(peer.BaseUrl()), "") << announced;
        EXPECT_EQ(WebRequest(peer.BaseUrl()), "") << announced;
        EXPECT_LT(peer.BytesSent(), 3 * HttpRequest::kMaxBodyBytes + (30u << 20)) << announced;
    }
}

// The readers of the service's replies, fed a value with a line feed and a long blank run, over
// HTTP and on a thread with a 1 MiB stack: each reads its reply as usual.
class HostileReplyTest : public testing::Test {
protected:
    void SetUp() override { OverrideServiceBaseForTesting(peer.BaseUrl()); }
    static std::string Blank() { return std::string(30000, ' '); }
    TestPeer peer;
};

TEST_F(HostileReplyTest, RewriteReplyWithLongBlankRun) {
    peer.SetDefault(PeerReply::Text("{\"code\":\"0\n" + Blank() + "\r\",\"html\":\"\\u4f60\\n" + Blank() + "\"}"));
    CookieJar jar("sid=1");
    RewriteOutcome outcome;
    ASSERT_TRUE(test::RunOnSmallStack([&] { outcome = RewriteArticle("春", 0, 0, jar); }));
    EXPECT_TRUE(outcome.Succeeded);
    EXPECT_EQ(outcome.AfterText, "你\n" + Blank());
}

TEST_F(HostileReplyTest, SignInRepliesWithLongBlankRuns) {
    peer.SetHandler([](const RecordedRequest& r) {
        if (r.target == kVerifyPath) {
            return PeerReply::Text("{\"code\":0,\"msg\":\"ok\n" + Blank() + "\"}");
        }
        if (r.target == kUserCentrePath) {
            return PeerReply::Text("<script>basecrsfcode:'tok'</script>");
        }
        return PeerReply::Text("{\"levename\":\"VIP\\u4f1a\\u5458\n" + Blank() + "\r\",\"utime\":\"2027\n" + Blank() +
                               "\"}");
    });
    CookieJar jar;
    LoginOutcome outcome;
    ASSERT_TRUE(test::RunOnSmallStack([&] { outcome = SignIn("a", "b", "c", jar); }));
    EXPECT_EQ(outcome.result, LoginOutcome::Result::SignedIn);
    EXPECT_EQ(outcome.Level.Group, "VIP会员");
    EXPECT_EQ(outcome.Level.IsVip, 1);
    EXPECT_EQ(outcome.Level.Expiry, "2027\n" + Blank());
}

// Each invalid byte of a rewrite reply becomes U+FFFD; the rest of the text is read as usual.
TEST_F(HostileReplyTest, RewriteReplyWithInvalidUtf8) {
    peer.SetDefault(PeerReply::Text("{\"code\":0,\"html\":\"\xff\\u4f60\xc3\xe4\xbd\"}"));
    CookieJar jar;
    const RewriteOutcome outcome = RewriteArticle("春", 0, 0, jar);
    EXPECT_TRUE(outcome.Succeeded);
    EXPECT_EQ(outcome.AfterText, "\xEF\xBF\xBD你\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // FF; C3, E4, BD
    EXPECT_EQ(CheckUtf8(outcome.AfterText), outcome.AfterText);
}

TEST_F(HostileReplyTest, OversizedRewriteReplyIsAFailedRun) {
    PeerReply reply = PeerReply::Text("{\"code\":0,\"html\":\"" + std::string(1 << 20, 'x'));
    reply.bodyRepeat = 100;
    peer.SetDefault(reply);
    CookieJar jar("sid=1");
    const RewriteOutcome outcome = RewriteArticle("春", 0, 0, jar);
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_EQ(outcome.AfterText, "");
    EXPECT_EQ(jar.Text(), "sid=1");
}

} // namespace
} // namespace runse
