/*
 * Tests WebRequest against a loopback TestPeer that records every request it receives and answers
 * from a default reply, a queue of replies or a handler. Most tests set fields of
 * WebRequestOptions, make one call, then check both sides. They check what went out (request line,
 * header names in wire order, body) through Only(), and what came back (returned text, status,
 * reply headers, cookie jar). Parameterised suites cover the method index, the merging of caller
 * and default headers, and time-outs. Other tests cover redirects, proxies, two threads sharing
 * one jar, and TLS trust set through OverrideCertificateAuthoritiesForTesting, which the TLS
 * fixture resets after each test.
 */
#include "service/digest.h"
#include "service/text.h"
#include "service/web_request.h"
#include "test_peer.h"
#include "case_name.h"

#ifndef _WIN32
#include <httplib.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace runse {
namespace {

// The absolute address a proxy is asked for. Windows: WinHTTP names the port even when it is the
// scheme's own, which means the same address.
#ifdef _WIN32
constexpr const char* kAbsoluteOld = "http://service.invalid:80/old";
constexpr const char* kAbsoluteX = "http://service.invalid:80/x";
#else
// Other builds: the address exactly as written in the request URL, without the default port.
constexpr const char* kAbsoluteOld = "http://service.invalid/old";
constexpr const char* kAbsoluteX = "http://service.invalid/x";
#endif

using test::PrintTo;

using test::PeerReply;
using test::RecordedRequest;
using test::TestPeer;

// The header names we set, in the order they went out (curl's own Host and Content-Length left out).
std::vector<std::string> OwnHeaderNames(const RecordedRequest& r) {
    std::vector<std::string> names = r.HeaderNames();
    // Names are matched exactly, so a lower-case "host" or "content-length" would stay in the list
    // and fail the comparison.
    std::erase_if(names, [](const std::string& n) { return n == "Host" || n == "Content-Length"; });
    return names;
}

// Each test gets its own TestPeer, built before the test body and destroyed after it, so recorded
// requests and queued replies never cross tests.
class WebRequestTest : public testing::Test {
protected:
    // Expects exactly one recorded request and returns it. On a count mismatch the EXPECT fails
    // but the test goes on. An empty list yields a default RecordedRequest, so the later checks
    // fail instead of reading past the end.
    RecordedRequest Only() {
        EXPECT_EQ(peer.RequestCount(), 1u);
        auto requests = peer.Requests();
        return requests.empty() ? RecordedRequest{} : requests.front();
    }
    // The default path carries a query string, so the request line shows that it passes through
    // unchanged, as in "GET /p?q=1".
    std::string Url(const std::string& path = "/p?q=1") const { return peer.BaseUrl() + path; }

    TestPeer peer;
};

// With only a status pointer set, the call is a GET that sends four headers in a fixed order.
// Referer is the request URL itself, and there is neither a Cookie nor a Content-Type.
TEST_F(WebRequestTest, UrlAloneSendsGetWithDefaultHeadersInOrder) {
    peer.SetDefault(PeerReply::Text("hello"));
    int status = -1;
    WebRequestOptions o;
    o.status = &status;
    EXPECT_EQ(WebRequest(Url(), o), "hello");
    EXPECT_EQ(status, 200);
    const RecordedRequest r = Only();
    EXPECT_EQ(r.requestLine, "GET /p?q=1 HTTP/1.1");
    EXPECT_EQ(OwnHeaderNames(r), (std::vector<std::string>{"Accept", "Referer", "Accept-Language", "User-Agent"}));
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.Header("Referer"), Url());
    EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_FALSE(r.HasHeader("Cookie"));
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    EXPECT_TRUE(r.body.empty());
}

// The four-argument form takes a method, a body and a jar. The jar's text becomes the Cookie
// header, placed before the defaults, and Content-Type comes after all of them.
TEST_F(WebRequestTest, PostCarriesFormContentTypeLastAndTheBody) {
    CookieJar jar("sid=abc");
    // No reply was queued on the peer, and the call returns an empty string.
    EXPECT_EQ(WebRequest(Url("/form"), kPost, "a=1&b=2", jar), "");
    const RecordedRequest r = Only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(OwnHeaderNames(r), (std::vector<std::string>{"Cookie", "Accept", "Referer", "Accept-Language",
                                                           "User-Agent", "Content-Type"}));
    EXPECT_EQ(r.Header("Cookie"), "sid=abc");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, "a=1&b=2");
}

