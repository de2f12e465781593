/*
 * Builds the sign-in requests and reads their replies. SignIn chains three requests on one jar:
 * the credential check, then the user-centre page for the csrf token, then the member level posted
 * with that token. The cookies set by the captcha and by the check carry the later requests. It
 * stops early on a refusal or a missing token, and its result tells which.
 */
#include "account/login_request.h"

#include "service/codec.h"
#include "service/digest.h"
#include "service/extract.h"
#include "service/service_base.h"
#include "service/web_request.h"

namespace runse {

namespace {

std::string Encoded(std::string_view value) {
    return UrlEncode(value, true, true);
}

// One request of the signed-in conversation; the reply checked as UTF-8.
std::string Ask(const char* path, int method, std::string_view body, CookieJar& session) {
    return CheckUtf8(WebRequest(ServiceBase() + path, method, body, session));
}

} // namespace

std::string PasswordDigest(std::string_view password) {
    // The digest covers the password's local-encoding bytes, not its UTF-8 bytes, so a non-ASCII
    // password hashes differently from its UTF-8 form.
    return Md5Hex(Utf8ToLocal(password));
}

std::string LoginRequestBody(std::string_view account, std::string_view password, std::string_view captcha) {
    // The digest goes in unencoded, since hex digits need no escaping.
    return "username=" + Encoded(account) + "&password=" + PasswordDigest(password) + "&vercode=" + Encoded(captcha) +
           "&savedate=0";
}

std::string MemberLevelBody(std::string_view csrfToken) {
    return "csrfToken=" + Encoded(csrfToken);
}

std::string CsrfTokenFromPage(std::string_view page) {
    return TakeBetween(page, "basecrsfcode:'", "'");
}

ServiceAnswer ReadServiceAnswer(std::string_view reply) {
    ServiceAnswer answer;
    // Only the exact text "0" succeeds; any other code or a missing field is a refusal.
    answer.Succeeded = JsonField(reply, "code") == "0";
    answer.Message = UnescapeUnicode(JsonField(reply, "msg"));
    return answer;
}

MemberLevel ReadMemberLevel(std::string_view reply) {
    MemberLevel level;
    level.Group = UnescapeUnicode(JsonField(reply, "levename"));
    level.Expiry = JsonField(reply, "utime");
    // An exact comparison, so any other group, empty included, gives 0.
    level.IsVip = level.Group == "VIP会员" ? 1 : 0;
    return level;
}

LoginOutcome SignIn(std::string_view account, std::string_view password, std::string_view captcha, CookieJar& session) {
    LoginOutcome outcome;
    const ServiceAnswer answer =
        ReadServiceAnswer(Ask(kVerifyPath, kPost, LoginRequestBody(account, password, captcha), session));
    // The result stays Refused by default; only the service's message is added.
    if (!answer.Succeeded) {
        outcome.Message = answer.Message;
        return outcome;
    }
    // This is requested only after the check succeeded, so it relies on the cookies that the check
    // set.
    outcome.CsrfToken = CsrfTokenFromPage(Ask(kUserCentrePath, kGet, "", session));
    // An empty token is treated as the page not carrying one.
    if (outcome.CsrfToken.empty()) {
        outcome.result = LoginOutcome::Result::NoToken;
        return outcome;
    }
    // The level reply is not checked for success; SignedIn follows whatever it holds.
    outcome.Level = ReadMemberLevel(Ask(kMemberLevelPath, kPost, MemberLevelBody(outcome.CsrfToken), session));
    outcome.result = LoginOutcome::Result::SignedIn;
    return outcome;
}

} // namespace runse

namespace runse {

std::string WelcomeText(std::string_view group, std::string_view account) {
    // For example, ("VIP会员", "abc") gives "【VIP会员】abc,欢迎您回来！".
    return "【" + std::string(group) + "】" + std::string(account) + ",欢迎您回来！";
}

} // namespace runse
