/*
 * Text helpers for the service: decoding of form, query and cookie strings, a UTF-8 reader that
 * maps invalid bytes to U+FFFD, UTF-8 and GBK conversion through iconv, JSON string and reply
 * building, HTML escaping, MD5 hex and random tokens via OpenSSL, and gzip via zlib. NextChar is
 * the one UTF-8 decoder behind validation, decoding, UTF-16 counting and JSON escaping, so all of
 * them agree on what counts as invalid. Library failures surface as an empty optional for
 * conversions and as std::runtime_error for digests, random bytes and compression.
 */
#include "text.h"

#include <iconv.h>
#include <zlib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace runse::standin {

namespace {

// Accepts both letter cases; -1 marks a byte that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr char32_t kReplacement = 0xFFFD;

// Reads one UTF-8 sequence at `pos`; returns the character and advances `pos`. An invalid
// sequence (bad lead byte, missing continuation, overlong form, surrogate, above U+10FFFF)
// yields U+FFFD and advances one byte.
char32_t NextChar(std::string_view s, std::size_t& pos, bool& valid) {
    // `valid` is reset on every call, so it describes only the sequence just read.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    valid = true;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // C0 and C1 would only start overlong two-byte forms and F5 to FF would exceed U+10FFFF, so
    // these lead ranges reject them early.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        c = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        c = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        c = b0 & 0x07;
        minimum = 0x10000;
    } else {
        valid = false;
        ++pos;
        return kReplacement;
    }
    // The sequence needs bytes pos through pos+extra; a string that ends sooner is invalid.
    if (pos + extra >= s.size()) {
        valid = false;
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            valid = false;
            // Advancing one byte, not the whole sequence, lets the byte that broke the sequence be
            // read again as a possible lead, so a truncated sequence followed by ASCII keeps the
            // ASCII.
            ++pos;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Catches overlong three- and four-byte forms, for example E0 80 80 decodes to 0, below 0x800,
    // as well as encoded surrogates such as ED A0 80 (0xD800).
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        valid = false;
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return c;
}

void AppendHex4(std::string& out, unsigned value) {
    static const char* digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += digits[(value >> shift) & 0xF];
    }
}

// Converts with iconv; nothing when a character cannot be converted.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Twice the input plus four is a first guess; E2BIG below grows the buffer as often as needed.
    std::string out(in.size() * 2 + 4, '\0');
    auto* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                // The offset is recomputed because resize may move the buffer, and bytes already
                // converted are kept.
                const std::size_t used = out.size() - outLeft;
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            // EILSEQ or EINVAL: an unconvertible or incomplete character fails the whole
            // conversion.
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    if (!ok) {
        return std::nullopt;
    }
    // Drops the unused tail of the buffer.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // '+' means space in form encoding; a '%' not followed by two hex digits stays literal, so
        // "a%2Bb+c%4" gives "a+b c%4". The decoded bytes are not checked for UTF-8.
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Form ParseForm(std::string_view text) {
    Form form;
    std::size_t start = 0;
    // The <= lets an empty string or a trailing '&' end cleanly with an empty piece, which is
    // skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            std::string name = PercentDecode(piece.substr(0, eq));
            // A piece without '=' gives an empty value, and a repeated name keeps its last value.
            std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(piece.substr(eq + 1));
            form.insert_or_assign(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return form;
}

Form ParseQuery(std::string_view target) {
    const std::size_t q = target.find('?');
    // Without '?' there is no query; a '#' fragment is cut off before parsing.
    if (q == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(q + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string_view::npos) {
        query = query.substr(0, hash);
    }
    return ParseForm(query);
}

std::string FormValue(const Form& form, std::string_view name) {
    const auto it = form.find(name);
    // An absent field and an empty one both give an empty string.
    return it == form.end() ? std::string() : it->second;
}

std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header) {
    std::map<std::string, std::string, std::less<>> cookies;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    };
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        const std::string_view piece = trim(header.substr(start, end - start));
        const std::size_t eq = piece.find('=');
        // Pieces without '=' or with an empty name are skipped; values are not percent-decoded.
        if (eq != std::string_view::npos && eq > 0) {
            // emplace keeps the first of several cookies with the same name.
            cookies.emplace(std::string(trim(piece.substr(0, eq))), std::string(trim(piece.substr(eq + 1))));
        }
        start = end + 1;
    }
    return cookies;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    bool valid = true;
    while (pos < bytes.size()) {
        NextChar(bytes, pos, valid);
        if (!valid) {
            return false;
        }
    }
    return true;
}

