/*
 * Checks the sign-in helpers that need no network: the password digest, the two form bodies, the
 * cut of the CSRF token from the user-centre page, and the readers of the service's JSON answers.
 * Each case calls its function directly on fixed input and compares the result.
 */
#include "account/login_request.h"
#include "case_name.h"

#include <gtest/gtest.h>

namespace runse {
namespace {

using test::PrintTo;

// The password is turned into GBK bytes before hashing, so the expected value for a Chinese
// password rests on the GBK codes noted beside it.
TEST(LoginRequestTest, DigestIsOverTheGbkBytesInLowerCaseHex) {
    EXPECT_EQ(PasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(PasswordDigest("abc123"), "e9a5b934db6905019371cfe0d9a9ede8");
    EXPECT_EQ(PasswordDigest("密码"), "d2f0a637706a4ff67f6a21ed070aa25c"); // GBK C3 DC C2 EB
}

// Each value is percent-encoded and a space becomes %20, not a plus; an empty password still sends
// a full 32-digit digest.
TEST(LoginRequestTest, BodyEncodesEveryTypedValue) {
    EXPECT_EQ(LoginRequestBody("demo", "abc123", "1234"),
              "username=demo&password=e9a5b934db6905019371cfe0d9a9ede8&vercode=1234&savedate=0");
    // Characters that would otherwise add or split fields stay inside their own value.
    EXPECT_EQ(LoginRequestBody("a&b=c+d%", "", " 12"),
              "username=a%26b%3Dc%2Bd%25&password=d47674ac2c7e54972b55dccb0338e717&vercode=%2012&savedate=0");
    // Unlike the digest, the user name is encoded from its UTF-8 bytes: 张 is E5 BC A0.
    EXPECT_EQ(LoginRequestBody("张三", "", ""),
              "username=%E5%BC%A0%E4%B8%89&password=d47674ac2c7e54972b55dccb0338e717&vercode=&savedate=0");
    EXPECT_EQ(MemberLevelBody("Ab9_x"), "csrfToken=Ab9%5Fx");
}

// The token is the text between basecrsfcode:' and the next quote; a page without the marker, or
// without the closing quote, gives an empty token.
TEST(LoginRequestTest, TokenIsCutFromTheUserCentrePage) {
    EXPECT_EQ(CsrfTokenFromPage("<script>var basecrsfcode:'T0k3n',x=1;</script>"), "T0k3n");
    EXPECT_EQ(CsrfTokenFromPage("<html>signed out</html>"), "");
    EXPECT_EQ(CsrfTokenFromPage("basecrsfcode:'unterminated"), "");
    EXPECT_EQ(CsrfTokenFromPage(""), "");
}

struct AnswerCase {
    const char* name;
    const char* reply;
    bool succeeded;
    const char* message;
};

class ServiceAnswerTest : public testing::TestWithParam<AnswerCase> {};

TEST_P(ServiceAnswerTest, CodeZeroAndTheUnescapedMessage) {
    const ServiceAnswer answer = ReadServiceAnswer(GetParam().reply);
    EXPECT_EQ(answer.Succeeded, GetParam().succeeded);
    EXPECT_EQ(answer.Message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAnswerTest,
    testing::Values(AnswerCase{"number_zero", R"({"code":0,"msg":"ok"})", true, "ok"},
                    AnswerCase{"string_zero", R"({"code":"0","msg":"\u767b\u5f55\u6210\u529f"})", true, "登录成功"},
                    AnswerCase{"refusal", R"({"code":1,"msg":"\u9a8c\u8bc1\u7801\u9519\u8bef"})", false, "验证码错误"},
                    AnswerCase{"space_before_zero", R"({"code": 0,"msg":""})", false, ""},
                    AnswerCase{"no_reply", "", false, ""}),
    test::CaseName());

struct LevelCase {
    const char* name;
    const char* reply;
    const char* group;
    const char* expiry;
    int isVip;
};

class MemberLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(MemberLevelTest, GroupExpiryAndVipFlag) {
    const MemberLevel level = ReadMemberLevel(GetParam().reply);
    EXPECT_EQ(level.Group, GetParam().group);
    EXPECT_EQ(level.Expiry, GetParam().expiry);
    EXPECT_EQ(level.IsVip, GetParam().isVip);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberLevelTest,
    testing::Values(
        LevelCase{"vip", R"({"code":0,"levename":"VIP\u4f1a\u5458","utime":"2027-12-31"})", "VIP会员", "2027-12-31", 1},
        LevelCase{"ordinary", R"({"code":0,"levename":"\u6ce8\u518c\u4f1a\u5458","utime":""})", "注册会员", "", 0},
        LevelCase{"other_group", R"({"levename":"vip\u4f1a\u5458"})", "vip会员", "", 0},
        LevelCase{"expiry_keeps_its_escapes", R"({"levename":"x","utime":"2027\u5e74"})", "x", "2027\\u5e74", 0},
        LevelCase{"failed_request", "", "", "", 0}),
    test::CaseName());

} // namespace
} // namespace runse
