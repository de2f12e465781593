// Forms, cookies, the JSON replies as the client cuts and decodes them, UTF-8, GBK and MD5.

#include "test_client.h"
#include "text.h"

#include <gtest/gtest.h>

namespace runse::standin {
namespace {

// One form body paired with the map ParseForm must produce for it.
struct FormCase {
    const char* body;
    Form expected;
};

TEST(FormTest, DecodesLikeAFormEncodedBody) {
    // Covers these rules: '+' and %20 both become spaces, and hex is read in either case.
    // Malformed escapes such as "%zz" or a bare "%" stay literal, a name without '=' gets an empty
    // value, and empty pieces are skipped. A repeated name keeps its last value, only the first
    // '=' splits, and names are decoded too.
    const FormCase cases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"Center=%E4%BD%A0%E5%A5%BD%0D%0A", {{"Center", "你好\r\n"}}},
        {"a=x+y%20z", {{"a", "x y z"}}},
        {"a=%e4%bd%a0", {{"a", "你"}}},
        {"a=100%25&b=100%&c=%zz%4", {{"a", "100%"}, {"b", "100%"}, {"c", "%zz%4"}}},
        {"a&b=", {{"a", ""}, {"b", ""}}},
        {"&&a=1&", {{"a", "1"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%61%3D=%26", {{"a=", "&"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseForm(c.body), c.expected) << c.body;
    }
}

TEST(FormTest, QueryIsThePartAfterTheQuestionMark) {
    // Only the part after '?' is parsed and a '#' ends it; a target without '?' gives an empty
    // form, and FormValue answers a missing name with "".
    EXPECT_EQ(ParseQuery("/Get.php?type=UserNav&csrfToken=abc"), (Form{{"type", "UserNav"}, {"csrfToken", "abc"}}));
    EXPECT_EQ(ParseQuery("/Get.php?type=cx#part"), (Form{{"type", "cx"}}));
    EXPECT_TRUE(ParseQuery("/Get.php").empty());
    EXPECT_EQ(FormValue(ParseQuery("/x?a=1"), "missing"), "");
}

TEST(CookieHeaderTest, ReadsNamesAndValues) {
    using Cookies = std::map<std::string, std::string, std::less<>>;
    EXPECT_EQ(ParseCookieHeader("a=1; b=2"), (Cookies{{"a", "1"}, {"b", "2"}}));
    // Spaces around names and values, and empty pieces, are ignored.
    EXPECT_EQ(ParseCookieHeader(" a = 1;b=2 ;"), (Cookies{{"a", "1"}, {"b", "2"}}));
    // Unlike forms, a repeated cookie name keeps its first value.
    EXPECT_EQ(ParseCookieHeader("a=1; a=2"), (Cookies{{"a", "1"}}));
    // Pieces with no '=' or an empty name are dropped.
    EXPECT_EQ(ParseCookieHeader("junk; =x; c=3"), (Cookies{{"c", "3"}}));
}

TEST(JsonStringTest, OrdinaryEscapesOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc 123", R"("abc 123")"},
        {"你好", R"("\u4f60\u597d")"},
        {"😀", R"("\ud83d\ude00")"},
        {"\r\n\t\b\f", R"("\r\n\t\b\f")"},
        {"\"\\/", R"("\"\\\/")"},
        {",:{}%'<>&", R"(",:{}%'<>&")"},
        {"\"}", R"("\"}")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"，", R"("\uff0c")"},
        {"a\xff", R"("a\ufffd")"},
        {"\xe4\xbd", R"("\ufffd\ufffd")"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(JsonString(text), escaped) << text;
    }
}

// Values that the client's cutting trips over: each is still exact JSON.
const char* const kAwkwardValues[] = {
    "逗号,冒号:花括号{}和引号\"，全角逗号",
    "code:1,msg:x",
    "结尾是引号和括号\"}之后还有字",
    "百分号%41和反斜杠\\u4f60",
    "第一行\r\n第二行\n第三行\t制表",
    "超出基本平面的字😀𠀀",
    "'单引号' and a path /a/b",
};

// Each awkward value goes in twice around a number; the strict reader must return exactly the same
// text, and code 0 reads as the text "0".
TEST(JsonReplyTest, EveryValueIsExactJson) {
    for (const char* value : kAwkwardValues) {
        const std::string reply = JsonReply(0).Add("msg", value).Add("cost", 3).Add("html", value).Text();
        const auto object = test::ReadJson(reply);
        ASSERT_TRUE(object.has_value()) << reply;
        EXPECT_EQ(object->at("code"), "0");
        EXPECT_EQ(object->at("msg"), value);
        EXPECT_EQ(object->at("cost"), "3");
        EXPECT_EQ(object->at("html"), value);
    }
}

// The code may be a bare number or a quoted string; the client's cut reads "7" from both, and so
// does the strict reader.
TEST(JsonReplyTest, CodeAsANumberOrAsATextReadsAlikeForTheClient) {
    const std::string number = JsonReply(7).Add("msg", "拒绝").Add("text", "正文").Text();
    EXPECT_EQ(number, R"({"code":7,"msg":"\u62d2\u7edd","text":"\u6b63\u6587"})");
    const std::string text = JsonReply(7, JsonReply::CodeAs::Text).Add("msg", "拒绝").Text();
    EXPECT_EQ(text, R"({"code":"7","msg":"\u62d2\u7edd"})");
    EXPECT_EQ(test::ClientField(number, "code"), "7");
    EXPECT_EQ(test::ClientField(text, "code"), "7");
    EXPECT_EQ(test::Json(text, "code"), "7");
}

TEST(FormTypeTest, OnlyTheFormEncodedTypeCounts) {
    // Matching ignores case, surrounding spaces and parameters after ';', but the type itself must
    // be exactly the form type, neither longer nor shorter.
    const std::pair<const char*, bool> cases[] = {
        {"application/x-www-form-urlencoded", true},
        {"application/x-www-form-urlencoded; charset=UTF-8", true},
        {" Application/X-WWW-Form-URLEncoded ;charset=gbk", true},
        {"", false},
        {"text/plain", false},
        {"application/json", false},
        {"multipart/form-data; boundary=x", false},
        {"application/x-www-form-urlencodedx", false},
        {"application/x-www-form", false},
    };
    for (const auto& [type, form] : cases) {
        EXPECT_EQ(IsFormContentType(type), form) << type;
    }
}

TEST(GzipTest, OneMemberThatInflatesBackToTheBytes) {
    // A NUL among the leading bytes checks that the round trip does not stop at a zero byte; the
    // long run of 'a' must compress below a tenth.
    const std::string bytes = std::string("MZ\0\x01\xff", 5) + std::string(100000, 'a');
    const std::string packed = Gzip(bytes);
    // 18 bytes is the smallest gzip member, a 10-byte header and an 8-byte trailer; 1f 8b is
    // gzip's magic.
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
    EXPECT_LT(packed.size(), bytes.size() / 10);
    EXPECT_EQ(test::Gunzip(packed), bytes);
}

TEST(Utf8Test, ValidityAndLength) {
    EXPECT_TRUE(IsValidUtf8("plain 你好 😀"));
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xe4\xbd"));         // cut short
    EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80")); // beyond U+10FFFF
    // Utf16Length counts UTF-16 code units: "你好\r\n" gives 2 + 2, and "😀a" gives 2 for the emoji
    // plus 1.
    EXPECT_EQ(Utf16Length("你好\r\n"), 4u);
    EXPECT_EQ(Utf16Length("😀a"), 3u);
    // A decode-encode round trip turns the invalid byte into the encoded replacement character
    // while the valid characters survive.
    EXPECT_EQ(EncodeUtf8(DecodeUtf8("a\xff你")), "a\xef\xbf\xbd你");
}

TEST(GbkTest, DigestOfThePasswordsGbkBytes) {
    // Digests worked out independently: printf '密码' | iconv -t GBK | md5sum, and of "".
    EXPECT_EQ(Md5Hex(Utf8ToGbk("密码").value()), "d2293e30f0c964c5f6242486aa8a483c");
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Utf8ToGbk("版本号").value(), "\xb0\xe6\xb1\xbe\xba\xc5");
    EXPECT_EQ(GbkToUtf8("\xb0\xe6\xb1\xbe\xba\xc5").value(), "版本号");
    // A character with no GBK form and an invalid UTF-8 byte both give no value rather than a
    // lossy conversion.
    EXPECT_FALSE(Utf8ToGbk("😀").has_value());
    EXPECT_FALSE(Utf8ToGbk("\xff").has_value());
}

TEST(RandomTokenTest, LettersAndDigitsThatDiffer) {
    const std::string a = RandomToken(32);
    const std::string b = RandomToken(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
    // That two tokens differ is checked by chance, not guaranteed by construction.
    EXPECT_NE(a, b);
}

} // namespace
} // namespace runse::standin
