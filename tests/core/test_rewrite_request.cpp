/*
 * Tests the rewrite request from its form body, through the reading of its JSON reply, to the
 * whole round trip against a local test peer. The body and reply readers are checked as plain
 * functions. RewriteArticleTest then points the service base at the peer, so that RewriteArticle's
 * single POST, its cookies and its outcome can be checked against what the peer recorded.
 */
#include "rewrite/rewrite_request.h"
#include "service/service_base.h"
#include "test_peer.h"
#include "case_name.h"

#include <gtest/gtest.h>

namespace runse {
namespace {

using test::PrintTo;

using test::PeerReply;
using test::RecordedRequest;
using test::TestPeer;

struct BodyCase {
    const char* name;
    const char* article;
    int mode;
    const char* body;
};

class RewriteBodyTest : public testing::TestWithParam<BodyCase> {};

// The mode is sent as Cate, one above it: mode 0 gives Cate=1 and mode 2 gives Cate=3, while
// vfcode is sent empty.
TEST_P(RewriteBodyTest, ArticleIsPercentEncodedUtf8AndTheModeIsTheCategory) {
    EXPECT_EQ(RewriteRequestBody(GetParam().article, GetParam().mode), GetParam().body);
}

// In reserved_bytes, - and . pass through, while _ and ~ are escaped along with the bytes that
// would split a form field.
INSTANTIATE_TEST_SUITE_P(Cases, RewriteBodyTest,
                         testing::Values(BodyCase{"plain_mode_1", "abc", 1, "Center=abc&Cate=2&vfcode="},
                                         BodyCase{"space", "a b", 0, "Center=a%20b&Cate=1&vfcode="},
                                         BodyCase{"crlf", "a\r\nb", 2, "Center=a%0D%0Ab&Cate=3&vfcode="},
                                         BodyCase{"chinese", "你好", 0, "Center=%E4%BD%A0%E5%A5%BD&Cate=1&vfcode="},
                                         BodyCase{"reserved_bytes", "-._~/&=+%", 0,
                                                  "Center=-.%5F%7E%2F%26%3D%2B%25&Cate=1&vfcode="},
                                         BodyCase{"empty", "", 1, "Center=&Cate=2&vfcode="}),
                         test::CaseName());

struct ReplyCase {
    const char* name;
    int isVip;
    const char* reply;
    bool succeeded;
    const char* after;
};

class RewriteReplyTest : public testing::TestWithParam<ReplyCase> {};

// BeforeText echoes the article only when the reply succeeded; a failed reply leaves both texts
// empty.
TEST_P(RewriteReplyTest, CodeZeroAndTheMembersText) {
    const RewriteOutcome outcome = ReadRewriteReply(GetParam().reply, "原文", GetParam().isVip);
    EXPECT_EQ(outcome.Succeeded, GetParam().succeeded);
    EXPECT_EQ(outcome.BeforeText, GetParam().succeeded ? "原文" : "");
    EXPECT_EQ(outcome.AfterText, GetParam().after);
}

// Ordinary members (isVip 0) read the html value and VIP members the text value; a reply carrying
// the other key still succeeds, but with empty text. Code 0 may be a number or a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteReplyTest,
    testing::Values(ReplyCase{"ordinary_html", 0, R"({"code":0,"msg":"ok","html":"\u4f60\u597d"})", true, "你好"},
                    ReplyCase{"vip_text", 1, R"({"code":0,"text":"\u4f60\r\n\u597d"})", true, "你\r\n好"},
                    ReplyCase{"code_as_string", 0, R"({"code":"0","html":"a"})", true, "a"},
                    ReplyCase{"code_one", 0, R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3","html":"x"})", false, ""},
                    ReplyCase{"empty_reply", 0, "", false, ""},
                    ReplyCase{"not_json", 0, "<html>502 Bad Gateway</html>", false, ""},
                    ReplyCase{"text_where_html_expected", 0, R"({"code":0,"text":"\u4f60"})", true, ""},
                    ReplyCase{"html_where_text_expected", 1, R"({"code":0,"html":"\u4f60"})", true, ""},
                    // Cut just before the escaped quote: "a\" is left, whose lone trailing backslash is no valid
                    // literal, so its bytes are read as UTF-16LE (0x5C61); the rest of the text is dropped.
                    ReplyCase{"quote_brace_inside_is_cut", 0, R"({"code":0,"html":"a\"}b"})", true, "\u5c61"},
                    ReplyCase{"no_end_marker", 0, R"({"code":0,"html":"abc})", true, ""}),
    test::CaseName());

