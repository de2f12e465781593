#pragma once

// The three requests of signing in, composed and read as plain functions: the credential check,
// the user-centre page that carries the csrf token, and the member level.

#include "service/cookies.h"

#include <string>
#include <string_view>

namespace runse {

// Lower-case MD5 hex of the password's GBK bytes, as the service stores it.
std::string PasswordDigest(std::string_view password);

// "username=...&password=<digest>&vercode=...&savedate=0". Every value is percent-encoded as
// UTF-8, so "&", "=", "+" or "%" typed into a box cannot change the request.
std::string LoginRequestBody(std::string_view account, std::string_view password, std::string_view captcha);

// "csrfToken=<token>", the token percent-encoded.
std::string MemberLevelBody(std::string_view csrfToken);

// The token of the user-centre page: the text after "basecrsfcode:'" up to the next "'".
std::string CsrfTokenFromPage(std::string_view page);

struct ServiceAnswer {
    bool Succeeded = false; // "code" is exactly 0
    std::string Message;    // "msg", unescaped
};
// Reads a reply whose "code" 0 means success and whose "msg" is shown to the user.
ServiceAnswer ReadServiceAnswer(std::string_view reply);

struct MemberLevel {
    std::string Group;  // "levename", unescaped ("注册会员", "VIP会员", ...)
    std::string Expiry; // "utime", as the service wrote it
    int IsVip = 0;      // 1 exactly when the group is "VIP会员"
};
MemberLevel ReadMemberLevel(std::string_view reply);

struct LoginOutcome {
    enum class Result { Refused, NoToken, SignedIn };
    Result result = Result::Refused;
    std::string Message; // the service's message of a refusal
    std::string CsrfToken;
    MemberLevel Level;
};

// Sends the three requests of signing in with the session jar (which already holds the cookies of
// the captcha the user answered) and reads their replies. Blocking; shows nothing.
LoginOutcome SignIn(std::string_view account, std::string_view password, std::string_view captcha, CookieJar& session);

// Paths of the service, after ServiceBase.
inline constexpr const char* kCaptchaPath = "/zb_users/plugin/tarvo_us/function/yanzhengcode.php";
inline constexpr const char* kVerifyPath = "/zb_users/plugin/tarvo_us/cmd.php?act=verify";
inline constexpr const char* kUserCentrePath = "/Ucenter";
inline constexpr const char* kMemberLevelPath = "/zb_users/plugin/tarvo_us/json/Get.php?type=UpvipHtml";

} // namespace runse

namespace runse {

// The greeting after a login: "【" + group + "】" + account + ",欢迎您回来！" (an ASCII comma).
std::string WelcomeText(std::string_view group, std::string_view account);

} // namespace runse
