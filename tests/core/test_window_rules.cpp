// What the windows show, decided without a window: the remembered credentials filled in at start,
// the member line, and what a finished rewrite shows.

#include "account/credentials.h"
#include "account/member_status.h"
#include "batch/batch_texts.h"
#include "history/history_texts.h"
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
    // The plan PlanRestore should return for this file content.
    RestorePlan expected;
};

class RestorePlanTest : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestorePlanTest, FillsInOnlyWhatTheFileSays) {
    const RestoreCase& c = GetParam();
    // An empty field is passed through empty instead of being scrambled, so the cases can model a
    // missing account or a missing legacy password.
    const std::string storedAccount = c.account.empty() ? std::string() : StoredAccount(c.account);
    const std::string storedLegacy = c.legacy.empty() ? std::string() : StoredAccount(c.legacy);
    // The plan holds the account and the legacy password as typed, so PlanRestore undoes
    // StoredAccount on both.
    const RestorePlan plan = PlanRestore(c.fileExists, storedAccount, c.kept, storedLegacy);
    EXPECT_EQ(plan.account, c.expected.account);
    EXPECT_EQ(plan.passwordFromKeyring, c.expected.passwordFromKeyring);
    EXPECT_EQ(plan.legacyPassword, c.expected.legacyPassword);
}

// passwordFromKeyring is true only when the file exists, the account is non-empty and the kept
// mark is exactly "1". A legacy password comes back with or without an account.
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

// Group 0 gives an ordinary member with no expiry line, and 1 gives VIP with the date shown. Group
// 2 gives an empty group and no expiry.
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
    // Only group 1 produces an expiry line, so every case uses it.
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
    // Protected terms that did not come back in the rewritten text.
    std::vector<std::string> unrestored;
    // What is shown.
    std::string before;
    std::string after;
    // Whether changes are marked; a score is expected exactly when this is true.
    bool marked;
    bool message;
    bool openSite;
    std::string status;
    bool keep;
};

class RewriteDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(RewriteDisplayTest, ShowsWhatTheOutcomeAllows) {
    const DisplayCase& c = GetParam();
    // Only the success flag, the two texts and the unrestored list are set; everything else in run
    // keeps its default.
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
        // A marked display must list at least one addition, since the two texts differ.
        EXPECT_FALSE(shown.changes.added.empty());
    }
}

// Only a success with every term restored shows the new text, marks the changes and sets keep. A
// failure shows neither text, gives a message and offers to open the site.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteDisplayTest,
    testing::Values(
        DisplayCase{"rewritten_whole", true, {}, "我喜欢读书。", "我爱读书。", true, false, false, kRewriteDone, true},
        // A term that did not come back: the article stays, the altered text is not shown.
        DisplayCase{"term_lost", true, {"润色宝"}, "我喜欢读书。", "", false, true, false, kRewriteKeptBack, false},
        DisplayCase{"failed", false, {}, "", "", false, true, true, kRewriteFailed, false}),
    CaseName());

struct HistoryLineCase {
    const char* name;
    // The search text as typed; shown is how many entries the list holds, and more tells whether
    // older ones exist.
    const char* piece;
    std::size_t shown;
    bool more;
    const char* line;
};

class HistoryStatusTest : public testing::TestWithParam<HistoryLineCase> {};

TEST_P(HistoryStatusTest, SaysWhatTheListHolds) {
    EXPECT_EQ(HistoryStatusLine(GetParam().piece, GetParam().shown, GetParam().more), GetParam().line);
}

// A search of spaces only, including a full-width space, counts as no search. A real search is
// trimmed before it is quoted in the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryStatusTest,
    testing::Values(HistoryLineCase{"empty_history", "", 0, false, "还没有历史记录：每次润色成功后都会保存在这里"},
                    HistoryLineCase{"blank_search_is_no_search", "　 ", 3, false, "共 3 条"},
                    HistoryLineCase{"nothing_found", " 天气 ", 0, false, "没有找到含有“天气”的记录"},
                    HistoryLineCase{"found", "天气", 2, false, "找到 2 条"},
                    HistoryLineCase{"more_than_shown", "", 500, true,
                                    "显示最新的 500 条，还有更早的，可以用搜索缩小范围"}),
    CaseName());

TEST(HistoryTroubleTest, NamesWhatKeepsTheHistoryFromWorking) {
    // A history not yet opened gives that line whatever the trouble value. Once it is open, None
    // gives an empty line and Unavailable appends the given reason.
    EXPECT_EQ(HistoryTroubleLine(false, HistoryTrouble::None, ""), "历史记录尚未打开");
    EXPECT_EQ(HistoryTroubleLine(true, HistoryTrouble::None, ""), "");
    EXPECT_EQ(HistoryTroubleLine(true, HistoryTrouble::Unavailable, "磁盘已满"), "历史记录无法使用：磁盘已满");
    EXPECT_NE(HistoryTroubleLine(true, HistoryTrouble::Locked, "").find("占用"), std::string::npos);
    EXPECT_NE(HistoryTroubleLine(true, HistoryTrouble::Damaged, "").find("损坏"), std::string::npos);
}