// An empty POST body still sends an explicit Content-Length of 0 rather than leaving the header
// out.
TEST_F(WebRequestTest, EmptyPostSendsZeroLength) {
    CookieJar jar;
    WebRequest(Url(), kPost, "", jar);
    const RecordedRequest r = Only();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Length"), "0");
    EXPECT_FALSE(r.HasHeader("Cookie")) << "an empty cookie text sends no Cookie header";
}

// index is the raw number handed to WebRequestOptions::method, sent is the verb expected on the
// wire, and contentType tells whether a Content-Type header must appear.
struct MethodCase {
    const char* name;
    int index;
    const char* sent;
    bool contentType;
};

class WebRequestMethodTest : public WebRequestTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(WebRequestMethodTest, MethodIndexIsClampedAndOnlyPostGetsFormType) {
    WebRequestOptions o;
    o.method = GetParam().index;
    WebRequest(Url(), o);
    const RecordedRequest r = Only();
    EXPECT_EQ(r.method, GetParam().sent);
    EXPECT_EQ(r.HasHeader("Content-Type"), GetParam().contentType);
}

// Index 0 is GET, 1 POST, 3 PUT, 4 OPTIONS and 5 DELETE. Both 8 and -1 lie outside that table and
// are sent as GET. Only POST adds Content-Type.
INSTANTIATE_TEST_SUITE_P(Methods, WebRequestMethodTest,
                         testing::Values(MethodCase{"get", 0, "GET", false}, MethodCase{"post", 1, "POST", true},
                                         MethodCase{"put", 3, "PUT", false}, MethodCase{"delete", 5, "DELETE", false},
                                         MethodCase{"options", 4, "OPTIONS", false},
                                         MethodCase{"above_range_is_get", 8, "GET", false},
                                         MethodCase{"below_range_is_get", -1, "GET", false}),
                         test::CaseName());

// extra is the caller's header text with CRLF between lines. expected lists every header the peer
// saw, except Host and Content-Length, in order; the value "$url" is replaced by the request URL.
struct HeaderCase {
    const char* name;
    int method;
    const char* extra;
    std::vector<std::pair<std::string, std::string>> expected; // name, value in order
};

class WebRequestHeaderTest : public WebRequestTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(WebRequestHeaderTest, ExtraHeadersCombineWithDefaults) {
    WebRequestOptions o;
    o.method = GetParam().method;
    o.headers = GetParam().extra;
    WebRequest(Url("/h"), o);
    const RecordedRequest r = Only();
    std::vector<std::pair<std::string, std::string>> got;
    // Rebuilds (name, value) pairs from the raw header lines, so the comparison covers order and
    // the exact spelling of each name, not a case-blind lookup.
    for (const std::string& line : r.headerLines) {
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        if (name == "Host" || name == "Content-Length") {
            continue;
        }
        // Only leading spaces are trimmed here. The "X-One:  1 " case expecting "1" therefore
        // shows that WebRequest itself drops the trailing space.
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        got.emplace_back(name, value);
    }
    const std::string referer = Url("/h");
    std::vector<std::pair<std::string, std::string>> expected = GetParam().expected;
    // The peer's URL is known only at run time, so the placeholder is filled in here.
    for (auto& [n, v] : expected) {
        if (v == "$url") {
            v = referer;
        }
    }
    EXPECT_EQ(got, expected);
}

const std::pair<std::string, std::string> kLang{"Accept-Language", "zh-cn"};
const std::pair<std::string, std::string> kAgent{"User-Agent", "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"};
const std::pair<std::string, std::string> kReferer{"Referer", "$url"};

