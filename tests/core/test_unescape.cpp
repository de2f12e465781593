// UnescapeUnicode: decoding the escaped values of the service's replies.

#include "service/codec.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace runse {
namespace {

using test::PrintTo;

// name labels the generated test; text is the escaped input and expected the decoded UTF-8.
struct UnescapeCase {
    const char* name;
    std::string text;
    std::string expected;
};

class UnescapeTest : public testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, Decodes) {
    const UnescapeCase& c = GetParam();
    EXPECT_EQ(UnescapeUnicode(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, UnescapeTest,
    testing::Values(
        UnescapeCase{"empty", "", ""}, UnescapeCase{"plain", "abc", "abc"},
        UnescapeCase{"jsonUnicode", "\\u4f60\\u597d", "你好"},
        UnescapeCase{"jsonUnicodeUpperHex", "\\u4F60\\u597D", "你好"}, UnescapeCase{"rawChineseStays", "你好", "你好"},
        UnescapeCase{"surrogatePairCombines", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        UnescapeCase{"loneSurrogate", "a\\ud83d", "a\xEF\xBF\xBD"}, UnescapeCase{"percentEscape", "100%25", "100%"},
        UnescapeCase{"percentUnicode", "%u4F60", "你"}, UnescapeCase{"percentUpperUStays", "%U4F60", "%U4F60"},
        UnescapeCase{"lonePercentStays", "50% off %", "50% off %"}, UnescapeCase{"shortPercentStays", "%4", "%4"},
        UnescapeCase{"shortUnicodeStays", "\\u12", "%u12"},
        UnescapeCase{"nonHexPercentStays", "%zz%uZZZZ", "%zz%uZZZZ"}, UnescapeCase{"escapedSlash", "a\\/b", "a/b"},
        UnescapeCase{"singleEscapes", "\\b\\t\\n\\v\\f\\r\\\"\\\\", "\b\t\n\v\f\r\"\\"},
        UnescapeCase{"otherEscapedCharacterIsItself", "\\q\\8\\%", "q8%"},
        UnescapeCase{"hexEscape", "\\x41\\x4a", "AJ"}, UnescapeCase{"octalThreeDigits", "\\101", "A"},
        UnescapeCase{"octalStopsAtNonOctal", "\\08",
                     std::string("\0"
                                 "8",
                                 2)},
        UnescapeCase{"octalHighFirstDigitTakesTwo", "\\1017", "A7"},
        UnescapeCase{"octalFourToSevenTakesTwo", "\\477", "'7"},
        // The literal is decoded before unescape: an escaped percent sign still counts.
        UnescapeCase{"hexEscapeMakesPercent", "\\x25u4f60", "你"},
        // A JSON-escaped backslash in front of u: "\u" is replaced first, so it still decodes.
        UnescapeCase{"escapedBackslashBeforeU", "\\\\u4f60", "你"}),
    test::CaseName());

// Apostrophes, raw CR LF and the line and paragraph separators pass through; a right single quote
// becomes an apostrophe, a leading CR is dropped, and {$} in the input turns into CR LF.
INSTANTIATE_TEST_SUITE_P(
    Protected, UnescapeTest,
    testing::Values(UnescapeCase{"apostrophe", "it's", "it's"},
                    UnescapeCase{"apostropheNextToEscape", "\\u4f60'\\u597d", "你'好"},
                    UnescapeCase{"rightSingleQuoteBecomesApostrophe",
                                 "a\xE2\x80\x99"
                                 "b",
                                 "a'b"},
                    UnescapeCase{"escapedRightSingleQuote", "\\u2019", "'"}, UnescapeCase{"crLf", "a\r\nb", "a\r\nb"},
                    UnescapeCase{"crLfBetweenEscapes", "\\u4f60\r\n\\u597d", "你\r\n好"},
                    UnescapeCase{"escapedCrLf", "a\\r\\nb", "a\r\nb"}, UnescapeCase{"leadingCrDropped", "\rabc", "abc"},
                    UnescapeCase{"leadingCrBeforeCrLf", "\r\r\nabc", "\r\nabc"},
                    UnescapeCase{"markerInInputBecomesCrLf", "a{$}b", "a\r\nb"},
                    // U+2028 and U+2029 are ordinary characters of the literal, raw or
                    // escaped: the message around them is decoded as usual.
                    UnescapeCase{"lineSeparator", "\\u4f60\xE2\x80\xA8\\u597d", "你\xE2\x80\xA8好"},
                    UnescapeCase{"paragraphSeparator", "a\xE2\x80\xA9\\u4f60", "a\xE2\x80\xA9你"},
                    UnescapeCase{"escapedLineSeparator", "\\\xE2\x80\xA8\\u4f60", "\xE2\x80\xA8你"},
                    UnescapeCase{"decodedLineSeparator", "\\u2028\\u2029", "\xE2\x80\xA8\xE2\x80\xA9"}),
    test::CaseName());

// A text that cannot stand inside the literal is read as UTF-16LE bytes instead.
INSTANTIATE_TEST_SUITE_P(Fallback, UnescapeTest,
                         testing::Values(UnescapeCase{"loneLineFeed", "a\nb", "\xE0\xA9\xA1"},       // 61 0A -> U+0A61
                                         UnescapeCase{"loneCarriageReturn", "a\rb", "\xE0\xB5\xA1"}, // 61 0D -> U+0D61
                                         UnescapeCase{"trailingBackslash", "ab\\", "\xE6\x89\xA1"},  // 61 62 -> U+6261
                                         UnescapeCase{"shortHexEscape", "\\x4", "\xE7\xA1\x9C"}),    // 5C 78 -> U+785C
                         test::CaseName());

// The expected text is built by hand rather than by the code under test, so the two do not share a
// mistake.
TEST(UnescapeUnicode, WholeEscapedArticleComesBack) {
    // The service writes every non-ASCII character of the rewritten article as \uXXXX.
    std::string escaped;
    std::string expected;
    for (char32_t c = 0x4E00; c < 0x4E00 + 2000; ++c) {
        char buffer[8];
        // Odd code points get lowercase hex and even ones uppercase, so both spellings appear
        // throughout.
        std::snprintf(buffer, sizeof buffer, c % 2 ? "\\u%04x" : "\\u%04X", static_cast<unsigned>(c));
        escaped += buffer;
        // Every code point from U+4E00 to U+55CF lies between U+0800 and U+FFFF, so three bytes
        // always suffice: U+4E00 gives E4 B8 80.
        expected.push_back(static_cast<char>(0xE0 | (c >> 12)));
        expected.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        expected.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        // The first multiple of 100 in the range is 20000 (U+4E20) and the last 21900, so 20
        // escaped line breaks are mixed in.
        if (c % 100 == 0) {
            escaped += "\\r\\n";
            expected += "\r\n";
        }
    }
    EXPECT_EQ(UnescapeUnicode(escaped), expected);
}

} // namespace
} // namespace runse
