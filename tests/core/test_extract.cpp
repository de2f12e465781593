// Cutting values out of replies: TakeBetween and JsonField.

#include "service/extract.h"
#include "service/regex_object.h"
#include "small_stack.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace runse {
namespace {

using test::PrintTo;

// One row of the TakeBetween table. name only labels the row, the next five fields go to
// TakeBetween in order, and expected is the cut it must return.
struct TakeCase {
    const char* name;
    std::string text;
    std::string startMarker;
    std::string endMarker;
    // Every row but fromPosition passes 1. There, 2 on "[1][2]" starts the search past the first
    // '[', so the cut is "2", not "1".
    int from;
    bool ignoreCase;
    std::string expected;
};

class TakeBetweenTest : public testing::TestWithParam<TakeCase> {};

TEST_P(TakeBetweenTest, CutsBetweenMarkers) {
    const TakeCase& c = GetParam();
    // The two angle-bracket rows differ only in ignoreCase. With it, "<b>" finds "<B>" and "</B>"
    // finds "</b>". Without it the start marker is not found, and the result is "".
    EXPECT_EQ(TakeBetween(c.text, c.startMarker, c.endMarker, c.from, c.ignoreCase), c.expected);
}

// The end marker is looked for only after the start marker. A missing marker, an empty end marker
// or markers side by side give "", and an empty start marker cuts from the beginning. In markers,
// "#引号" matches a double quote. In rewriteReply the cut stops at the first quote and brace even
// though a backslash escapes that quote.
INSTANTIATE_TEST_SUITE_P(Table, TakeBetweenTest,
                         testing::Values(TakeCase{"between", "a[xy]b", "[", "]", 1, false, "xy"},
                                         TakeCase{"firstStartFirstEndAfterIt", "]a[x]y]", "[", "]", 1, false, "x"},
                                         TakeCase{"noEndMarker", "a[xy", "[", "]", 1, false, ""},
                                         TakeCase{"endOnlyBeforeStart", "]a[xy", "[", "]", 1, false, ""},
                                         TakeCase{"noStartMarker", "axy]", "[", "]", 1, false, ""},
                                         TakeCase{"adjacentMarkers", "a[]b", "[", "]", 1, false, ""},
                                         TakeCase{"emptyStartMarker", "abc]d", "", "]", 1, false, "abc"},
                                         TakeCase{"emptyEndMarker", "a[bc", "[", "", 1, false, ""},
                                         TakeCase{"emptyText", "", "", "]", 1, false, ""},
                                         TakeCase{"fromPosition", "[1][2]", "[", "]", 2, false, "2"},
                                         TakeCase{"ignoreCase", "<B>x</b>", "<b>", "</B>", 1, true, "x"},
                                         TakeCase{"caseMatters", "<B>x</b>", "<b>", "</B>", 1, false, ""},
                                         TakeCase{"quotePlaceholder", "{\"code\":0,\"html\":\"abc\"}",
                                                  "#引号html#引号:#引号", "#引号}", 1, false, "abc"},
                                         TakeCase{"rewriteReply", "{\"code\":0,\"html\":\"\\u4f60\\\"}x\"}",
                                                  "\"html\":\"", "\"}", 1, false, "\\u4f60\\"},
                                         TakeCase{"chineseMarkers", "版本号：【2.4】下载地址：【http://x】",
                                                  "下载地址：【", "】", 1, false, "http://x"},
                                         // 你 = E4 BD A0; a stray BD is a character of its own. A byte search would
                                         // start at the BD inside 你 and return A0 BD 'a'.
                                         TakeCase{"markerNeverInsideCharacter",
                                                  "\xE4\xBD\xA0\xBD"
                                                  "a\xBD"
                                                  "b",
                                                  "\xBD", "\xBD", 1, false, "a"}),
                         test::CaseName());

struct FieldCase {
    const char* name;
    std::string reply;
    std::string key;
    std::string expected;
};

class JsonFieldTest : public testing::TestWithParam<FieldCase> {};

// The line-ending rows fix an order: one CR LF is dropped from each end first, and the line-break
// runs are deleted after. In the other order, "\r\n\r\nhi\r\n\r\n" would lose its "\n\r" runs to
// become "\r\nhi\r\n" and then its ends to become "hi". In "a\r\n\r\nb" the run "\n\r" goes,
// leaving "a\r\nb".
TEST_P(JsonFieldTest, ReadsRawValue) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(JsonField(c.reply, c.key), c.expected);
}

