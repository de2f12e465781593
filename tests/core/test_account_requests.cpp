// The account's requests composed and read as plain functions.

#include "account/account_requests.h"
#include "account/login_request.h"
#include "service/service_base.h"

#include <gtest/gtest.h>

namespace runse {
namespace {

// The password goes out under two keys. Every value is percent-encoded, including the underscore,
// '@', a leading space and each byte of a multi-byte UTF-8 character, so the expected strings
// spell out every byte.
TEST(RegistrationTest, BodyCarriesThePasswordTwiceAndEncodesEveryValue) {
    EXPECT_EQ(RegisterRequestBody("new_user", "pw123456", "a.b-c@example.com", "1234"),
              "username=new%5Fuser&password=pw123456&passwords=pw123456&email=a.b-c%40example.com&vercode=1234");
    EXPECT_EQ(RegisterRequestBody("张三", "p&w=1", "名@例子.中国", " 12"),
              "username=%E5%BC%A0%E4%B8%89&password=p%26w%3D1&passwords=p%26w%3D1"
              "&email=%E5%90%8D%40%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD&vercode=%2012");
}

// One refusal row: the four fields as typed and the message expected, empty when the form may be
// sent.
struct RefusalCase {
    const char* name;
    const char* account;
    const char* password;
    const char* email;
    const char* captcha;
    const char* message;
};

class RegistrationRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The fields are looked at in the order account, password, email, captcha. The "password_empty"
// row fills the captcha and still expects the password's message, so the first empty field wins
// whatever comes after it.
TEST_P(RegistrationRefusalTest, NamesTheFirstEmptyField) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(RegistrationRefusal(c.account, c.password, c.email, c.captcha), c.message);
}

// The last row shows that only emptiness counts: a field of blanks is filled, so no message. The
// lambda names each instantiated case after its row.
INSTANTIATE_TEST_SUITE_P(Cases, RegistrationRefusalTest,
                         testing::Values(RefusalCase{"all_empty", "", "", "", "", "请输入您要注册的账号。"},
                                         RefusalCase{"password_empty", "a", "", "", "1", "请输入您注册账号的密码。"},
                                         RefusalCase{"email_empty", "a", "p", "", "", "请输入您要设定的邮箱地址。"},
                                         RefusalCase{"captcha_empty", "a", "p", "e", "", "请输入验证码信息。"},
                                         RefusalCase{"blanks_count_as_filled", " ", " ", " ", " ", ""}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A reply body and its HTTP status; status 0 stands for a request that got nothing back.
struct WatchCase {
    const char* name;
    const char* reply;
    int status;
    WatchVerdict verdict;
};

class WatchReplyTest : public testing::TestWithParam<WatchCase> {};

TEST_P(WatchReplyTest, Judges) {
    EXPECT_EQ(ReadWatchReply(GetParam().reply, GetParam().status), GetParam().verdict);
}

// Only a code of 0, written as a number or as the string "0", is Valid. "00", a missing code, an
// HTML page and an empty body with status 200 all give Ended. Only an empty body with status 0
// gives NoReply.
INSTANTIATE_TEST_SUITE_P(Cases, WatchReplyTest,
                         testing::Values(WatchCase{"code_0", R"({"code":0,"msg":""})", 200, WatchVerdict::Valid},
                                         WatchCase{"code_0_quoted", R"({"code":"0","msg":""})", 200,
                                                   WatchVerdict::Valid},
                                         WatchCase{"code_1", R"({"code":1,"msg":"\u767b\u5f55\u5df2\u5931\u6548"})",
                                                   200, WatchVerdict::Ended},
                                         WatchCase{"code_00", R"({"code":"00"})", 200, WatchVerdict::Ended},
                                         WatchCase{"no_code", R"({"msg":"x"})", 200, WatchVerdict::Ended},
                                         WatchCase{"html_page", "<html>signed out</html>", 200, WatchVerdict::Ended},
                                         WatchCase{"empty_body_that_arrived", "", 200, WatchVerdict::Ended},
                                         WatchCase{"nothing_arrived", "", 0, WatchVerdict::NoReply}),
                         [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// The service base is overridden so the whole address can be compared. The second token shows '&',
// '=' and '#' percent-encoded, so they stay inside the token's value.
TEST(SessionWatchTest, TokenIsEncodedInTheQuery) {
    OverrideServiceBaseForTesting("http://127.0.0.1:9");
    EXPECT_EQ(SessionWatchAddress("a1B2"),
              "http://127.0.0.1:9/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=a1B2");
    EXPECT_EQ(SessionWatchAddress("a&b=c#"),
              "http://127.0.0.1:9/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=a%26b%3Dc%23");
}

TEST(SignInTest, MessageIsUnescaped) {
    EXPECT_EQ(ReadSignInReply(R"({"code":0,"msg":"\u7b7e\u5230\u6210\u529f"})"), "签到成功");
    EXPECT_EQ(ReadSignInReply(R"({"code":1,"msg":"今天已经签到过了"})"), "今天已经签到过了");
    EXPECT_EQ(ReadSignInReply(""), "");
}

// The group goes between the brackets as given, even when empty, and the name is followed by an
// ASCII comma.
TEST(WelcomeTest, GroupAsTheServiceSentItAndAnAsciiComma) {
    EXPECT_EQ(WelcomeText("VIP会员", "vipdemo"), "【VIP会员】vipdemo,欢迎您回来！");
    EXPECT_EQ(WelcomeText("", "demo"), "【】demo,欢迎您回来！");
}

} // namespace
} // namespace runse
