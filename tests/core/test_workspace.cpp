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

#include <algorithm>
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

// A plain LCS table over characters: the figure the score must give.
std::size_t PlainLcs(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (char32_t c : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = c == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string ToUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        utf8::AppendUtf8(out, c);
    }
    return out;
}

// Sentence ends moved but as many of them: the old sentence-by-sentence comparison scored this
// near-copy as mostly rewritten.
TEST(ChangesTest, MovedSentenceEndsScoreAsTheWholeTexts) {
    const TextChanges changes =
        CompareTexts("我喜欢读书。读书使人快乐，也让人聪明。", "我喜欢读书，读书使人快乐。也让人聪明。");
    EXPECT_NEAR(changes.rewriteRate, 200.0 / 19, 0.01); // 17 of 19 characters common
    EXPECT_EQ(changes.added, (std::vector<TextRun>{{5, 1}, {12, 1}}));
    EXPECT_EQ(changes.removed, (std::vector<TextRun>{{5, 1}, {12, 1}}));
}

// Random pairs over a small alphabet with sentence and clause marks, the rewritten one made by
// replacing, dropping, inserting and moving characters: the rate is the plain LCS's, and the
// highlighted runs leave exactly a common subsequence of that length.
TEST(ChangesTest, RateIsThatOfAPlainLcsOnRandomPairs) {
    const std::u32string alphabet = U"我你他读书快乐聪明人。，！？\n";
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::u32string a;
        const std::size_t length = next() % (round < 250 ? 60 : 400);
        for (std::size_t i = 0; i < length; ++i) {
            a.push_back(alphabet[next() % alphabet.size()]);
        }
        std::u32string b = a;
        const std::size_t edits = next() % (length / 3 + 2);
        for (std::size_t e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = next() % b.size();
            switch (next() % 4) {
            case 0:
                b[at] = alphabet[next() % alphabet.size()];
                break;
            case 1:
                b.erase(at, 1);
                break;
            case 2:
                b.insert(at, 1, alphabet[next() % alphabet.size()]);
                break;
            default: { // a mark moved somewhere else
                const char32_t mark = alphabet[10 + next() % 4];
                b.erase(at, 1);
                b.insert(next() % (b.size() + 1), 1, mark);
            }
            }
        }
        const std::size_t lcs = PlainLcs(a, b);
        const TextChanges changes = CompareTexts(ToUtf8(a), ToUtf8(b));
        const double expected =
            b.empty() ? 0.0 : 100.0 * static_cast<double>(b.size() - lcs) / static_cast<double>(b.size());
        ASSERT_NEAR(changes.rewriteRate, expected, 1e-9) << "round " << round;
        ASSERT_NEAR(PiecesRewriteRate({ToUtf8(a)}, {ToUtf8(b)}), expected, 1e-9) << "round " << round;
        std::size_t added = 0;
        for (const TextRun& run : changes.added) {
            added += static_cast<std::size_t>(run.length);
        }
        std::size_t removed = 0;
        for (const TextRun& run : changes.removed) {
            removed += static_cast<std::size_t>(run.length);
        }
        ASSERT_EQ(added, b.size() - lcs) << "round " << round;
        ASSERT_EQ(removed, a.size() - lcs) << "round " << round;
    }
}

// Texts too long to keep the whole table are halved until they fit; the figure stays exact.
TEST(ChangesTest, LongTextsKeepTheExactRate) {
    std::u32string a;
    std::uint32_t seed = 7;
    for (int i = 0; i < 9000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        a.push_back(U"春夏秋冬风花雪月。，"[(seed >> 8) % 10]);
    }
    std::u32string b = a;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        b[i] = U'雨';
    }
    std::reverse(b.begin() + 4000, b.begin() + 5000);
    const std::size_t lcs = PlainLcs(a, b);
    const TextChanges changes = CompareTexts(ToUtf8(a), ToUtf8(b));
    EXPECT_NEAR(changes.rewriteRate, 100.0 * static_cast<double>(b.size() - lcs) / static_cast<double>(b.size()), 1e-9);
}

// A file of a batch is scored piece against piece; the runs are places in the joined texts.
TEST(ChangesTest, PiecesAreComparedInPlace) {
    const TextChanges changes = ComparePieces({"甲乙", "\r\n", "丙丁😀"}, {"甲戊", "\r\n", "丁丙😀"});
    EXPECT_NEAR(changes.rewriteRate, 200.0 / 6, 0.01);                  // 甲 \n 丁 😀 common of 6 characters
    EXPECT_EQ(changes.added, (std::vector<TextRun>{{1, 1}, {4, 1}}));   // 戊, 丙
    EXPECT_EQ(changes.removed, (std::vector<TextRun>{{1, 1}, {3, 1}})); // 乙, 丙
    EXPECT_EQ(ComparePieces({}, {}).rewriteRate, 0.0);
    EXPECT_DOUBLE_EQ(PiecesRewriteRate({"甲乙", "\r\n", "丙丁😀"}, {"甲戊", "\r\n", "丁丙😀"}), changes.rewriteRate);
}

TEST(ChangesTest, ScoreText) {
    EXPECT_EQ(RewriteScoreText(CompareTexts("我们希望", "我们盼望")), "改写率 25% · 最长未改 2 字");
}

struct TermsCase {
    const char* name;
    const char* article;
    std::vector<std::string> terms;
    std::vector<std::string> found; // terms that occur, in placeholder order (as the article spells them)
    std::vector<int> counts;
    bool ignoreCase = false;
};

class ProtectTest : public testing::TestWithParam<TermsCase> {};

TEST_P(ProtectTest, ReplacesEveryOccurrenceAndRestoresIt) {
    const TermsCase& c = GetParam();
    const ProtectedArticle p = ProtectTerms(c.article, c.terms, c.ignoreCase);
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
                    TermsCase{"repeated_term_listed_twice", "品牌品牌", {"品牌", "品牌"}, {"品牌"}, {2}},
                    // Leftmost first, then the longest there: overlapping terms cannot both hold.
                    TermsCase{"leftmost_longest_overlap", "ABCD", {"AB", "BCD"}, {"AB"}, {1}},
                    TermsCase{"leftmost_before_longer", "XABCDE", {"ABCDE", "XA"}, {"XA"}, {1}},
                    TermsCase{"longest_at_the_same_place", "ABCD", {"AB", "ABC", "A"}, {"ABC"}, {1}},
                    TermsCase{"case_matters_by_default", "seo和SEO", {"SEO"}, {"SEO"}, {1}},
                    // Without regard to case (full-width letters too), each spelling kept as written.
                    TermsCase{"ignoring_case", "seo和SEO和Ｓｅｏ", {"SEO"}, {"seo", "SEO", "Ｓｅｏ"}, {1, 1, 1}, true}),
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