// Values are read raw. Quotes are dropped, a blank after the colon stays, escapes stay, and the
// value ends at the first comma or closing brace. A '{' must come before a '}'. The key is not
// matched as a whole name: "code" is also found in "errcode" and in a string value, and the later
// occurrence in the reply is the one read.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonFieldTest,
    testing::Values(
        FieldCase{"numberZero", "{\"code\":0,\"msg\":\"ok\"}", "code", "0"},
        FieldCase{"stringZero", "{\"code\":\"0\",\"msg\":\"ok\"}", "code", "0"},
        FieldCase{"spaceAfterColon", "{\"code\": 0}", "code", " 0"},
        FieldCase{"lastMember", "{\"code\":0,\"msg\":\"ok\"}", "msg", "ok"},
        FieldCase{"noBrace", "\"code\":0", "code", ""}, FieldCase{"onlyOpeningBrace", "{\"code\":0", "code", ""},
        FieldCase{"closingBeforeOpening", "}\"code\":0{", "code", ""},
        FieldCase{"keyMissing", "{\"msg\":\"ok\"}", "code", ""}, FieldCase{"emptyValue", "{\"msg\":\"\"}", "msg", ""},
        FieldCase{"commaInMessage", "{\"code\":1,\"msg\":\"a,b\"}", "msg", "a"},
        FieldCase{"errcodeAfterCode", "{\"code\":0,\"errcode\":5}", "code", "5"},
        FieldCase{"errcodeBeforeCode", "{\"errcode\":5,\"code\":0}", "code", "0"},
        FieldCase{"keyInsideEarlierValue", "{\"code\":0,\"msg\":\"code:9\"}", "code", "9"},
        FieldCase{"nestedObject", "{\"code\":0,\"data\":{\"level\":\"VIP\"}}", "level", "VIP"},
        FieldCase{"textOutsideBraces", "x:1{\"code\":0}y:2", "x", ""},
        FieldCase{"colonInValue", "{\"url\":\"http://a.b/c\"}", "url", "http://a.b/c"},
        FieldCase{"escapesStay", "{\"msg\":\"\\u4f60\\/x\"}", "msg", "\\u4f60\\/x"},
        FieldCase{"leadingAndTrailingCrLfDropped", "{\"msg\":\"\r\nhello\r\n\"}", "msg", "hello"},
        FieldCase{"onlyOneCrLfDroppedEachSide", "{\"msg\":\"\r\n\r\nhi\r\n\r\n\"}", "msg", "\r\nhi\r\n"},
        FieldCase{"lineFeedWhiteSpaceCarriageReturnRemoved", "{\"msg\":\"a\n \t\rb\"}", "msg", "ab"},
        FieldCase{"blankLineCollapses", "{\"msg\":\"a\r\n\r\nb\"}", "msg", "a\r\nb"},
        FieldCase{"lineFeedsAloneStay", "{\"msg\":\"a\n\nb\"}", "msg", "a\n\nb"},
        FieldCase{"chineseValue", "{\"levename\":\"VIP会员\",\"utime\":\"2025-01-01\"}", "levename", "VIP会员"}),
    test::CaseName());

// The one-pass clean-up against the regular expression it stands for, on the blank runs that
// make the difference: several line feeds and carriage returns in one run, runs cut by other text.
struct RunCase {
    const char* name;
    std::string text;
    std::string expected;
};

class DeleteLineBreakRunsTest : public testing::TestWithParam<RunCase> {};