std::u32string DecodeUtf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    bool valid = true;
    while (pos < bytes.size()) {
        // Each invalid byte becomes its own U+FFFD, so the result has at most as many characters
        // as input bytes.
        out += NextChar(bytes, pos, valid);
    }
    return out;
}

std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char32_t c : text) {
        // Characters UTF-8 cannot carry become U+FFFD, written as EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t count = 0;
    std::size_t pos = 0;
    bool valid = true;
    while (pos < utf8.size()) {
        // Characters from U+10000 up take a surrogate pair; an invalid byte counts as one unit, so
        // "a" followed by a four-byte emoji counts 3.
        count += NextChar(utf8, pos, valid) >= 0x10000 ? 2 : 1;
    }
    return count;
}

// CJK Unified Ideographs, Extension A, Compatibility Ideographs, and U+20000 to U+2FA1F on the
// supplementary ideographic plane.
bool IsHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F);
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    out.reserve(utf8.size() * 2 + 2);
    std::size_t pos = 0;
    bool valid = true;
    while (pos < utf8.size()) {
        const char32_t c = NextChar(utf8, pos, valid);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        // '/' is escaped too, matching the escapes the replies must carry.
        case '/':
            out += "\\/";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        // Every non-ASCII character is escaped, so the output is pure ASCII.
        if (c < 0x20) {
            AppendHex4(out, static_cast<unsigned>(c));
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            AppendHex4(out, static_cast<unsigned>(c));
        } else {
            const char32_t v = c - 0x10000;
            AppendHex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
            AppendHex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        }
    }
    out += '"';
    return out;
}

JsonReply::JsonReply(int code, CodeAs as)
    : text_(as == CodeAs::Text ? "{\"code\":\"" + std::to_string(code) + "\"" : "{\"code\":" + std::to_string(code)) {}

JsonReply& JsonReply::Add(std::string_view key, std::int64_t number) {
    text_ += ",\"";
    // The key is copied without escaping, so it must be plain text that needs none.
    text_ += key;
    text_ += "\":";
    text_ += std::to_string(number);
    return *this;
}

JsonReply& JsonReply::Add(std::string_view key, std::string_view utf8) {
    text_ += ",\"";
    text_ += key;
    text_ += "\":";
    text_ += JsonString(utf8);
    return *this;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
    // Malformed UTF-8 is refused before iconv sees it, with the same rules as every other reader
    // here.
    if (!IsValidUtf8(utf8)) {
        return std::nullopt;
    }
    return Convert("GBK", "UTF-8", utf8);
}

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
    // Nothing when the bytes are not valid GBK.
    return Convert("UTF-8", "GBK", gbk);
}

std::string Md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Two lowercase hex digits per digest byte, 32 characters for MD5.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

std::uint32_t RandomBelow(std::uint32_t bound) {
    if (bound <= 1) {
        return 0;
    }
    // Rejection sampling keeps every value equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            throw std::runtime_error("the random generator failed");
        }
        if (value < limit) {
            return value % bound;
        }
    }
}

std::string RandomToken(std::size_t length) {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string token;
    token.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // 62 is the alphabet's length, so each character is equally likely.
        token += alphabet[RandomBelow(62)];
    }
    return token;
}

// Escapes byte by byte, so multibyte UTF-8 passes through unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool IsFormContentType(std::string_view contentType) {
    // Parameters such as charset are ignored and the media type is compared case-insensitively
    // against the lowercase form type.
    const std::size_t end = contentType.find(';');
    std::string_view type = contentType.substr(0, end);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    constexpr std::string_view kForm = "application/x-www-form-urlencoded";
    if (type.size() != kForm.size()) {
        return false;
    }
    for (std::size_t i = 0; i < type.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(type[i])) != kForm[i]) {
            return false;
        }
    }
    return true;
}

std::string Gzip(std::string_view bytes) {
    z_stream stream{};
    // 15 + 16: the largest window, with a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib cannot compress");
    }
    // deflateBound gives room for the whole result, which is why one deflate call with Z_FINISH is
    // expected to finish the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    // Anything short of Z_STREAM_END means the output did not complete, and it throws.
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("zlib cannot compress");
    }
    out.resize(stream.total_out);
    return out;
}

} // namespace runse::standin
