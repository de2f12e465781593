/*
 * Builds and sends the account's requests other than signing in, and turns their replies into
 * plain results. Each sender goes through WebRequest to ServiceBase with a jar the caller owns,
 * checks the reply as UTF-8 and reads it by field. Registration reuses ReadServiceAnswer from the
 * sign-in requests. The session watch keeps its reading apart from its sending, so ReadWatchReply
 * can be given a reply and status directly. RegistrationRefusal is a check the window runs before
 * anything is sent.
 */
#include "account/account_requests.h"

#include "account/login_request.h"
#include "service/codec.h"
#include "service/extract.h"
#include "service/service_base.h"
#include "service/web_request.h"

namespace runse {

namespace {

std::string Encoded(std::string_view value) {
    return UrlEncode(value, true, true);
}

} // namespace

std::string FetchCaptchaBytes(CookieJar& jar) {
    return WebRequest(ServiceBase() + kCaptchaPath, kGet, "", jar);
}

std::string RegisterRequestBody(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha) {
    // The values are encoded, so the "&" and "=" separators come only from this string; the same
    // encoded password fills both "password" and "passwords".
    return "username=" + Encoded(account) + "&password=" + Encoded(password) + "&passwords=" + Encoded(password) +
           "&email=" + Encoded(email) + "&vercode=" + Encoded(captcha);
}

RegisterAnswer SendRegistration(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha, CookieJar& registerCookies) {
    const std::string reply = CheckUtf8(WebRequest(
        ServiceBase() + kRegisterPath, kPost, RegisterRequestBody(account, password, email, captcha), registerCookies));
    const ServiceAnswer answer = ReadServiceAnswer(reply);
    return {answer.Succeeded, answer.Message};
}

std::string SessionWatchAddress(std::string_view csrfToken) {
    return ServiceBase() + kSessionWatchPath + Encoded(csrfToken);
}

WatchVerdict ReadWatchReply(std::string_view reply, int status) {
    // The status decides first, so a lost request never ends the session, whatever text came with
    // it.
    if (status == 0) {
        return WatchVerdict::NoReply;
    }
    // Only the exact text "0" counts as valid; any other code or a missing field ends the session.
    return JsonField(reply, "code") == "0" ? WatchVerdict::Valid : WatchVerdict::Ended;
}

WatchVerdict PollSession(std::string_view csrfToken, CookieJar& session) {
    // Starts at 0, so a request that never sets the status reads as NoReply.
    int status = 0;
    WebRequestOptions options;
    options.method = kGet;
    options.cookies = &session;
    options.status = &status;
    const std::string reply = CheckUtf8(WebRequest(SessionWatchAddress(csrfToken), options));
    return ReadWatchReply(reply, status);
}

std::string ReadSignInReply(std::string_view reply) {
    return UnescapeUnicode(JsonField(reply, "msg"));
}

std::string SignInToday(CookieJar& session) {
    return ReadSignInReply(CheckUtf8(WebRequest(ServiceBase() + kDailySignInPath, kPost, "", session)));
}

} // namespace runse

namespace runse {

std::string RegistrationRefusal(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha) {
    // The first empty field wins. Only an empty field is refused, so a field of blanks passes.
    if (account.empty()) {
        return "请输入您要注册的账号。";
    }
    if (password.empty()) {
        return "请输入您注册账号的密码。";
    }
    if (email.empty()) {
        return "请输入您要设定的邮箱地址。";
    }
    if (captcha.empty()) {
        return "请输入验证码信息。";
    }
    return {};
}

} // namespace runse
