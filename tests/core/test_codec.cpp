// GBK <-> UTF-8, UTF-8 checking, character counting and percent-encoding.

#include "service/codec.h"
#include "case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace runse {
namespace {

using test::PrintTo;

const std::string Emoji = "\xF0\x9F\x98\x80"; // U+1F600, beyond the basic plane and outside GBK
const std::string Fffd = "\xEF\xBF\xBD";

struct GbkCase {
    const char* name;
    std::string utf8;
    std::string gbk;
};

class GbkRoundTrip : public testing::TestWithParam<GbkCase> {};

TEST_P(GbkRoundTrip, ConvertsBothWays) {
    const GbkCase& c = GetParam();
    EXPECT_EQ(Utf8ToLocal(c.utf8), c.gbk);
    EXPECT_EQ(LocalToUtf8(c.gbk), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, GbkRoundTrip,
                         testing::Values(GbkCase{"empty", "", ""}, GbkCase{"ascii", "abc 123\r\n", "abc 123\r\n"},
                                         GbkCase{"chinese", "你好，世界", "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7"},
                                         GbkCase{"mixed", "a密码b",
                                                 "a\xC3\xDC\xC2\xEB"
                                                 "b"},
                                         GbkCase{"fullWidthSpace", "\xE3\x80\x80", "\xA1\xA1"},
                                         GbkCase{"rightSingleQuote", "\xE2\x80\x99", "\xA1\xAF"},
                                         GbkCase{"euro", "€", "\x80"}),
                         test::CaseName());

TEST(Utf8ToLocal, WhatGbkCannotHoldBecomesQuestionMark) {
    EXPECT_EQ(Utf8ToLocal(Emoji), "?");
    EXPECT_EQ(Utf8ToLocal("a" + Emoji + "你"), "a?\xC4\xE3");
    EXPECT_EQ(Utf8ToLocal("\xEA\xB0\x80"), "?"); // Hangul 가 (U+AC00) is not in GBK
    // Tag characters (U+E0020 and U+E007F here), which the platform's converter would drop unseen.
    EXPECT_EQ(Utf8ToLocal("\xF3\xA0\x80\xA0~\xF3\xA0\x81\xBF你"), "?~?\xC4\xE3");
    EXPECT_EQ(Utf8ToLocal("\xF3\xA0\x80\xEC~"), "????~"); // cut short: four invalid bytes
    // Invalid UTF-8: every invalid byte is one "?", the conversion goes on after it.
    EXPECT_EQ(Utf8ToLocal("\xFF"
                          "a"),
              "?a");
    EXPECT_EQ(Utf8ToLocal("你\xE4\xBD"), "\xC4\xE3??"); // truncated at the end
}

TEST(LocalToUtf8, InvalidGbkBecomesReplacementCharacter) {
    EXPECT_EQ(LocalToUtf8("a\xFF"
                          "b"),
              "a" + Fffd + "b");
    EXPECT_EQ(LocalToUtf8("\xC4\xE3\xC4"), "你" + Fffd); // lead byte without its trail
}

TEST(GbkCodec, ConcurrentCallsOnSeveralThreadsAgree) {
    // The iconv descriptors are per thread; a shared one would garble interleaved calls.
    const std::string utf8 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) {
            s += "润色文章，测试 abc ";
        }
        return s;
    }();
    const std::string gbk = Utf8ToLocal(utf8);
    ASSERT_EQ(LocalToUtf8(gbk), utf8);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (Utf8ToLocal(utf8) != gbk || LocalToUtf8(gbk) != utf8) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CheckUtf8, EveryInvalidByteBecomesReplacementCharacter) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc 你好" + Emoji, "abc 你好" + Emoji},
        {"a\xFF"
         "b",
         "a" + Fffd + "b"},
        {"a\xE4\xBD"
         "b",
         "a" + Fffd + Fffd + "b"},                       // truncated sequence
        {"\xC0\xAF", Fffd + Fffd},                       // overlong "/"
        {"\xED\xA0\x80", Fffd + Fffd + Fffd},            // UTF-8 of a surrogate
        {"\xF4\x90\x80\x80", Fffd + Fffd + Fffd + Fffd}, // above U+10FFFF
        {"\xA0你", Fffd + "你"},                         // stray continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckUtf8(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(CountChars, CountsUtf16CodeUnits) {
    struct Case {
        std::string text;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"你好\r\n", 4},
        {Emoji, 2},
        {"a" + Emoji + "你", 4},
        {"\xC3\xA9", 1},     // é, two bytes
        {"\xFF", 1},         // an invalid byte reads as one U+FFFD
        {"\xE4\xBD", 2},     // truncated: two invalid bytes
        {"\xED\xA0\x80", 3}, // UTF-8 of a surrogate: three invalid bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountChars(c.text), c.expected) << testing::PrintToString(c.text);
    }
}

TEST(CountChars, LongChineseText) {
    // 2000 consecutive ideographs from U+4E00, as the window counts an article at the limit.
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + 2000; ++c) {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    EXPECT_EQ(CountChars(text), 2000u);
    EXPECT_EQ(CountChars(text + "\r\n" + Emoji), 2004u);
}

struct UrlCase {
    const char* name;
    std::string text;
    bool keepUnreserved;
    bool utf8First;
    std::string expected;
};

class UrlEncodeTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlEncodeTest, EncodesBytes) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(UrlEncode(c.text, c.keepUnreserved, c.utf8First), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlEncodeTest,
    testing::Values(UrlCase{"spaceAndSlash", "a b/c", true, true, "a%20b%2Fc"},
                    UrlCase{"chineseUtf8", "你", true, true, "%E4%BD%A0"},
                    UrlCase{"chineseGbk", "你", true, false, "%C4%E3"}, UrlCase{"empty", "", true, true, ""},
                    UrlCase{"unreservedKept", "-.09AZaz", true, true, "-.09AZaz"},
                    UrlCase{"otherPunctuation", "_~*+&=%'", true, true, "%5F%7E%2A%2B%26%3D%25%27"},
                    UrlCase{"lineBreak", "a\r\nb", true, true, "a%0D%0Ab"},
                    UrlCase{"everythingWithoutKeep", "aZ-.", false, true, "%61%5A%2D%2E"},
                    UrlCase{"controlAndHigh", "\x01\x7F", false, true, "%01%7F"},
                    UrlCase{"emojiAsGbk", "\xF0\x9F\x98\x80", true, false, "%3F"}),
    test::CaseName());

} // namespace
} // namespace runse