// Read each expected list this way: the caller's own lines come first in the order given, then the
// defaults the caller did not supply, in their fixed order. Lines without a colon and blank lines
// are dropped, and a content-type line in any case comes out as Content-Type.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestHeaderTest,
    testing::Values(
        // A lower-case accept line does not stop "Accept: */*" from being added; the request object
        // then holds one Accept header, set last.
        HeaderCase{"lower_case_accept", kGet, "accept: text/html", {{"Accept", "*/*"}, kReferer, kLang, kAgent}},
        HeaderCase{"own_accept_kept", kGet, "Accept: text/html", {{"Accept", "text/html"}, kReferer, kLang, kAgent}},
        HeaderCase{"lower_content_type_on_post",
                   kPost,
                   "content-type: text/plain",
                   {{"Content-Type", "text/plain"}, {"Accept", "*/*"}, kReferer, kLang, kAgent}},
        HeaderCase{"own_referer_and_agent",
                   kGet,
                   "Referer: http://r/\r\nUser-Agent: me\r\nX-One:  1 ",
                   {{"Referer", "http://r/"}, {"User-Agent", "me"}, {"X-One", "1"}, {"Accept", "*/*"}, kLang}},
        HeaderCase{"line_without_colon_skipped",
                   kGet,
                   "garbage\r\n\r\nX-Two: 2",
                   {{"X-Two", "2"}, {"Accept", "*/*"}, kReferer, kLang, kAgent}}),
    test::CaseName());

