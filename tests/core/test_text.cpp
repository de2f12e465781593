// Text primitives over UTF-8: 1-based byte positions, scans by whole characters.

#include "service/text.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runse {
namespace {

using test::PrintTo;

// 你 = E4 BD A0, 好 = E5 A5 BD. A stray continuation byte (A0 or BD alone) is a character of
// its own, so it can be found; the same byte inside 你 or 好 never can.
const std::string Ni = "\xE4\xBD\xA0";
// Its last byte, BD, is also the middle byte of 你, which the boundary cases below rely on.
const std::string Hao = "\xE5\xA5\xBD";
const std::string Ideo = "\xE3\x80\x80"; // U+3000, the full-width space

// start is a 1-based byte position, values below 1 meaning the beginning; expected is the 1-based
// byte position of the match, or -1.
struct SearchCase {
    const char* name;
    std::string text;
    std::string sought;
    int start;
    bool ignoreCase;
    int expected;
};

class SearchTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, FindsFirstOccurrenceOnCharacterBoundary) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(Search(c.text, c.sought, c.start, c.ignoreCase), c.expected);
}

// With 你好你好 the two 好 start at bytes 4 and 10, so a search from byte 5 gives 10. A match exactly
// at start is found. An empty sought string gives 1 for any start inside the text, even 3, but -1
// once start passes the end or the text is empty. A lead byte E4 followed by a plain a is stepped
// over as one byte, so a is found at 2. Folding covers A-Z only.
INSTANTIATE_TEST_SUITE_P(Table, SearchTest,
                         testing::Values(SearchCase{"first", "abcabc", "c", 1, false, 3},
                                         SearchCase{"fromStart", "abcabc", "c", 4, false, 6},
                                         SearchCase{"startAtMatch", "abcabc", "c", 6, false, 6},
                                         SearchCase{"startZeroIsBeginning", "abcabc", "a", 0, false, 1},
                                         SearchCase{"startNegativeIsBeginning", "abcabc", "a", -5, false, 1},
                                         SearchCase{"startPastEnd", "abc", "c", 4, false, -1},
                                         SearchCase{"missing", "abc", "d", 1, false, -1},
                                         SearchCase{"soughtLongerThanText", "ab", "abc", 1, false, -1},
                                         SearchCase{"caseMatters", "aBc", "b", 1, false, -1},
                                         SearchCase{"ignoreCaseAscii", "aBc", "b", 1, true, 2},
                                         SearchCase{"ignoreCaseSoughtUpper", "xabc", "ABC", 1, true, 2},
                                         // É (C3 89) and é (C3 A9): only A-Z fold.
                                         SearchCase{"ignoreCaseFoldsAsciiOnly", "\xC3\x89", "\xC3\xA9", 1, true, -1},
                                         SearchCase{"chineseBytePositions", Ni + Hao + Ni + Hao, Hao, 5, false, 10},
                                         SearchCase{"continuationByteInsideCharacter", Ni + Hao, "\xA0", 1, false, -1},
                                         SearchCase{"twoTrailBytesInsideCharacter", Ni, "\xBD\xA0", 1, false, -1},
                                         SearchCase{"strayContinuationByteIsACharacter",
                                                    "a\xA0"
                                                    "b",
                                                    "\xA0", 1, false, 2},
                                         SearchCase{"strayAfterCharacterSkipsTheInnerByte", Ni + "\xA0", "\xA0", 1,
                                                    false, 4},
                                         SearchCase{"ignoreCaseInsideCharacter", Ni + "A",
                                                    "\xA0"
                                                    "a",
                                                    1, true, -1},
                                         SearchCase{"ignoreCaseStrayByte",
                                                    Ni + "\xA0"
                                                         "A",
                                                    "\xA0"
                                                    "a",
                                                    1, true, 4},
                                         SearchCase{"truncatedLeadStepsAsOneByte",
                                                    "\xE4"
                                                    "a",
                                                    "a", 1, false, 2},
                                         SearchCase{"emptySoughtGivesOne", "abc", "", 1, false, 1},
                                         SearchCase{"emptySoughtFromInsideGivesOne", "abc", "", 3, false, 1},
                                         SearchCase{"emptySoughtNothingLeft", "abc", "", 4, false, -1},
                                         SearchCase{"emptySoughtEmptyText", "", "", 1, false, -1}),
                         test::CaseName());

// Unlike Search, an empty sought string gives -1 here. Overlaps count: in aaa the last aa starts
// at 2. In the last case 你 fills bytes 1-3, the strays sit at 4 and 6, and 6 is returned.
TEST(ReverseSearch, FindsLastOccurrenceOnCharacterBoundary) {
    struct Case {
        std::string text, sought;
        int expected;
    };
    const std::vector<Case> cases = {
        {"abcabc", "bc", 5},
        {"aaa", "aa", 2}, // overlapping occurrences count
        {"abc", "d", -1},
        {"abc", "", -1},
        {"", "a", -1},
        {Ni + Hao, Hao, 4},
        {Ni + Hao, "\xBD", -1},    // the last byte of 好 is not a character
        {"a\xA0" + Ni, "\xA0", 2}, // the stray one counts, the one inside 你 does not
        {Ni + "\xA0"
              "b\xA0",
         "\xA0", 6}, // last of two strays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReverseSearch(c.text, c.sought), c.expected) << testing::PrintToString(c.text);
    }
}

