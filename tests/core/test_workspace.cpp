// The rewriting workspace's core: what a rewrite changed and its score, and the protected terms,
// against a loopback peer that rewrites as a service may: clauses reordered, words replaced around
// the placeholders.

#include "rewrite/changes.h"
#include "rewrite/protected_terms.h"
#include "service/codec.h"
#include "service/service_base.h"
#include "service/utf8.h"
#include "test_peer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace runse {
namespace {

using test::PeerReply;
using test::TestPeer;

struct ScoreCase {
    const char* name;
    const char* before;
    const char* after;
    double rate;
    int longest;
    std::vector<TextRun> added;
    std::vector<TextRun> removed;
};

class ChangesTest : public testing::TestWithParam<ScoreCase> {};

TEST_P(ChangesTest, RunsAndScore) {
    const ScoreCase& c = GetParam();
    const TextChanges changes = CompareTexts(c.before, c.after);
    EXPECT_NEAR(changes.rewriteRate, c.rate, 0.01);
    EXPECT_EQ(changes.longestUnchanged, c.longest);
    EXPECT_EQ(changes.added, c.added);
    EXPECT_EQ(changes.removed, c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangesTest,
    testing::Values(
        // 我们希望 -> 我们盼望: 望 common, 希 replaced by 盼; 3 of 4 characters kept.
        ScoreCase{"one_word_replaced", "我们希望", "我们盼望", 25.0, 2, {{2, 1}}, {{2, 1}}},
        ScoreCase{"unchanged", "春天来了。", "春天来了。", 0.0, 5, {}, {}},
        ScoreCase{"all_new", "甲乙", "丙丁戊", 100.0, 0, {{0, 3}}, {{0, 2}}},
        // Clauses swapped: 花开了，春天来了 -> 春天来了，花开了 (LCS 春天来了 or 花开了 + ，).
        ScoreCase{"clauses_swapped", "花开了，春天来了", "春天来了，花开了", 50.0, 4, {{4, 4}}, {{0, 4}}},
        // A line break is one character in either form, and one unit of the box.
        ScoreCase{"line_breaks", "好\r\n天", "好\n天气", 25.0, 3, {{3, 1}}, {}},
        // Beyond the basic plane a character is two units of the box but one character.
        ScoreCase{"beyond_bmp", "a😀b", "a😀c", 33.33, 2, {{3, 1}}, {{3, 1}}},
        ScoreCase{"empty_after", "文章", "", 0.0, 0, {}, {{0, 2}}}, ScoreCase{"empty_both", "", "", 0.0, 0, {}, {}}),
    [](const testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

TEST(ChangesTest, ScoreText) {
    EXPECT_EQ(RewriteScoreText(CompareTexts("我们希望", "我们盼望")), "改写率 25% · 最长未改 2 字");
}

struct TermsCase {
    const char* name;
    const char* article;
    std::vector<std::string> terms;
    std::vector<std::string> found; // terms that occur, in placeholder order
    std::vector<int> counts;
};

class ProtectTest : public testing::TestWithParam<TermsCase> {};

TEST_P(ProtectTest, ReplacesEveryOccurrenceAndRestoresIt) {
    const TermsCase& c = GetParam();
    const ProtectedArticle p = ProtectTerms(c.article, c.terms);
    EXPECT_EQ(p.terms, c.found);
    EXPECT_EQ(p.counts, c.counts);
    for (const std::string& t : c.found) {
        EXPECT_EQ(p.text.find(t), std::string::npos) << t << " still in " << p.text;
    }
    EXPECT_LE(CountChars(p.text), CountChars(c.article)); // never longer
    const RestoredText back = RestoreTerms(p.text, p);
    ASSERT_TRUE(back.Ok());
    EXPECT_EQ(back.text, c.article);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectTest,
    testing::Values(TermsCase{"adjacent", "华为小米", {"华为", "小米"}, {"华为", "小米"}, {1, 1}},
                    TermsCase{"inside_another", "华为手机和华为", {"华为", "华为手机"}, {"华为手机", "华为"}, {1, 1}},
                    TermsCase{"start_and_end", "ABC在中间ABC", {"ABC"}, {"ABC"}, {2}},
                    TermsCase{"latin_and_chinese", "型号X-1的润色宝", {"X-1", "润色宝"}, {"X-1", "润色宝"}, {1, 1}},
                    TermsCase{"absent_and_empty", "没有锁定词", {"", "品牌"}, {}, {}},
                    TermsCase{"repeated_term_listed_twice", "品牌品牌", {"品牌", "品牌"}, {"品牌"}, {2}}),
    [](const testing::TestParamInfo<TermsCase>& info) { return std::string(info.param.name); });

TEST(ProtectTest, PlaceholdersAvoidPrivateUseCharactersOfTheArticle) {
    const std::string article = "\xEE\x80\x80品牌"; // U+E000 typed by the user
    const ProtectedArticle p = ProtectTerms(article, {"品牌"});
    ASSERT_EQ(p.placeholders.size(), 1u);
    EXPECT_NE(p.placeholders[0], U'\xE000');
    EXPECT_EQ(RestoreTerms(p.text, p).text, article);
}

TEST(ProtectTest, MissingOrDoubledPlaceholdersNameTheirTerms) {
    const ProtectedArticle p = ProtectTerms("华为和小米，华为", {"华为", "小米"});
    std::string lost = p.text;
    lost.erase(lost.find("和") + 3, 3); // the placeholder of 小米 is gone
    RestoredText back = RestoreTerms(lost, p);
    EXPECT_EQ(back.unrestored, std::vector<std::string>{"小米"});
    EXPECT_EQ(back.text, "");
    back = RestoreTerms(p.text + p.text.substr(0, 3), p); // one 华为 too many
    EXPECT_EQ(back.unrestored, std::vector<std::string>{"华为"});
    EXPECT_EQ(UnrestoredTermsMessage({"华为", "小米"}), "锁定词未能原样保留：华为、小米。为免改动，本次结果未显示。");
}

TEST(ProtectTest, TermListFromTheEditor) {
    EXPECT_EQ(ParseTermList("华为\r\n  小米 \n\n华为\nX-1"), (std::vector<std::string>{"华为", "小米", "X-1"}));
    EXPECT_EQ(ParseTermList(""), std::vector<std::string>{});
}

// A service that reorders the clauses of the article and replaces the words next to placeholders.
PeerReply ReorderingService(const test::RecordedRequest& request, bool dropOne) {
    std::string body = request.body;
    const auto start = body.find("Center=") + 7;
    std::string article = body.substr(start, body.find("&Cate=") - start);
    std::string decoded;
    for (std::size_t i = 0; i < article.size(); ++i) {
        if (article[i] == '%' && i + 2 < article.size()) {
            decoded += static_cast<char>(std::stoi(article.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += article[i];
        }
    }
    // Clauses split at "，" and put back in reverse order; 非常 becomes 十分 and 好 becomes 棒.
    std::vector<std::string> clauses;
    std::size_t from = 0;
    for (std::size_t at = decoded.find("，"); at != std::string::npos; at = decoded.find("，", from)) {
        clauses.push_back(decoded.substr(from, at - from));
        from = at + 3;
    }
    clauses.push_back(decoded.substr(from));
    std::string rewritten;
    for (auto it = clauses.rbegin(); it != clauses.rend(); ++it) {
        rewritten += (rewritten.empty() ? "" : "，") + *it;
    }
    for (const auto& [from_, to] : {std::pair<std::string, std::string>{"非常", "十分"}, {"好", "棒"}}) {
        for (auto at = rewritten.find(from_); at != std::string::npos; at = rewritten.find(from_, at + to.size())) {
            rewritten.replace(at, from_.size(), to);
        }
    }
    if (dropOne) {
        rewritten.erase(0, 3); // the first character, a placeholder in the article below
    }
    std::string escaped;
    for (char16_t u : utf8::ToUtf16(rewritten)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(u));
        escaped += hex;
    }
    PeerReply r = PeerReply::Text(R"({"code":0,"msg":"ok","text":")" + escaped + R"("})");
    return r;
}

TEST(ProtectedRewriteTest, TermsComeBackThroughReorderingAndReplacement) {
    TestPeer peer;
    OverrideServiceBaseForTesting(peer.BaseUrl());
    peer.SetHandler([](const test::RecordedRequest& r) { return ReorderingService(r, false); });
    CookieJar jar;
    const std::string article = "华为手机非常好，小米也好，华为更好";
    const ProtectedRewrite done = RewriteArticleProtected(article, 2, 1, jar, {"华为", "华为手机", "小米"});
    ASSERT_TRUE(done.outcome.Succeeded);
    EXPECT_TRUE(done.unrestored.empty());
    EXPECT_EQ(done.outcome.BeforeText, article);
    EXPECT_EQ(done.outcome.AfterText, "华为更棒，小米也棒，华为手机十分棒");
    // What went out held no term.
    const std::string sent = peer.Requests().at(0).body;
    EXPECT_EQ(sent.find("%E5%8D%8E%E4%B8%BA"), std::string::npos); // 华为

    // A placeholder that does not come back: the user is told, and no text is given.
    peer.SetHandler([](const test::RecordedRequest& r) { return ReorderingService(r, true); });
    const ProtectedRewrite lost = RewriteArticleProtected(article, 2, 1, jar, {"华为", "华为手机", "小米"});
    ASSERT_TRUE(lost.outcome.Succeeded);
    EXPECT_EQ(lost.unrestored, std::vector<std::string>{"华为"});
    EXPECT_EQ(lost.outcome.AfterText, "");
}

} // namespace
} // namespace runse