TEST(CompleteRequestHeadersTest, ContentTypeOnlyForPost) {
    // The defaults are joined with CRLF and the text has no trailing CRLF; for kPut no
    // Content-Type line is added.
    EXPECT_EQ(CompleteRequestHeaders("", "http://h/", kPut),
              "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    // A result of 0 from find also shows that the caller's line stays first, ahead of the
    // defaults.
    EXPECT_EQ(CompleteRequestHeaders("x-content-type: a", "u", kPost).find("x-Content-Type: a"), 0u)
        << "every lower-case content-type is rewritten, also inside another name";
}

// The Cookie header carries the jar as it was before the call. Afterwards, cookies from the reply
// come first, in reply order and without attributes such as path, and the jar's untouched ones
// follow. Here a=0 is replaced by a=1, and c=3 is kept. The lower-case set-cookie line is not
// taken in, since z=9 appears nowhere.
TEST_F(WebRequestTest, ReplyCookiesMergeIntoTheJar) {
    PeerReply reply = PeerReply::Text("ok");
    reply.headers = {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2", "set-cookie: z=9"};
    peer.Enqueue(reply);
    CookieJar jar("a=0; c=3");
    std::string replyCookies;
    WebRequestOptions o;
    o.cookies = &jar;
    o.replyCookies = &replyCookies;
    EXPECT_EQ(WebRequest(Url(), o), "ok");
    EXPECT_EQ(Only().Header("Cookie"), "a=0; c=3");
    EXPECT_EQ(jar.Text(), "a=1; b=2; c=3");
    // With merging on, replyCookies receives the merged jar text, not only what the reply set.
    EXPECT_EQ(replyCookies, "a=1; b=2; c=3");
}

// A reply that sets c to "deleted" with an expiry in 1970 removes c from the jar and leaves d.
TEST_F(WebRequestTest, DeletedCookieLeavesTheJar) {
    PeerReply reply;
    reply.headers = {"Set-Cookie: c=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT"};
    peer.Enqueue(reply);
    CookieJar jar("c=3; d=4");
    WebRequest(Url(), kGet, "", jar);
    EXPECT_EQ(jar.Text(), "d=4");
}

// With mergeCookies false, the jar stays as it was and replyCookies gets only the reply's cookie,
// without attributes. replyHeaders gets the raw header lines, each ending in CRLF.
TEST_F(WebRequestTest, WithoutMergeTheReplyCookiesAreReturnedAndTheJarKept) {
    PeerReply reply;
    reply.headers = {"Set-Cookie: n=5; HttpOnly"};
    peer.Enqueue(reply);
    CookieJar jar("o=1");
    std::string replyCookies;
    std::string replyHeaders;
    WebRequestOptions o;
    o.cookies = &jar;
    o.mergeCookies = false;
    o.replyCookies = &replyCookies;
    o.replyHeaders = &replyHeaders;
    WebRequest(Url(), o);
    EXPECT_EQ(jar.Text(), "o=1");
    EXPECT_EQ(replyCookies, "n=5");
    EXPECT_NE(replyHeaders.find("Set-Cookie: n=5; HttpOnly\r\n"), std::string::npos);
    EXPECT_EQ(replyHeaders.find("HTTP/1.1"), std::string::npos) << "no status line among the headers";
}

// A 404 is handled like a 200: its body is returned, its status reported and its cookies merged.
TEST_F(WebRequestTest, ErrorStatusIsAReplyLikeAnyOther) {
    PeerReply reply = PeerReply::Text("missing", 404);
    reply.headers = {"Set-Cookie: e=1"};
    peer.Enqueue(reply);
    CookieJar jar;
    int status = 0;
    WebRequestOptions o;
    o.cookies = &jar;
    o.status = &status;
    EXPECT_EQ(WebRequest(Url(), o), "missing");
    EXPECT_EQ(status, 404);
    EXPECT_EQ(jar.Text(), "e=1");
}

// bodyBytes takes precedence over body when both are set, and its bytes, including a NUL and 0xFF,
// are sent unchanged.
TEST_F(WebRequestTest, BodyBytesAreSentInsteadOfBody) {
    WebRequestOptions o;
    o.method = kPost;
    o.body = "text";
    o.bodyBytes = std::string("\x00\x01\xff", 3);
    WebRequest(Url(), o);
    EXPECT_EQ(Only().body, std::string("\x00\x01\xff", 3));
}

TEST_F(WebRequestTest, BinaryReplyIsReturnedUntouched) {
    // The data holds a NUL byte and CR/LF pairs, and the returned string must keep all 10 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\x00\x00", 10);
    peer.Enqueue(PeerReply::Text(png));
    EXPECT_EQ(WebRequest(Url()), png);
}

// The handler answers /old with a 302 to /new and anything else with "arrived". Following the
// redirect takes two requests and reports the final 200. With noRedirect the 302 itself is
// returned after one more request; the count is cumulative on the same peer, hence 3.
TEST_F(WebRequestTest, RedirectFollowedUnlessAsked) {
    peer.SetHandler([](const RecordedRequest& r) {
        if (r.target == "/old") {
            PeerReply moved = PeerReply::Text("moved", 302);
            moved.headers = {"Location: /new"};
            return moved;
        }
        return PeerReply::Text("arrived");
    });
    int status = 0;
    WebRequestOptions o;
    o.status = &status;
    EXPECT_EQ(WebRequest(Url("/old"), o), "arrived");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(peer.RequestCount(), 2u);

    o.noRedirect = true;
    EXPECT_EQ(WebRequest(Url("/old"), o), "moved");
    EXPECT_EQ(status, 302);
    EXPECT_EQ(peer.RequestCount(), 3u);
}

// A port is taken from a peer that is then destroyed, so the connection is refused. status and
// replyHeaders are cleared rather than left at their old values. replyCookies gets the jar's text,
// which jar.Text() shows in normalised form: spaces around "=" and ";" removed and "; " between
// pairs.
TEST(WebRequestFailureTest, RefusedConnectionGivesNothingAndKeepsCookies) {
    int port = 0;
    {
        TestPeer closed; // bind a port, then let it go so nothing listens there
        port = closed.Port();
    }
    CookieJar jar("a = 1;b=2 ");
    int status = -1;
    std::string replyHeaders = "old";
    std::string replyCookies = "old";
    WebRequestOptions o;
    o.cookies = &jar;
    o.status = &status;
    o.replyHeaders = &replyHeaders;
    o.replyCookies = &replyCookies;
    EXPECT_EQ(WebRequest("http://127.0.0.1:" + std::to_string(port) + "/", o), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(replyHeaders, "");
    EXPECT_EQ(jar.Text(), "a=1; b=2");
    EXPECT_EQ(replyCookies, "a=1; b=2");
}

// A peer that closes the connection without answering gives an empty result and status 0, as a
// refused connection does.
TEST_F(WebRequestTest, DroppedConnectionGivesStatusZero) {
    PeerReply drop;
    drop.action = PeerReply::Action::Drop;
    peer.Enqueue(drop);
    int status = -1;
    WebRequestOptions o;
    o.status = &status;
    EXPECT_EQ(WebRequest(Url(), o), "");
    EXPECT_EQ(status, 0);
}

// Time-outs against a peer that reads the request and never answers. Each request must end with
// no reply and its cookies kept, after its own time-out: not before it, and far from the 15 s that
// a wrong mapping (time-out left out, or the lent object's values overwritten) would give. The
// upper bounds leave seconds of room for a loaded machine; they check the mapping, not speed.
struct StallCase {
    const char* name;
    int method;
    std::string body;
    // -1 leaves the lent object's own time-outs in force, while a positive value replaces them.
    int timeoutSeconds;
    int lentObjectMs; // > 0: a lent request object with these time-outs of its own
    // The shortest time the call may take, with 50 ms of slack allowed below it.
    int expectedMs;
    int upperBoundMs;
};

class WebRequestStallTest : public WebRequestTest, public testing::WithParamInterface<StallCase> {};

TEST_P(WebRequestStallTest, EndsAfterItsTimeout) {
    const StallCase& c = GetParam();
    PeerReply stall;
    stall.action = PeerReply::Action::Stall;
    peer.SetDefault(stall);
    // Built in every case, but handed to WebRequest only when lentObjectMs is positive.
    HttpRequest lent;
    CookieJar jar("k=1");
    int status = -1;
    WebRequestOptions o;
    o.method = c.method;
    o.body = c.body;
    o.timeoutSeconds = c.timeoutSeconds;
    o.cookies = &jar;
    o.status = &status;
    if (c.lentObjectMs > 0) {
        // All four time-outs get the same value, so the stall ends after lentObjectMs whichever
        // time-out applies.
        lent.SetTimeouts(c.lentObjectMs, c.lentObjectMs, c.lentObjectMs, c.lentObjectMs);
        o.requestObject = &lent;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WebRequest(Url(), o), "");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(jar.Text(), "k=1");
    EXPECT_EQ(peer.RequestCount(), 1u) << "the peer read the whole request before it stalled";
    EXPECT_GE(elapsed, c.expectedMs - 50);
    EXPECT_LT(elapsed, c.upperBoundMs);
}

// Examples: with a lent object set to 60000 ms and timeoutSeconds 1, the call must end near 1000
// ms. With -1 and a lent object set to 1000 ms, it must also end near 1000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestStallTest,
    testing::Values(StallCase{"get_one_second", kGet, "", 1, 0, 1000, 10000},
                    // A request body sent just before the peer fell silent must not keep the request
                    // alive: the time-out counts from the last byte moved, not from an average speed
                    // over several seconds (which ended this case after about 6 s).
                    StallCase{"post_one_second", kPost, std::string(20000, 'a'), 1, 0, 1000, 4000},
                    StallCase{"get_two_seconds", kGet, "", 2, 0, 2000, 10000},
                    StallCase{"minus_one_keeps_lent_objects_own", kGet, "", -1, 1000, 1000, 10000},
                    StallCase{"post_minus_one_keeps_lent_objects_own", kPost, "a=1", -1, 1000, 1000, 10000},
                    StallCase{"given_timeout_replaces_lent_objects_own", kGet, "", 1, 60000, 1000, 10000}),
    test::CaseName());

TEST_F(WebRequestTest, SlowButLiveReplyIsNotCut) {
    // The reply starts after 1500 ms, within the 3 s time-out, so it arrives whole.
    PeerReply slow = PeerReply::Text("late");
    slow.delayMs = 1500;
    peer.Enqueue(slow);
    WebRequestOptions o;
    o.timeoutSeconds = 3;
    EXPECT_EQ(WebRequest(Url(), o), "late");
}

// A reply whose pieces come 400 ms apart takes longer than the 1 s time-out in all, and must still
// arrive whole: the time-out bounds each wait, not the transfer.
TEST_F(WebRequestTest, TimeoutCountsFromTheLastByteMoved) {
    // Five copies of "abc" with 400 ms pauses. No single gap reaches the 1 s limit, so all 15
    // bytes come back.
    PeerReply trickle = PeerReply::Text("abc");
    trickle.bodyRepeat = 5;
    trickle.pauseMs = 400;
    peer.Enqueue(trickle);
    WebRequestOptions o;
    o.timeoutSeconds = 1;
    EXPECT_EQ(WebRequest(Url(), o), "abcabcabcabcabc");
}

// Settings made on a lent request object stay unless the call gives its own: here its proxy (the
// peer, which then sees the absolute address) and its choice not to follow redirects.
TEST_F(WebRequestTest, LentObjectKeepsItsProxyAndRedirectSettings) {
    PeerReply moved = PeerReply::Text("moved", 302);
    // Absolute Location, so that following it would also go through the proxy, which is the peer.
    moved.headers = {"Location: http://service.invalid/new"};
    peer.SetDefault(moved);
    HttpRequest lent;
    // The lent object's proxy points at the peer. The peer, acting as the proxy, receives the
    // absolute address of service.invalid.
    lent.SetProxy(2, "127.0.0.1:" + std::to_string(peer.Port()));
    // Following redirects is turned off on the object alone. The options leave noRedirect unset,
    // yet the 302 is returned.
    lent.SetOption(HttpRequest::kOptionFollowRedirects, 0);
    int status = 0;
    WebRequestOptions o;
    o.requestObject = &lent;
    o.status = &status;
    EXPECT_EQ(WebRequest("http://service.invalid/old", o), "moved");
    EXPECT_EQ(status, 302);
    ASSERT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(peer.Requests()[0].target, kAbsoluteOld);
    EXPECT_EQ(lent.ResponseBody(), "moved") << "the lent object keeps the reply for its owner";
}

// With a user and password set, Basic proxy credentials are sent by default. The colon inside the
// password is kept, giving Base64 of "user:pa:ss". Setting proxyAuthMode to 0 sends no
// credentials.
TEST_F(WebRequestTest, ProxyGetsTheAbsoluteAddressAndBasicCredentials) {
    WebRequestOptions o;
    o.proxy = "127.0.0.1:" + std::to_string(peer.Port());
    o.proxyUser = "user";
    o.proxyPassword = "pa:ss";
    WebRequest("http://service.invalid/x", o);
    RecordedRequest r = Only();
    EXPECT_EQ(r.target, kAbsoluteX);
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic " + Base64Encode("user:pa:ss"));

    o.proxyAuthMode = 0;
    WebRequest("http://service.invalid/y", o);
    // Only() expects a single request, so the second one is read by index after waiting until it
    // has been recorded.
    ASSERT_TRUE(peer.WaitForRequests(2));
    EXPECT_FALSE(peer.Requests()[1].HasHeader("Proxy-Authorization"));
}

// Two threads sending requests with one cookie jar at once, as the rewrite worker and the window
// thread's session watch do: every reply's cookie ends in the jar, and the cookie both replies
// set again stays once. Also run under ThreadSanitizer.
TEST(WebRequestThreadsTest, OverlappingRequestsOnOneJarKeepEveryCookie) {
    TestPeer peer;
    peer.SetHandler([](const RecordedRequest& r) {
        PeerReply reply = PeerReply::Text("ok");
        // Each reply sets a cookie named after the request path, such as a3=1, plus shared=1.
        reply.headers = {"Set-Cookie: " + r.target.substr(1) + "=1; path=/", "Set-Cookie: shared=1"};
        // Each reply waits 2 ms, so requests from the two threads are in flight at the same time.
        reply.delayMs = 2;
        return reply;
    });
    CookieJar jar("sid=s1");
    constexpr int kRounds = 15;
    auto run = [&](const char* prefix) {
        for (int i = 0; i < kRounds; ++i) {
            WebRequest(peer.BaseUrl() + "/" + prefix + std::to_string(i), kGet, "", jar);
        }
    };
    std::thread a(run, "a");
    std::thread b(run, "b");
    a.join();
    b.join();
    const std::vector<std::string> cookies = Split(jar.Text(), "; ");
    // 15 rounds per thread give 30 distinct cookies, plus shared=1 and the starting sid=s1: 32 in
    // all. Each must appear once, so no thread's merge overwrote the other's.
    EXPECT_EQ(cookies.size(), 2u * kRounds + 2);
    for (int i = 0; i < kRounds; ++i) {
        for (const char* prefix : {"a", "b"}) {
            const std::string cookie = prefix + std::to_string(i) + "=1";
            EXPECT_EQ(std::count(cookies.begin(), cookies.end(), cookie), 1) << cookie;
        }
    }
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), "shared=1"), 1);
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), "sid=s1"), 1);
}