// After each replacement the scan resumes past the matched text, so aaa with aa gives ba and the
// inserted replacement is not searched again; an empty sought string leaves the text as it is.
TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        std::string text, sought, replacement;
        bool ignoreCase;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"aaaa", "aa", "b", false, "bb"},            // no overlap
        {"aaa", "aa", "b", false, "ba"},             // left to right
        {"aa", "a", "aa", false, "aaaa"},            // the replacement is not scanned again
        {"a-b-c", "-", "", false, "abc"},            // left out replacement deletes
        {"AbaB", "ab", "x", true, "xx"},             // ignore case
        {"AbaBab", "ab", "x", false, "AbaBx"},       // case matters
        {"abc", "", "x", false, "abc"},              // empty sought changes nothing
        {"abc", "d", "x", false, "abc"},             //
        {Ni + "\xA0", "\xA0", "?", false, Ni + "?"}, // only the stray byte
        {"a\r\nb\r\n", "\r\n", "{$}", false, "a{$}b{$}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.sought, c.replacement, c.ignoreCase), c.expected)
            << testing::PrintToString(c.text) << " / " << testing::PrintToString(c.sought);
    }
}

// An empty piece after the last separator is dropped while every other empty piece is kept: a,
// gives one piece, a,, gives a and an empty piece, and a lone comma gives one empty piece. Empty
// text gives no pieces; an empty separator gives the whole text. Separators are matched on
// character boundaries only.
TEST(Split, PiecesBetweenSeparators) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text, separator;
        Pieces expected;
    };
    const std::vector<Case> cases = {
        {"", ",", Pieces{}},
        {"abc", ",", Pieces{"abc"}},
        {"a,b", ",", Pieces{"a", "b"}},
        {"a,,b", ",", Pieces{"a", "", "b"}},
        {",a", ",", Pieces{"", "a"}},
        {"a,", ",", Pieces{"a"}},
        {"a,,", ",", Pieces{"a", ""}},
        {",", ",", Pieces{""}},
        {"a; b; c", "; ", Pieces{"a", "b", "c"}},
        {"a\r\nb", "\r\n", Pieces{"a", "b"}},
        {"abc", "", Pieces{"abc"}},
        {Ni + Hao, "\xBD", Pieces{Ni + Hao}}, // BD ends 好 and is inside 你: never a separator
        {Ni + "\xBD" + Hao, "\xBD", Pieces{Ni, Hao}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.text, c.separator), c.expected) << testing::PrintToString(c.text);
    }
}

// Trim takes ASCII spaces and U+3000 from both ends only; RemoveSpaces takes them everywhere. Both
// match whole characters, so U+4000, which shares two bytes with U+3000, stays.
TEST(Spaces, TrimAndRemoveTakeAsciiAndFullWidthSpaces) {
    struct Case {
        std::string text, trimmed, removed;
    };
    // U+4000 is E4 80 80: it shares two bytes with U+3000 and must survive both.
    const std::string u4000 = "\xE4\x80\x80";
    const std::vector<Case> cases = {
        {"", "", ""},
        {"  a b  ", "a b", "ab"},
        {Ideo + " a" + Ideo + "b " + Ideo, "a" + Ideo + "b", "ab"},
        {Ideo + Ideo, "", ""},
        {"\ta\r\n", "\ta\r\n", "\ta\r\n"}, // tab, CR and LF are not spaces
        {u4000 + " " + u4000, u4000 + " " + u4000, u4000 + u4000},
        {" \xA1\xA1 ", "\xA1\xA1", "\xA1\xA1"}, // the GBK full-width space is not UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Trim(c.text), c.trimmed) << testing::PrintToString(c.text);
        EXPECT_EQ(RemoveSpaces(c.text), c.removed) << testing::PrintToString(c.text);
    }
}

// Left and Right count bytes, give the whole text past its length and nothing for zero or a
// negative count. Middle takes a 1-based start and a length: Middle(t, 2, 2) is bytes 2 and 3, the
// b and the first byte of 你, so a cut can split a character. A start of 0 or past the end gives an
// empty string.
TEST(ByteCuts, LeftRightMiddleCountBytes) {
    const std::string t = "ab" + Ni; // 5 bytes
    EXPECT_EQ(Left(t, 2), "ab");
    EXPECT_EQ(Left(t, 9), t);
    EXPECT_EQ(Left(t, 0), "");
    EXPECT_EQ(Left(t, -1), "");
    EXPECT_EQ(Right(t, 3), Ni);
    EXPECT_EQ(Right(t, 9), t);
    EXPECT_EQ(Right(t, 0), "");
    EXPECT_EQ(Right(t, -2), "");
    EXPECT_EQ(Middle(t, 2, 2), "b\xE4");
    EXPECT_EQ(Middle(t, 3, 99), Ni);
    EXPECT_EQ(Middle(t, 5, 1), "\xA0");
    EXPECT_EQ(Middle(t, 6, 1), "");
    EXPECT_EQ(Middle(t, 0, 1), "");
    EXPECT_EQ(Middle(t, 1, 0), "");
    EXPECT_EQ(Middle("", 1, 1), "");
}

TEST(BytesToText, StopsAtFirstZeroByte) {
    // The explicit length 5 keeps the zero and the bytes after it in the string; built from the
    // literal alone it would end at the zero and prove nothing.
    EXPECT_EQ(BytesToText(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(BytesToText(std::string("\0a", 2)), "");
    EXPECT_EQ(BytesToText("abc"), "abc");
    EXPECT_EQ(BytesToText(""), "");
}

} // namespace
} // namespace runse
