/*
 * Tests the cookie helpers. ReplyCookies pulls the name=value pairs out of the Set-Cookie lines of
 * a reply's headers, and MergeCookies folds such pairs into a stored cookie string. CookieJar
 * holds a merged string that several threads may update at once. The tables give each free
 * function its input and the exact text it must return, so separators, spacing and order are
 * checked as well as content.
 */
#include "service/cookies.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace runse {
namespace {

using test::PrintTo;

// One block of reply headers and the cookie string ReplyCookies must build from it; name labels
// the generated test.
struct ReplyCookiesCase {
    const char* name;
    const char* headers;
    const char* cookies;
};

class ReplyCookiesTest : public testing::TestWithParam<ReplyCookiesCase> {};

TEST_P(ReplyCookiesTest, TakesNameValueOfEachSetCookieLine) {
    EXPECT_EQ(ReplyCookies(GetParam().headers), GetParam().cookies);
}

// The header name matches only in this exact case and only when ": " follows it. Everything after
// the first ';' is dropped, blanks around the pair are trimmed, and a "deleted" value is still
// passed on here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCookiesTest,
    testing::Values(
        ReplyCookiesCase{"none", "Content-Type: text/html\r\nServer: x\r\n", ""},
        ReplyCookiesCase{"attributes_dropped", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n", "a=1; b=2"},
        ReplyCookiesCase{"lower_case_name_ignored", "set-cookie: a=1; path=/\r\nSET-COOKIE: b=2\r\n", ""},
        ReplyCookiesCase{"name_needs_colon_space", "Set-Cookie:a=1\r\n", ""},
        ReplyCookiesCase{"spaces_trimmed", "Set-Cookie:   sid=abc  ; HttpOnly\r\n", "sid=abc"},
        ReplyCookiesCase{"deleted_kept_here", "Set-Cookie: c=deleted; expires=Thu, 01 Jan 1970\r\n", "c=deleted"},
        ReplyCookiesCase{"other_headers_between", "Set-Cookie: a=1\r\nX: y\r\nSet-Cookie: b=2; p\r\n", "a=1; b=2"}),
    test::CaseName());

// Stored cookies, the cookies taken from a reply, and the string MergeCookies must return for
// them.
struct MergeCase {
    const char* name;
    const char* oldCookies;
    const char* newCookies;
    const char* merged;
};

class MergeCookiesTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesTest, Merges) {
    EXPECT_EQ(MergeCookies(GetParam().oldCookies, GetParam().newCookies), GetParam().merged);
}

// Worked case: old "a=0; c=3" with reply "a=1; b=2" gives "a=1; b=2; c=3". Reply pairs come first,
// and an old pair is dropped when the reply has its name. A "deleted" value removes the name
// altogether, and a piece that is only the word stays. Among old pairs the first of a name wins; a
// reply keeps two values for one name unless they are identical.
INSTANTIATE_TEST_SUITE_P(Cases, MergeCookiesTest,
                         testing::Values(MergeCase{"reply_first_then_old", "a=0; c=3", "a=1; b=2", "a=1; b=2; c=3"},
                                         MergeCase{"deleted_hides_old_and_leaves", "c=3; d=4", "c=deleted", "d=4"},
                                         MergeCase{"spaces_removed", "a = 1;b=2 ", "", "a=1; b=2"},
                                         MergeCase{"full_width_spaces_removed", "a=1;\u3000b=2", "", "a=1; b=2"},
                                         MergeCase{"old_duplicate_name_once", "a=1; a=2", "", "a=1"},
                                         MergeCase{"same_reply_cookie_twice_once", "", "a=1; a=1", "a=1"},
                                         MergeCase{"reply_same_name_twice_both_kept", "", "a=1; a=2", "a=1; a=2"},
                                         MergeCase{"both_empty", "", "", ""}, MergeCase{"only_new", "", "x=9", "x=9"},
                                         MergeCase{"name_without_value", "flag; a=1", "flag=2", "flag=2; a=1"},
                                         MergeCase{"everything_deleted", "a=1", "a=deleted", ""},
                                         MergeCase{"short_piece_not_deleted", "", "deleted", "deleted"}),
                         test::CaseName());

// Two threads merging into one jar at once: each one's cookies must survive the other's merge.
TEST(CookieJarTest, ConcurrentMergesLoseNothing) {
    // The jar starts with base=1, so the test also checks that a cookie from before the merges
    // outlives all 400 of them.
    CookieJar jar("base=1");
    constexpr int kRounds = 200;
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            jar.MergeReply("a" + std::to_string(i) + "=1");
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            jar.MergeReply("b" + std::to_string(i) + "=1");
        }
    });
    a.join();
    b.join();
    const std::string text = jar.Text();
    // Checks the first, middle and last name from each thread: a merge that overwrote the other
    // thread's result would leave some of them missing.
    for (const char* name : {"base=1", "a0=1", "a199=1", "b0=1", "b199=1", "a100=1", "b100=1"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
}

} // namespace
} // namespace runse
