#pragma once

// Test helpers: a cookie conversation over loopback HTTP, the client's rules for reading a
// reply (field cutting, unescaping, cookie merging), a strict JSON reader to hold the replies
// against, a raw exchange over a socket, and a reader for the captcha pictures.

#include <httplib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runse::standin::test {

struct Reply {
    bool answered = false; // false: no HTTP reply at all
    std::string error;     // why not, when not answered
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::vector<std::string> setCookies; // the Set-Cookie lines
};

inline constexpr const char* kFormType = "application/x-www-form-urlencoded";

// One cookie text talking to the stand-in, kept by the client's own rules: it is sent as the
// "Cookie" header of every request and merged with the cookies of every reply (a cookie set to
// "deleted" leaves it).
class Conversation {
public:
    explicit Conversation(int port) : port_(port) {}

    Reply Get(const std::string& target);
    // A POST with the given Content-Type (the library names one whenever a body goes out).
    Reply Post(const std::string& target, const std::string& body, const std::string& contentType = kFormType);

    int Port() const { return port_; }
    // The value of a cookie of the text, empty when it holds none.
    std::string Cookie(const std::string& name) const;
    const std::string& Cookies() const { return cookies_; }
    void SetCookie(const std::string& name, const std::string& value);
    void DropCookie(const std::string& name);

private:
    Reply Finish(const httplib::Result& result);
    httplib::Headers CookieHeader() const;

    int port_;
    std::string cookies_;
};

// Sends the bytes over a new loopback connection (a send the peer refuses ends the sending) and
// returns every byte that comes back until the peer closes or `timeoutSeconds` pass quietly.
std::string RawExchange(int port, std::string_view request, int timeoutSeconds = 10);

// The paths the client calls.
inline constexpr const char* kCaptchaTarget = "/zb_users/plugin/tarvo_us/function/yanzhengcode.php";
inline constexpr const char* kLoginTarget = "/zb_users/plugin/tarvo_us/cmd.php?act=verify";
inline constexpr const char* kRegisterTarget = "/zb_users/plugin/tarvo_us/cmd.php?act=reg";
inline constexpr const char* kSignInTarget = "/zb_users/plugin/tarvo_us/cmd.php?act=qiandao";
inline constexpr const char* kUserCentreTarget = "/Ucenter";
inline constexpr const char* kLevelTarget = "/zb_users/plugin/tarvo_us/json/Get.php?type=UpvipHtml";
inline constexpr const char* kWatchTarget = "/zb_users/plugin/tarvo_us/json/Get.php?type=UserNav&csrfToken=";
inline constexpr const char* kOrdinaryRewriteTarget = "/zb_users/theme/Tarvo_Ai/data/novip.php?type=cx";
inline constexpr const char* kVipRewriteTarget = "/zb_users/theme/Tarvo_Ai/data/vip.php?type=cx";

// The client's own field cutting (JsonField): the raw value of `key`, escapes left as they are.
std::string ClientField(std::string_view reply, std::string_view key);

// The client's cut of the rewritten text: after the first `"member":"` up to the next `"}`.
std::string ClientLastMember(std::string_view reply, std::string_view member);

// The rewritten text as the client shows it: the cut, then the client's unescaping.
std::string ClientText(std::string_view reply, std::string_view member);

// Decodes the escapes of a JSON string body (\uXXXX with surrogate pairs, \r \n \t \b \f
// \/ \" \\) into UTF-8. Nothing when an escape is malformed.
std::optional<std::string> DecodeEscapes(std::string_view text);

// A flat JSON object read strictly: member name -> decoded string, or the text of a number,
// true, false or null. Nothing when the text is not exactly one such object (a raw control
// character or an unknown escape in a string, a nested value, a missing comma, trailing text).
using JsonObject = std::map<std::string, std::string, std::less<>>;
std::optional<JsonObject> ReadJson(std::string_view text);

// The member as a strict JSON reader decodes it; "<not JSON>" or "<missing>" otherwise.
std::string Json(std::string_view reply, std::string_view key);

// The field as the client shows it (JsonField, then UnescapeUnicode); "<not JSON>" unless the
// whole reply is strict JSON.
std::string Field(std::string_view reply, std::string_view key);

// The bytes of a gzip stream inflated; nothing when they are not one.
std::optional<std::string> Gunzip(std::string_view packed);

// The status code and the body of a raw HTTP/1.1 answer (its Content-Length, or all that
// follows the header when it has none); status 0 when there is no status line.
struct RawAnswer {
    int status = 0;
    std::string head; // status line and header lines
    std::string body;
    std::size_t contentLength = 0; // 0 when the header names none
};
RawAnswer ReadRawAnswer(std::string_view bytes);

// Percent-encodes every byte but ASCII letters, digits, "-" and ".", as the client does.
std::string Encode(std::string_view text);

// The digest the client sends at login: MD5 hex of the password's GBK bytes.
std::string LoginDigest(std::string_view password);

// A decoded captcha picture: RGB pixels, checked chunk by chunk (CRCs, size, filters).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
// Nothing when the bytes are not a well-formed 8-bit RGB PNG of this writer's kind (one
// IDAT stream, filter 0 on every row, valid CRCs).
std::optional<Picture> ReadPng(std::string_view png);

// Reads the digits of a captcha picture: dark pixels are ink, columns of ink are split into
// glyphs, each glyph is matched against the font. "?" for a glyph that matches no digit.
std::string ReadDigits(const Picture& picture);

} // namespace runse::standin::test
