#pragma once

// Text at the edges of the stand-in: form and query decoding, the cookie header, the JSON
// replies as the client reads them, UTF-8 checks, GBK, MD5 and random tokens.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runse::standin {

// Name -> value of an application/x-www-form-urlencoded text; a repeated name keeps its last
// value. Values are raw decoded bytes (the client sends UTF-8): check them before use.
using Form = std::map<std::string, std::string, std::less<>>;

// Decodes %XX escapes and "+" (a space). A "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// Splits "a=1&b=2" into its fields. Empty pieces are skipped; a piece without "=" is a field
// with an empty value.
Form ParseForm(std::string_view text);

// The fields of the query part of a request target ("/path?a=1"); empty without "?".
Form ParseQuery(std::string_view target);

// The value of a field, or the empty text when it is missing.
std::string FormValue(const Form& form, std::string_view name);

// Cookie header "a=1; b=2" -> name -> value; the first of a repeated name wins.
std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header);

// UTF-8 helpers. Decoding is lenient: every invalid byte becomes U+FFFD.
bool IsValidUtf8(std::string_view bytes);
std::u32string DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::u32string_view text);
// UTF-16 code units of the text (what the client counts).
std::size_t Utf16Length(std::string_view utf8);
bool IsHan(char32_t c);

// A JSON string value, quotes included, escaped the way the service's scripts write it: every
// character beyond ASCII as \uXXXX (surrogate pairs beyond the basic plane), the double quote as
// \", the backslash as \\, the slash as \/, CR, LF, tab, backspace and form feed as \r \n \t
// \b \f, other control characters as \u00XX. Everything else stays as it is, "," ":" "%" "{"
// "}" and "'" included, so a value can hold what the client's text cutting trips over (a comma,
// a brace, an escaped quote before a brace). Invalid UTF-8 becomes \ufffd.
std::string JsonString(std::string_view utf8);

// A flat JSON object whose first member is "code". Keys are plain ASCII names. Some of the
// service's scripts write the code as a number ("code":0), others as a text ("code":"0").
class JsonReply {
public:
    enum class CodeAs { Number, Text };
    explicit JsonReply(int code, CodeAs as = CodeAs::Number);
    JsonReply& Add(std::string_view key, std::int64_t number);
    JsonReply& Add(std::string_view key, std::string_view utf8);
    JsonReply& Add(std::string_view key, const char* utf8) { return Add(key, std::string_view(utf8)); }
    std::string Text() const { return text_ + "}"; }

private:
    std::string text_;
};

// UTF-8 -> GBK bytes; nothing when the text holds a character that GBK cannot hold or is
// not valid UTF-8.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);
// GBK bytes -> UTF-8; nothing when the bytes are not GBK.
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// Lowercase hexadecimal MD5 digest of the bytes.
std::string Md5Hex(std::string_view bytes);

// `length` random letters and digits from the system's cryptographic generator.
std::string RandomToken(std::size_t length);
// A random number in [0, bound), same source.
std::uint32_t RandomBelow(std::uint32_t bound);

// Escapes & < > " ' for HTML text and attributes.
std::string HtmlEscape(std::string_view text);

// Whether a Content-Type header names a form-encoded body (application/x-www-form-urlencoded,
// in any letter case, parameters such as a charset allowed).
bool IsFormContentType(std::string_view contentType);

// The bytes compressed as one gzip member (what "Content-Encoding: gzip" carries).
std::string Gzip(std::string_view bytes);

} // namespace runse::standin