// SetUp redirects the service base to the peer before each test, so every request RewriteArticle
// makes lands on the loopback peer.
class RewriteArticleTest : public testing::Test {
protected:
    void SetUp() override { OverrideServiceBaseForTesting(peer.BaseUrl()); }
    TestPeer peer;
};

struct EndpointCase {
    const char* name;
    int isVip;
    int mode;
    const char* path;
    const char* tail;
    const char* reply;
};

class RewriteEndpointTest : public RewriteArticleTest, public testing::WithParamInterface<EndpointCase> {};

// The peer answers with a fresh cookie, and the jar afterwards lists it before the sid it already
// held, so reply cookies are merged into the jar rather than replacing it.
TEST_P(RewriteEndpointTest, OnePostToTheMembersEndpoint) {
    PeerReply reply = PeerReply::Text(GetParam().reply);
    reply.headers = {"Set-Cookie: fresh=1; path=/"};
    peer.Enqueue(reply);
    CookieJar jar("sid=s1");
    const RewriteOutcome outcome = RewriteArticle("春 天\r\n", GetParam().mode, GetParam().isVip, jar);
    ASSERT_EQ(peer.RequestCount(), 1u);
    const RecordedRequest r = peer.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, GetParam().path);
    // The article is encoded from UTF-8, with the space as %20 and CR LF as %0D%0A, followed by
    // the case's Cate and an empty vfcode.
    EXPECT_EQ(r.body, std::string("Center=%E6%98%A5%20%E5%A4%A9%0D%0A") + GetParam().tail);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("Cookie"), "sid=s1");
    EXPECT_TRUE(outcome.Succeeded);
    EXPECT_EQ(outcome.BeforeText, "春 天\r\n");
    EXPECT_EQ(outcome.AfterText, "夏");
    EXPECT_EQ(jar.Text(), "fresh=1; sid=s1");
}

// The VIP flag picks vip.php or novip.php, and the mode changes only the Cate value.
INSTANTIATE_TEST_SUITE_P(
    Members, RewriteEndpointTest,
    testing::Values(EndpointCase{"vip_mode_2", 1, 1, "/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx",
                                 "&Cate=2&vfcode=", R"({"code":0,"text":"\u590f"})"},
                    EndpointCase{"ordinary_mode_3", 0, 2, "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx",
                                 "&Cate=3&vfcode=", R"({"code":0,"html":"\u590f"})"},
                    EndpointCase{"ordinary_mode_1", 0, 0, "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx",
                                 "&Cate=1&vfcode=", R"({"code":0,"html":"\u590f"})"}),
    test::CaseName());

// A refusal (code 1) and a dropped connection are queued in that order; both calls give the same
// empty, failed outcome, and neither changes the jar.
TEST_F(RewriteArticleTest, RefusalAndLostConnectionAreTheSameFailure) {
    peer.Enqueue(PeerReply::Text(R"({"code":1,"msg":"\u79ef\u5206\u4e0d\u8db3"})"));
    PeerReply drop;
    drop.action = PeerReply::Action::Drop;
    peer.Enqueue(drop);
    CookieJar jar("sid=s1");
    for (int i = 0; i < 2; ++i) {
        const RewriteOutcome outcome = RewriteArticle("abc", 0, 0, jar);
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.BeforeText, "");
        EXPECT_EQ(outcome.AfterText, "");
    }
    EXPECT_EQ(jar.Text(), "sid=s1");
}

// The message names the service host as host:port, here the peer's loopback address, with no
// scheme in front.
TEST_F(RewriteArticleTest, FailureMessageNamesTheHostWithoutScheme) {
    EXPECT_EQ(RewriteFailureMessage(),
              "伪原创失败，可能是积分不足导致请前往127.0.0.1:" + std::to_string(peer.Port()) + "充值积分！");
}

} // namespace
} // namespace runse
