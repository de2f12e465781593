// RegexObject: search on creation, replacement afterwards.

#include "service/regex_object.h"
#include "small_stack.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace runse {
namespace {

using test::PrintTo;

struct RegexCase {
    const char* name = "";
    std::string pattern;
    std::string subject;
    std::string replacement;
    bool caseSensitive = false;
    bool multiline = true;
    bool global = true;
    bool quotePlaceholder = false;
    std::string expected;
};

class RegexTest : public testing::TestWithParam<RegexCase> {};

TEST_P(RegexTest, Replaces) {
    const RegexCase& c = GetParam();
    RegexObject regex;
    ASSERT_TRUE(regex.Create(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global, c.quotePlaceholder));
    EXPECT_EQ(regex.Replace(c.replacement), c.expected);
}

RegexCase make(const char* name, std::string pattern, std::string subject, std::string replacement,
               std::string expected) {
    RegexCase c;
    c.name = name;
    c.pattern = std::move(pattern);
    c.subject = std::move(subject);
    c.replacement = std::move(replacement);
    c.expected = std::move(expected);
    return c;
}

RegexCase with(RegexCase c, bool caseSensitive, bool multiline, bool global, bool quotePlaceholder) {
    c.caseSensitive = caseSensitive;
    c.multiline = multiline;
    c.global = global;
    c.quotePlaceholder = quotePlaceholder;
    return c;
}

const char* const LineBreakRun = "\\n\\s*\\r"; // the clean-up of reply values

INSTANTIATE_TEST_SUITE_P(
    Table, RegexTest,
    testing::Values(
        make("blankLineCollapses", LineBreakRun, "a\r\n\r\nb", "", "a\r\nb"),
        make("noLineFeedBeforeCarriageReturn", LineBreakRun, "a\r\nb\rc", "", "a\r\nb\rc"),
        make("lineFeedsOnly", LineBreakRun, "a\n\nb", "", "a\n\nb"),
        make("whiteSpaceRunIsAscii", LineBreakRun, "a\n\xE3\x80\x80\rb", "", "a\n\xE3\x80\x80\rb"),
        make("noMatchLeavesSubject", "xyz", "abc", "-", "abc"), make("globalByDefault", "a", "aaa", "b", "bbb"),
        with(make("firstOnlyWithoutGlobal", "a", "aaa", "b", "baa"), false, true, false, false),
        make("ignoresCaseByDefault", "a", "AaA", "-", "---"),
        with(make("caseSensitive", "a", "AaA", "-", "A-A"), true, true, true, false),
        make("multilineByDefault", "^b", "a\nb", "X", "a\nX"),
        with(make("notMultiline", "^b", "a\nb", "X", "a\nb"), false, false, true, false),
        make("dotTakesWholeCharacter", "^.$", "你", "X", "X"), make("dotStopsAtLineBreak", ".+", "ab\ncd", "X", "X\nX"),
        make("groupsInReplacement", "(\\d+)", "a12b3", "[$1]", "a[12]b[3]"),
        make("chineseInPatternAndSubject", "润色", "文章润色", "改写", "文章改写"),
        make("invalidBytesOutsideMatchesKept", "a",
             "\xFF"
             "a\xFE",
             "b",
             "\xFF"
             "b\xFE"),
        with(make("placeholderIsQuote", "#引号(\\w+)#引号", "x=\"abc\"", "$1", "x=abc"), false, true, true, true),
        make("placeholderLiteralWhenOff", "#引号", "x#引号\"", "Q", "xQ\""),
        // Replacement patterns as JavaScript reads them.
        make("dollarForms", "(b)(c)", "abcd", "[$$|$&|$`|$'|$2$1]", "a[$|bc|a|d|cb]d"),
        make("twoDigitGroupFallsBackToOne", "(b)", "abc", "$10", "ab0c"),
        make("noSuchGroupIsLiteral", "b", "abc", "$1$", "a$1$c"),
        make("unsetGroupIsEmpty", "(x)?b", "abc", "[$1]", "a[]c"),
        make("emptyMatchesBetweenCharacters", "x*", "a你", "-", "-a-你-"),
        // $ is the end of the subject unless multi-line, not also the place before a final line break.
        with(make("dollarOnlyAtTheEnd", "a$", "a\n", "X", "a\n"), false, false, true, false),
        make("dollarBeforeLineBreakWhenMultiline", "a$", "a\n", "X", "X\n"),
        make("alternativeUnicodeEscape", "\\u4f60", "你好", "X", "X好"),
        make("emptyClassMatchesNothing", "a[]", "aa", "X", "aa"),
        make("negatedEmptyClassMatchesAnything", "a[^]", "a\nb", "X", "Xb")),
    test::CaseName());

TEST(RegexObject, InvalidPatternFailsAndReplacesWithNothing) {
    RegexObject regex;
    EXPECT_FALSE(regex.Create("(", "abc"));
    EXPECT_EQ(regex.Replace("x"), "");
    EXPECT_FALSE(regex.Create("a\xFF", "abc")) << "a pattern must be well-formed UTF-8";
    EXPECT_EQ(regex.Replace("x"), "");
}

// A search that would take exponential time, or keep a backtracking point for every character of
// a long subject, stops at the engine's limits and counts as no match; the same pattern on a short
// subject still matches. Both run on a small stack: the engine must not keep its state there.
struct LimitCase {
    const char* name;
    std::string pattern;
    std::string shortSubject; // matches: "X" replaces it
    std::string longSubject;  // hits a limit: comes back unchanged
};

class RegexLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(RegexLimitTest, HitLimitIsNoMatch) {
    const LimitCase& c = GetParam();
    std::string shortResult;
    std::string longResult;
    ASSERT_TRUE(test::RunOnSmallStack([&] {
        RegexObject regex;
        if (regex.Create(c.pattern, c.shortSubject)) {
            shortResult = regex.Replace("X");
        }
        if (regex.Create(c.pattern, c.longSubject)) {
            longResult = regex.Replace("X");
        }
    }));
    EXPECT_EQ(shortResult, "X");
    EXPECT_EQ(longResult.size(), c.longSubject.size());
    EXPECT_TRUE(longResult == c.longSubject);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RegexLimitTest,
    testing::Values(LimitCase{"exponentialBacktracking", "^(a+)+$", "aaaa", std::string(40, 'a') + "b"},
                    LimitCase{"backtrackingPointPerCharacter", "^(?:a|b)*c$", "abc", std::string(200000, 'a') + "c"}),
    test::CaseName());

// The clean-up of reply values on a blank run far longer than any real one: a line feed and
// 100,000 spaces before the carriage return. An engine that recursed per character would
// overflow a 1 MiB stack here.
TEST(RegexObject, LongBlankRunOnASmallStack) {
    const std::string subject = "a\n" + std::string(100000, ' ') + "\rb";
    std::string result = "not run";
    ASSERT_TRUE(test::RunOnSmallStack([&] {
        RegexObject regex;
        result = regex.Create(LineBreakRun, subject) ? regex.Replace("") : "create failed";
    }));
    EXPECT_EQ(result, "ab");
}

TEST(RegexObject, ReplaceBeforeCreateIsEmpty) {
    RegexObject regex;
    EXPECT_EQ(regex.Replace("x"), "");
}

TEST(RegexObject, SecondCreateReplacesTheFirst) {
    RegexObject regex;
    ASSERT_TRUE(regex.Create("a", "aXa"));
    ASSERT_TRUE(regex.Create("b", "bYb"));
    EXPECT_EQ(regex.Replace("-"), "-Y-");
    EXPECT_FALSE(regex.Create("[", "abc"));
    EXPECT_EQ(regex.Replace("-"), ""); // a failed Create drops the earlier subject too
}

} // namespace
} // namespace runse
