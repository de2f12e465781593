/*
 * Tests how an article is cut into pieces no longer than a limit in characters, and how it is put
 * back together. The white space at the edges and between pieces is kept apart as gaps, always one
 * more gap than pieces, so rewritten pieces can be joined back between the original gaps. The
 * table rows show where a cut may fall. Two further tests check that rewritten pieces come back in
 * order, and that on long random articles every piece fits and no character is lost.
 */
#include "batch/article_split.h"
#include "service/codec.h"

#include <gtest/gtest.h>

#include <random>

namespace runse {
namespace {

// One split row: the article, the limit in characters, and the pieces and gaps expected.
struct SplitCase {
    const char* name;
    std::string article;
    std::size_t limit;
    std::vector<std::string> pieces;
    std::vector<std::string> gaps;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, PiecesAndGaps) {
    // The layout is compared in full and then joined with the pieces unchanged, so the gaps must
    // hold exactly the bytes left out of the pieces.
    const ArticlePieces layout = SplitArticle(GetParam().article, GetParam().limit);
    EXPECT_EQ(layout.pieces, GetParam().pieces);
    EXPECT_EQ(layout.gaps, GetParam().gaps);
    // Put back unchanged, the pieces give the article byte for byte.
    EXPECT_EQ(JoinArticle(layout, layout.pieces), GetParam().article);
}

using V = std::vector<std::string>;

// CR and LF count as characters: "一二三四\r\n五六七八" at limit 9 needs 4 + 2 + 4 = 10, so it is cut at
// the break. An emoji counts as two: at limit 3 two of them would need 4, so each emoji is a piece
// of its own. A closing quote stays with its sentence, and "3.14" is not a sentence end. A web
// address is never cut, and it ends at a full-width mark. Text that is only white space gives no
// piece, just one gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    testing::Values(SplitCase{"short_article_is_one_piece", "春天来了", 10, V{"春天来了"}, V{"", ""}},
                    SplitCase{"white_space_at_the_edges_stays_with_the_client", "\r\n　　春天来了。\r\n\r\n", 10,
                              V{"春天来了。"}, V{"\r\n　　", "\r\n\r\n"}},
                    SplitCase{"lines_share_a_piece_while_it_fits", "一二三\r\n四五六\r\n七八九十", 10,
                              V{"一二三\r\n四五六", "七八九十"}, V{"", "\r\n", ""}},
                    SplitCase{"blank_lines_inside_a_piece_go_with_it", "一二\r\n\r\n三四", 10, V{"一二\r\n\r\n三四"},
                              V{"", ""}},
                    SplitCase{"line_breaks_count_in_the_limit", "一二三四\r\n五六七八", 9, V{"一二三四", "五六七八"},
                              V{"", "\r\n", ""}},
                    SplitCase{"lone_line_feeds", "一\n二", 2, V{"一", "二"}, V{"", "\n", ""}},
                    SplitCase{"long_line_cut_at_the_last_sentence_end_that_fits", "一二三。四五六。七八九。", 8,
                              V{"一二三。四五六。", "七八九。"}, V{"", "", ""}},
                    SplitCase{"closing_quote_stays_with_its_sentence", "他说：“好。”然后走了。", 7,
                              V{"他说：“好。”", "然后走了。"}, V{"", "", ""}},
                    SplitCase{"ascii_sentences", "ab. cd. 3.14 ef", 7, V{"ab. cd.", "3.14 ef"}, V{"", " ", ""}},
                    SplitCase{"no_sentence_end_cut_at_a_clause", "一二三，四五六，七八九", 5,
                              V{"一二三，", "四五六，", "七八九"}, V{"", "", "", ""}},
                    SplitCase{"no_mark_at_all_cut_at_the_limit", "一二三四五六七", 3, V{"一二三", "四五六", "七"},
                              V{"", "", "", ""}},
                    SplitCase{"no_mark_cut_at_a_space", "ab cd ef gh", 7, V{"ab cd", "ef gh"}, V{"", " ", ""}},
                    SplitCase{"never_inside_a_web_address", "一二三四https://ab.cn/p", 16,
                              V{"一二三四", "https://ab.cn/p"}, V{"", "", ""}},
                    SplitCase{"a_web_address_ends_at_a_full_width_mark", "www.ab.cn，一二三四五六七八九十", 12,
                              V{"www.ab.cn，", "一二三四五六七八九十"}, V{"", "", ""}},
                    SplitCase{"a_pair_of_surrogates_is_never_cut", "😀😀😀", 3, V{"😀", "😀", "😀"}, V{"", "", "", ""}},
                    SplitCase{"sentence_cut_leaves_the_blank_between_to_the_client", "一二三。 　四五六。", 5,
                              V{"一二三。", "四五六。"}, V{"", " 　", ""}},
                    SplitCase{"white_space_only_has_no_piece", "　\r\n \t", 10, V{}, V{"　\r\n \t"}},
                    SplitCase{"empty", "", 10, V{}, V{""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pieces of other lengths go back in place: the leading CRLF, the blank line between and the
// trailing LF stay as they were.
TEST(SplitArticle, RewrittenPiecesComeBackInOrderBetweenTheOriginalGaps) {
    const ArticlePieces layout = SplitArticle("\r\n甲乙丙\r\n\r\n丁戊己\n", 4);
    ASSERT_EQ(layout.pieces, (V{"甲乙丙", "丁戊己"}));
    EXPECT_EQ(JoinArticle(layout, {"A", "BB"}), "\r\nA\r\n\r\nBB\n");
}

// A long article of paragraphs and sentences of every length, some longer than the limit: every
// piece fits, no piece has white space at its edges, and the pieces put back give the article.
TEST(SplitArticle, LongArticlesKeepEveryCharacterAndEveryPieceFits) {
    // The words mix full-width marks, quotes, an emoji and a word with a space, so cuts meet every
    // kind of boundary.
    const std::vector<std::string> words = {"春天", "来了", "，",   "花开", "了", "。",
                                            "我们", "！",   "“好”", "？",   "😀",  "a b"};
    // Fixed seed, so every run builds the same twenty articles.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::string article = round % 2 == 0 ? "　　" : "";
        // At least 7000 characters against a limit of 2000 means at least four pieces, which the
        // check below expects.
        while (CountChars(article) < 7000) {
            const unsigned pick = random() % 40;
            // One pick in forty starts a new indented paragraph and one in forty a bare line feed;
            // the rest add words, so some lines exceed the limit and must be cut inside.
            if (pick == 0) {
                article += "\r\n\r\n　　";
            } else if (pick == 1) {
                article += "\n";
            } else {
                article += words[random() % words.size()];
            }
        }
        const ArticlePieces layout = SplitArticle(article, 2000);
        ASSERT_EQ(layout.gaps.size(), layout.pieces.size() + 1);
        EXPECT_GE(layout.pieces.size(), 4u);
        for (const std::string& piece : layout.pieces) {
            EXPECT_LE(CountChars(piece), 2000u);
            ASSERT_FALSE(piece.empty());
            EXPECT_FALSE(piece.starts_with(" ") || piece.starts_with("\r") || piece.starts_with("\n") ||
                         piece.starts_with("　"));
            EXPECT_FALSE(piece.ends_with(" ") || piece.ends_with("\r") || piece.ends_with("\n") ||
                         piece.ends_with("　"));
        }
        EXPECT_EQ(JoinArticle(layout, layout.pieces), article);
    }
}

} // namespace
} // namespace runse