// HTTPS against a loopback TLS peer that offers HTTP/2 before HTTP/1.1. Its certificate is
// signed by a test authority, which only the test seam makes trusted.
class WebRequestTlsTest : public testing::Test {
protected:
    // Certificate files are read from the directory given by the RUNSE_TEST_CERT_DIR macro.
    static std::string Cert(const char* name) { return std::string(RUNSE_TEST_CERT_DIR) + "/" + name; }
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "Windows: the test peer has no TLS here (no OpenSSL for mingw), and WinHTTP trusts only the "
                        "system's store, which the test seam does not reach";
#endif
    }
    void TearDown() override {
        // Clears the override after every test, so trust granted by one test never carries into
        // the next.
        OverrideCertificateAuthoritiesForTesting("");
    }

    // If the certificate or key fails to load, Valid() is false and each test stops at its first
    // ASSERT.
    TestPeer peer{test::PeerTls{Cert("peer.crt"), Cert("peer.key")}};
};

// The whole exchange over HTTP/1.1: over HTTP/2 the header names would arrive in lower case and
// the session cookie would be lost.
TEST_F(WebRequestTlsTest, TrustedPeerAnswersOverHttp11) {
    ASSERT_TRUE(peer.Valid());
    // Trusts the test authority for this test only; TearDown clears it.
    OverrideCertificateAuthoritiesForTesting(Cert("test-ca.crt"));
    PeerReply reply = PeerReply::Text("{\"code\":0}");
    reply.headers = {"Set-Cookie: captcha=c1; path=/", "Set-Cookie: sid=s2; HttpOnly"};
    peer.Enqueue(reply);
    CookieJar jar("old=1");
    int status = 0;
    WebRequestOptions o;
    o.method = kPost;
    o.body = "a=1";
    o.cookies = &jar;
    o.status = &status;
    EXPECT_EQ(WebRequest(peer.BaseUrl() + "/login", o), "{\"code\":0}");
    EXPECT_EQ(status, 200);
    // The reply's cookies come first in reply order, and the old cookie follows, as in the plain
    // HTTP merge.
    EXPECT_EQ(jar.Text(), "captcha=c1; sid=s2; old=1");
    ASSERT_EQ(peer.RequestCount(), 1u);
    const RecordedRequest r = peer.Requests()[0];
    // The protocol name the peer recorded for the connection shows HTTP/1.1 was chosen over
    // HTTP/2.
    EXPECT_EQ(r.protocol, "http/1.1");
    EXPECT_EQ(r.requestLine, "POST /login HTTP/1.1");
    EXPECT_EQ(r.body, "a=1");
    EXPECT_EQ(r.Header("Cookie"), "old=1");
}