// DeleteLineBreakRuns must give the expected text. Where PCRE2 is built in, replacing every match
// of \n\s*\r with nothing must give the same text, so each row holds for both.
TEST_P(DeleteLineBreakRunsTest, DeletesWhatTheRegularExpressionMatches) {
    const RunCase& c = GetParam();
    EXPECT_EQ(DeleteLineBreakRuns(c.text), c.expected);
#ifdef RUNSE_HAVE_PCRE2
    RegexObject regex;
    // Create binds the pattern to this row's text, so Replace works on c.text. The ASSERT stops
    // the row if Create fails.
    ASSERT_TRUE(regex.Create("\\n\\s*\\r", c.text));
    EXPECT_EQ(regex.Replace(""), c.expected);
#endif // the Windows build made here has no PCRE2 to compare with
}

// \s* is greedy and also takes line feeds and returns. One match therefore runs from the first
// line feed to the last return of an unbroken blank run: in "a \t\n\n \r\n\r \nb" it removes "\n\n
// \r\n\r" and leaves "a \t \nb". A non-blank character ends a run, and the full-width space counts
// as one.
INSTANTIATE_TEST_SUITE_P(Table, DeleteLineBreakRunsTest,
                         testing::Values(RunCase{"noLineFeed", "a\r\rb", "a\r\rb"},
                                         RunCase{"crLfKept", "a\r\nb", "a\r\nb"},
                                         RunCase{"fromFirstLineFeedToLastReturn", "a \t\n\n \r\n\r \nb", "a \t \nb"},
                                         RunCase{"returnBeforeLineFeedStays", "a\r \n b", "a\r \n b"},
                                         RunCase{"otherTextEndsTheRun", "\n x\r\n\ry", "\n x\ry"},
                                         RunCase{"verticalTabAndFormFeedAreBlank", "\n\v\f\r", ""},
                                         RunCase{"fullWidthSpaceIsNotBlank", "\n\xE3\x80\x80\r", "\n\xE3\x80\x80\r"},
                                         RunCase{"runAtBothEnds", "\n\r-\n\r", "-"}),
                         test::CaseName());

// Values far longer than any the service writes, built to make a regular-expression engine
// recurse per character (a 1 MiB stack is what a Windows thread has) or retry from every line
// feed. Each must come back right, on the small stack.
struct HostileCase {
    const char* name;
    std::string value;
    std::string expected;
};

class JsonFieldHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(JsonFieldHostileTest, ReadsLongBlankRunsOnASmallStack) {
    const HostileCase& c = GetParam();
    // The value becomes the msg string of a small reply, so JsonField's clean-up runs over the
    // whole long value.
    const std::string reply = "{\"code\":0,\"msg\":\"" + c.value + "\"}";
    std::string msg = "not run";
    ASSERT_TRUE(test::RunOnSmallStack([&] { msg = JsonField(reply, "msg"); }));
    // Sizes are compared first and the texts only through ==, so a failure prints two lengths, not
    // two megabyte-long strings.
    EXPECT_EQ(msg.size(), c.expected.size());
    EXPECT_TRUE(msg == c.expected);
}

// The first and third values hold no return, and in the last the "x" breaks the run before the
// only return, so these come back unchanged. Only lineFeedSpacesReturn loses its run, giving "ab".
INSTANTIATE_TEST_SUITE_P(
    Table, JsonFieldHostileTest,
    testing::Values(HostileCase{"lineFeedThenSpaces", "a\n" + std::string(30000, ' '), "a\n" + std::string(30000, ' ')},
                    HostileCase{"lineFeedSpacesReturn", "a\n" + std::string(1000000, ' ') + "\rb", "ab"},
                    HostileCase{"manyLineFeeds", std::string(1000000, '\n'), std::string(1000000, '\n')},
                    HostileCase{"manyLineFeedsThenReturnAfterText", std::string(1000000, '\n') + "x\r",
                                std::string(1000000, '\n') + "x\r"}),
    test::CaseName());

} // namespace
} // namespace runse