struct RowCase {
    const char* name;
    FileResult result;
    const char* state;
    FileRowText::Look look;
    const char* rate;
    bool counted;
};

// A rate of -1 means no rate; pieces defaults to 1.
FileResult Result(FileResult::Status status, std::string message = {}, std::size_t pieces = 1, double rate = -1,
                  std::string warning = {}) {
    FileResult r;
    r.status = status;
    r.message = std::move(message);
    r.pieces = pieces;
    r.rewriteRate = rate;
    r.warning = std::move(warning);
    return r;
}

class FileRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(FileRowTest, RowOfAFinishedFile) {
    const FileRowText row = RowOfFinishedFile(GetParam().result);
    EXPECT_EQ(row.state, GetParam().state);
    EXPECT_EQ(row.look, GetParam().look);
    EXPECT_EQ(row.rate, GetParam().rate);
    EXPECT_EQ(row.counted, GetParam().counted);
}

// Rates are rounded to whole percents, so 62.5 gives 63% and 7.0 gives 7%. A rate of -1 gives no
// rate text. A warning turns the look to Unfinished although the file still counts. More than one
// piece is named in the state. Of these cases, only the unfinished file is not counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRowTest,
    testing::Values(RowCase{"done_in_one_piece", Result(FileResult::Status::Done, "", 1, 62.5), "完成",
                            FileRowText::Look::Done, "63%", true},
                    RowCase{"done_in_pieces", Result(FileResult::Status::Done, "", 3, 7.0), "完成（分 3 段润色）",
                            FileRowText::Look::Done, "7%", true},
                    RowCase{"done_with_a_warning", Result(FileResult::Status::Done, "", 1, -1, "有 2 个字节无法识别"),
                            "完成；注意：有 2 个字节无法识别", FileRowText::Look::Unfinished, "", true},
                    RowCase{"skipped", Result(FileResult::Status::Skipped, "已有输出文件"), "跳过：已有输出文件",
                            FileRowText::Look::Waiting, "", true},
                    RowCase{"failed", Result(FileResult::Status::Failed, "服务的回复已损坏"), "失败：服务的回复已损坏",
                            FileRowText::Look::Failed, "", true},
                    RowCase{"unfinished", Result(FileResult::Status::Unfinished), "已停止，未写出",
                            FileRowText::Look::Unfinished, "", false}),
    CaseName());

struct EndCase {
    const char* name;
    BatchSummary::End end;
    std::size_t notReached;
    const char* status;
    bool message;
};

class BatchEndTest : public testing::TestWithParam<EndCase> {};

TEST_P(BatchEndTest, StatusAndMessage) {
    // The counts are fixed at 2 done, 1 skipped and 0 failed, so only the end reason and
    // notReached vary.
    BatchSummary summary;
    summary.end = GetParam().end;
    summary.done = 2;
    summary.skipped = 1;
    summary.failed = 0;
    summary.notReached = GetParam().notReached;
    summary.message = "原因";
    const BatchEndTexts texts = TextsOfBatchEnd(summary);
    EXPECT_EQ(texts.status, GetParam().status);
    EXPECT_EQ(!texts.message.empty(), GetParam().message);
    if (GetParam().message) {
        EXPECT_NE(texts.message.find("原因"), std::string::npos);
        EXPECT_NE(texts.message.find("已完成的文件"), std::string::npos); // nothing done is lost
    }
}

// The not-reached count appears only when it is above zero, as no_reply with 0 shows. Completed
// and Stopped give no message, while each other end gives one that quotes the summary's reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchEndTest,
    testing::Values(EndCase{"completed", BatchSummary::End::Completed, 0, "全部处理完：完成 2 个，跳过 1 个，失败 0 个",
                            false},
                    EndCase{"stopped", BatchSummary::End::Stopped, 3,
                            "已停止：完成 2 个，跳过 1 个，失败 0 个，未处理 3 个", false},
                    EndCase{"out_of_points", BatchSummary::End::OutOfPoints, 1,
                            "积分不足，已停止：完成 2 个，跳过 1 个，失败 0 个，未处理 1 个", true},
                    EndCase{"session_ended", BatchSummary::End::SessionEnded, 1,
                            "登录已失效，已停止：完成 2 个，跳过 1 个，失败 0 个，未处理 1 个", true},
                    EndCase{"no_reply", BatchSummary::End::NoReply, 0,
                            "服务没有应答，已停止：完成 2 个，跳过 1 个，失败 0 个", true},
                    EndCase{"output_failed", BatchSummary::End::OutputFailed, 2,
                            "输出文件无法写入，已停止：完成 2 个，跳过 1 个，失败 0 个，未处理 2 个", true}),
    CaseName());

} // namespace
} // namespace runse
