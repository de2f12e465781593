// What the windows show, decided without a window: the remembered credentials filled in at start,
// the member line, and what a finished rewrite shows.

#include "account/credentials.h"
#include "account/member_status.h"
#include "rewrite/protected_terms.h"
#include "rewrite/rewrite_rules.h"
#include "case_name.h"

#include <gtest/gtest.h>

namespace runse {
namespace {

using test::CaseName;
using test::PrintTo;

struct RestoreCase {
    const char* name;
    bool fileExists;
    std::string account; // as typed; stored scrambled
    std::string kept;    // "savedpass"
    std::string legacy;  // a password an earlier version kept in "pass", as typed
    RestorePlan expected;
};

class RestorePlanTest : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestorePlanTest, FillsInOnlyWhatTheFileSays) {
    const RestoreCase& c = GetParam();
    const std::string storedAccount = c.account.empty() ? std::string() : StoredAccount(c.account);
    const std::string storedLegacy = c.legacy.empty() ? std::string() : StoredAccount(c.legacy);
    const RestorePlan plan = PlanRestore(c.fileExists, storedAccount, c.kept, storedLegacy);
    EXPECT_EQ(plan.account, c.expected.account);
    EXPECT_EQ(plan.passwordFromKeyring, c.expected.passwordFromKeyring);
    EXPECT_EQ(plan.legacyPassword, c.expected.legacyPassword);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestorePlanTest,
    testing::Values(
        // A file that is gone leaves both boxes empty, whatever the keyring still holds.
        RestoreCase{"no_file", false, "demo", "1", "", {"", false, ""}},
        RestoreCase{"account_and_kept_password", true, "demo", "1", "", {"demo", true, ""}},
        RestoreCase{"account_without_password", true, "demo", "", "", {"demo", false, ""}},
        // The keyring entry is found through the account: no account, no keyring.
        RestoreCase{"kept_password_without_account", true, "", "1", "", {"", false, ""}},
        RestoreCase{"kept_mark_other_than_1", true, "demo", "yes", "", {"demo", false, ""}},
        RestoreCase{"legacy_password_alone", true, "", "", "old-pass", {"", false, "old-pass"}},
        RestoreCase{"legacy_password_with_account", true, "demo", "", "old-pass", {"demo", false, "old-pass"}},
        RestoreCase{"empty_file", true, "", "", "", {"", false, ""}}),
    CaseName());

TEST(MemberStatusTest, GroupAndExpiryLine) {
    const MemberStatusLines ordinary = MemberStatusOf(0, "2027-01-01");
    EXPECT_EQ(ordinary.group, "注册会员");
    EXPECT_FALSE(ordinary.showExpiry);
    const MemberStatusLines vip = MemberStatusOf(1, "2027-01-01");
    EXPECT_EQ(vip.group, "VIP会员");
    EXPECT_TRUE(vip.showExpiry);
    EXPECT_EQ(vip.expiry, "VIP会员到期时间：2027-01-01");
    const MemberStatusLines unknown = MemberStatusOf(2, "x");
    EXPECT_EQ(unknown.group, "");
    EXPECT_FALSE(unknown.showExpiry);
}

struct ExpiryCase {
    const char* name;
    const char* expiry; // as the reply wrote it
    const char* shown;
};

class ExpiryLineTest : public testing::TestWithParam<ExpiryCase> {};

TEST_P(ExpiryLineTest, ShownAsADate) {
    EXPECT_EQ(MemberStatusOf(1, GetParam().expiry).expiry, std::string("VIP会员到期时间：") + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpiryLineTest,
    testing::Values(ExpiryCase{"escaped_slashes", R"(2027\/12\/13)", "2027/12/13"},
                    ExpiryCase{"plain", "2027-12-13", "2027-12-13"}, ExpiryCase{"empty", "", ""},
                    ExpiryCase{"with_a_time", R"(2027\/12\/13 23:59:59)", "2027/12/13 23:59:59"},
                    ExpiryCase{"unicode_escape", R"(2027\u5e7412\u670813\u65e5)", "2027年12月13日"},
                    ExpiryCase{"surrogate_pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                    // What JSON does not know stays as written, a lone surrogate and a cut escape too.
                    ExpiryCase{"unknown_escape", R"(a\qb)", R"(a\qb)"},
                    ExpiryCase{"lone_surrogate", R"(\ud83d!)", R"(\ud83d!)"},
                    ExpiryCase{"cut_escape", R"(2027\u12)", R"(2027\u12)"},
                    ExpiryCase{"trailing_backslash", R"(2027\)", R"(2027\)"}),
    CaseName());

struct DisplayCase {
    const char* name;
    bool succeeded;
    std::vector<std::string> unrestored;
    // What is shown.
    std::string before;
    std::string after;
    bool marked;
    bool message;
    bool openSite;
    std::string status;
    bool keep;
};

class RewriteDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(RewriteDisplayTest, ShowsWhatTheOutcomeAllows) {
    const DisplayCase& c = GetParam();
    ProtectedRewrite run;
    run.outcome.Succeeded = c.succeeded;
    if (c.succeeded) {
        run.outcome.BeforeText = "我喜欢读书。";
        run.outcome.AfterText = "我爱读书。";
    }
    run.unrestored = c.unrestored;
    const RewriteDisplay shown = DisplayOfRewrite(run);
    EXPECT_EQ(shown.before, c.before);
    EXPECT_EQ(shown.after, c.after);
    EXPECT_EQ(shown.marked, c.marked);
    EXPECT_EQ(!shown.message.empty(), c.message);
    EXPECT_EQ(shown.openSite, c.openSite);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.keep, c.keep);
    EXPECT_EQ(shown.score.empty(), !c.marked);
    if (c.marked) {
        EXPECT_FALSE(shown.changes.added.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteDisplayTest,
    testing::Values(
        DisplayCase{"rewritten_whole", true, {}, "我喜欢读书。", "我爱读书。", true, false, false, kRewriteDone, true},
        // A term that did not come back: the article stays, the altered text is not shown.
        DisplayCase{"term_lost", true, {"润色宝"}, "我喜欢读书。", "", false, true, false, kRewriteKeptBack, false},
        DisplayCase{"failed", false, {}, "", "", false, true, true, kRewriteFailed, false}),
    CaseName());

} // namespace
} // namespace runse
