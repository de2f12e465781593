#pragma once

// The account's requests besides signing in: the captcha pictures, the registration, the session
// watch and the daily sign-in, composed and read as plain functions.

#include "service/cookies.h"

#include <string>
#include <string_view>

namespace runse {

inline constexpr const char* kRegisterPath = "/zb_users/plugin/tarvo_us/cmd.php?act=reg";
inline constexpr const char* kSessionWatchPath = "/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=";
inline constexpr const char* kDailySignInPath = "/zb_users/plugin/tarvo_us/cmd.php?act=qiandao";

// Fetches a captcha picture with the jar: the service ties the captcha to the cookies of the request
// that fetched it, so the answer must later go out with the same jar. The reply bytes as they came;
// empty when no reply arrived.
std::string FetchCaptchaBytes(CookieJar& jar);

// "username=...&password=...&passwords=...&email=...&vercode=...", the password in both fields as
// typed (the service wants it so at registration). Every value is percent-encoded as UTF-8.
std::string RegisterRequestBody(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha);

struct RegisterAnswer {
    bool Succeeded = false; // "code" is exactly 0
    std::string Message;    // "msg", unescaped; shown in every case
};
// Sends the registration with the registration jar. Blocking; shows nothing.
RegisterAnswer SendRegistration(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha, CookieJar& registerCookies);

// The address of the session watch; the token is percent-encoded in the query.
std::string SessionWatchAddress(std::string_view csrfToken);

enum class WatchVerdict {
    Valid,   // "code" 0: the login holds
    Ended,   // a reply arrived with another code or none: expired, or used elsewhere
    NoReply, // nothing arrived (network down, time-out): the next tick asks again
};
// Reads a watch reply; `status` is the HTTP status, 0 when no reply arrived.
WatchVerdict ReadWatchReply(std::string_view reply, int status);
// Sends the watch with the session jar and reads it. Blocking.
WatchVerdict PollSession(std::string_view csrfToken, CookieJar& session);

// The service's answer to a daily sign-in: its "msg", unescaped. Empty when no reply arrived.
std::string ReadSignInReply(std::string_view reply);
// Sends the daily sign-in (a POST with an empty body) with the session jar. Blocking.
std::string SignInToday(CookieJar& session);

} // namespace runse

namespace runse {

// The message for the first empty field of a registration, checked in the order account,
// password, e-mail address, captcha; empty when all four are filled (blanks count as filled).
std::string RegistrationRefusal(std::string_view account, std::string_view password, std::string_view email,
                                std::string_view captcha);

} // namespace runse
