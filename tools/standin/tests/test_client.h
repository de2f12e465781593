#pragma once

// Test helpers: a cookie conversation over loopback HTTP, the client's rules for reading a
// reply (field cutting and unescaping), and a reader for the captcha pictures.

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

// One cookie jar talking to the stand-in, like one cookie text of the client: it sends its
// cookies with every request and takes the cookies of every reply.
class Conversation {
public:
    explicit Conversation(int port) : port_(port) {}

    Reply Get(const std::string& target);
    Reply Post(const std::string& target, const std::string& body);

    int Port() const { return port_; }
    std::string Cookie(const std::string& name) const;
    void SetCookie(const std::string& name, const std::string& value) { jar_[name] = value; }

private:
    Reply Finish(const httplib::Result& result);
    httplib::Headers CookieHeader() const;

    int port_;
    std::map<std::string, std::string> jar_;
};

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

// The field as the client shows it (JsonField, then UnescapeUnicode); "<malformed>" unless a
// strict JSON reader (DecodeEscapes) decodes the same text.
std::string Field(std::string_view reply, std::string_view key);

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
