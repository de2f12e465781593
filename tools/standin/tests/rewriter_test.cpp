// The rewriting engine: the shipped table, real and growing change, punctuation and line
// breaks kept.

#include "rewriter.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace runse::standin {
namespace {

// Mixes CRLF and LF line breaks, full-width punctuation and curly quotes with many common words,
// so the tests can check both that words are swapped and that punctuation stays put.
const char* const kArticle =
    "我们非常希望通过努力提高产品的质量。因为这个原因，所以大家都认为必须坚持下去！\r\n"
    "随着技术的发展，许多公司开始重视顾客的意见，他们经常举行会议讨论问题，希望找到解决的办法。"
    "其实，成功的关键在于坚持不懈，而且要善于总结经验，不断改进方法。\n"
    "“我们一定会成功的，”他兴高采烈地说，“只要大家一起努力！”\n"
    "最后，我们终于完成了这个重要的任务，顾客也非常满意，价格便宜，质量优秀，速度迅速。";

// Characters that are not words: punctuation, spaces and line breaks, in order.
std::u32string Skeleton(const std::string& text) {
    std::u32string out;
    for (char32_t c : DecodeUtf8(text)) {
        // Keeps everything except Han characters and ASCII letters and digits; isalnum is only
        // called on values below 0x80, where the cast to int is in range.
        if (!IsHan(c) && !(c < 0x80 && std::isalnum(static_cast<int>(c)) != 0)) {
            out += c;
        }
    }
    return out;
}

// Computes the Levenshtein distance over code points, not bytes, using a single row: diagonal
// carries the previous row's value at j-1 before it is overwritten. For "a" against "b" this gives
// min(1+1, 1+1, 0+1) = 1.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    const std::u32string x = DecodeUtf8(a);
    const std::u32string y = DecodeUtf8(b);
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

const SynonymTable& Shipped() {
    // Parsed once on first use and then shared by the tests.
    static const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms());
    return table;
}

TEST(SynonymTableTest, ShippedTableIsCleanAndLarge) {
    std::vector<std::string> problems;
    const SynonymTable table = SynonymTable::Parse(BuiltInSynonyms(), &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_GE(table.PairCount(), 300u);
}

TEST(SynonymTableTest, PairsWorkBothWaysAndBadLinesAreReported) {
    std::vector<std::string> problems;
    // The comment line and the blank line are skipped, and the CRLF ending of the third line is
    // accepted. The fourth to ninth lines are each reported as a problem. The tenth line, with
    // full-width spaces and a tab, still forms a pair, so two pairs result.
    const SynonymTable table = SynonymTable::Parse("# 注释\n\n非常 十分\r\n"
                                                   "只有一个词\n"
                                                   "好 很好\n"
                                                   "good 很好\n"
                                                   "相同 相同\n"
                                                   "十分 非常\n"
                                                   "一 二 三\n"
                                                   "　美丽\t漂亮　\n",
                                                   &problems);
    EXPECT_EQ(table.PairCount(), 2u);
    ASSERT_NE(table.Alternatives(U"非常"), nullptr);
    // A pair is stored in both directions: each word lists the other as its alternative.
    EXPECT_EQ(*table.Alternatives(U"非常"), std::vector<std::u32string>{U"十分"});
    EXPECT_EQ(*table.Alternatives(U"十分"), std::vector<std::u32string>{U"非常"});
    EXPECT_NE(table.Alternatives(U"漂亮"), nullptr);
    EXPECT_EQ(table.Alternatives(U"很好"), nullptr);
    ASSERT_EQ(problems.size(), 6u);
    EXPECT_EQ(problems[0].rfind("line 4:", 0), 0u) << problems[0];
    EXPECT_EQ(problems[5].rfind("line 9:", 0), 0u) << problems[5];
}

TEST(RewriteTest, PunctuationAndLineBreaksStayInPlace) {
    for (int strength = kMinStrength; strength <= kMaxStrength; ++strength) {
        const std::string out = Rewrite(kArticle, strength, Shipped());
        EXPECT_EQ(Skeleton(out), Skeleton(kArticle)) << "strength " << strength << ": " << out;
    }
}

TEST(RewriteTest, ChangeIsRealAndGrowsWithTheStrength) {
    // The distance must grow strictly from one strength to the next, starting above 0; the second
    // Rewrite call checks that the same input gives the same output.
    std::size_t previous = 0;
    for (int strength = kMinStrength; strength <= kMaxStrength; ++strength) {
        const std::string out = Rewrite(kArticle, strength, Shipped());
        const std::size_t distance = EditDistance(kArticle, out);
        EXPECT_GT(distance, previous) << "strength " << strength << ": " << out;
        previous = distance;
        EXPECT_EQ(Rewrite(kArticle, strength, Shipped()), out) << "the same text gives the same result";
    }
    // At the strongest setting most of the table's words are gone.
    EXPECT_GT(previous, 40u);
}

TEST(RewriteTest, ClausesMoveOnlyAtTheHigherStrengths) {
    // A table whose words never occur: only the clause order can change.
    const SynonymTable none = SynonymTable::Parse("鹦鹉 鸚鵡\n");
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += "第" + std::to_string(i) + "句的前半，第" + std::to_string(i) + "句的后半，还有一段。\n";
    }
    // At strength 1 clauses never move, and no word of the table occurs, so the text comes back
    // unchanged.
    EXPECT_EQ(Rewrite(text, 1, none), text);
    const std::string strong = Rewrite(text, 3, none);
    EXPECT_NE(strong, text);
    // Every line keeps its clauses, only their order may differ.
    auto clauses = [](const std::string& t) {
        std::map<std::u32string, int> count;
        std::u32string clause;
        for (char32_t c : DecodeUtf8(t)) {
            if (c == U'，' || c == U'。' || c == U'\n') {
                ++count[clause];
                clause.clear();
            } else {
                clause += c;
            }
        }
        return count;
    };
    EXPECT_EQ(clauses(strong), clauses(text));
}

TEST(RewriteTest, TextWithoutTableWordsOrChineseClausesIsLeftAlone) {
    // The text is ASCII only and has no Chinese clause, so neither the table nor the reordering
    // has anything to act on.
    const std::string text = "Hello, world. 123 abc; x=1\r\n";
    for (int strength = kMinStrength; strength <= kMaxStrength; ++strength) {
        EXPECT_EQ(Rewrite(text, strength, Shipped()), text);
    }
}

TEST(RewriteTest, InvalidBytesComeOutAsReplacementCharacters) {
    // The invalid byte 0xFF comes out as EF BF BD, the UTF-8 form of U+FFFD, and the bytes around
    // it pass through unchanged.
    EXPECT_EQ(Rewrite("a\xff"
                      "b",
                      1, Shipped()),
              "a\xef\xbf\xbd"
              "b");
}

} // namespace
} // namespace runse::standin