// Without the seam the test authority is nobody the system's store knows: refused, nothing sent.
TEST_F(WebRequestTlsTest, TestAuthorityIsNotTrustedByTheProduct) {
    ASSERT_TRUE(peer.Valid());
    CookieJar jar("sid=1");
    int status = -1;
    WebRequestOptions o;
    o.cookies = &jar;
    o.status = &status;
    EXPECT_EQ(WebRequest(peer.BaseUrl() + "/", o), "");
    EXPECT_EQ(status, 0);
    // Zero recorded requests shows the refusal happened during the handshake.
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_EQ(jar.Text(), "sid=1");
}

// Credentials and session cookies travel over HTTPS, so a certificate nobody vouches for is
// refused, also while a test authority is trusted.
TEST(WebRequestSelfSignedTest, SelfSignedCertificateIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows: no TLS server in this build (no OpenSSL for mingw)";
#else
    const std::string dir = RUNSE_TEST_CERT_DIR;
    httplib::SSLServer server((dir + "/selfsigned.crt").c_str(), (dir + "/selfsigned.key").c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> served{0};
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("secret", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Spins until the server thread is accepting, so the first request is not made before the
    // server listens.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Two runs: an empty override keeps the product's own trust, and the second adds the test
    // authority. The self-signed certificate must be refused both times.
    for (const std::string& authorities : {std::string(), dir + "/test-ca.crt"}) {
        OverrideCertificateAuthoritiesForTesting(authorities);
        CookieJar jar("sid=1");
        int status = -1;
        WebRequestOptions o;
        o.cookies = &jar;
        o.status = &status;
        EXPECT_EQ(WebRequest("https://127.0.0.1:" + std::to_string(port) + "/", o), "") << authorities;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(jar.Text(), "sid=1");
    }
    // Reset so later tests start without the test authority.
    OverrideCertificateAuthoritiesForTesting("");
    // No handler ran, so "secret" was never sent.
    EXPECT_EQ(served.load(), 0);
    server.stop();
    thread.join();
#endif
}

} // namespace
} // namespace runse
