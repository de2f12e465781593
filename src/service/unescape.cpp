// UnescapeUnicode: the service's replies write every non-ASCII character as \uXXXX inside a
// JSON string. The value is decoded the way a script engine of ECMAScript 3rd edition decodes
// it when the text is placed in a single-quoted string literal and handed to `unescape`.

#include "service/codec.h"

#include "service/text.h"
#include "service/utf8.h"

namespace runse {

namespace {

constexpr std::string_view CrLfMarker = "{$}";
constexpr std::string_view RightSingleQuote = "\xE2\x80\x99"; // U+2019

int hexValue(char16_t c) {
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

// The value of `count` hex digits at s[at], or -1 when there are fewer.
long hexRun(std::u16string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const int digit = hexValue(s[at + k]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Only CR and LF end a string literal. U+2028 and U+2029 are ordinary characters inside one, as
// they are in ECMAScript since 2019, so a reply holding them raw is read like any other.
constexpr bool isLineTerminator(char16_t c) {
    return c == u'\n' || c == u'\r';
}

constexpr bool isOctal(char16_t c) {
    return c >= u'0' && c <= u'7';
}

// Reads `units` as the characters between the quotes of a single-quoted string literal and
// replaces them by the string the literal denotes (never longer, so in place). False when such
// a literal would be a syntax error: a raw CR or LF, an escaped one (no line continuation
// before the 5th edition), a backslash at the very end, or \x / \u without enough hex digits.
// An escaped U+2028 or U+2029 stands for itself, as any other escaped ordinary character.
bool decodeStringLiteral(std::u16string& units) {
    const std::u16string_view body = units;
    const std::size_t n = body.size();
    char16_t* w = units.data();
    std::size_t i = 0;
    while (i < n) {
        const char16_t c = body[i];
        if (c != u'\\') {
            if (isLineTerminator(c)) {
                return false;
            }
            *w++ = c;
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            return false;
        }
        const char16_t e = body[i + 1];
        i += 2;
        switch (e) {
        case u'b':
            *w++ = u'\b';
            break;
        case u't':
            *w++ = u'\t';
            break;
        case u'n':
            *w++ = u'\n';
            break;
        case u'v':
            *w++ = u'\v';
            break;
        case u'f':
            *w++ = u'\f';
            break;
        case u'r':
            *w++ = u'\r';
            break;
        case u'x': {
            const long v = hexRun(body, i, 2);
            if (v < 0) {
                return false;
            }
            *w++ = static_cast<char16_t>(v);
            i += 2;
            break;
        }
        case u'u': {
            const long v = hexRun(body, i, 4);
            if (v < 0) {
                return false;
            }
            *w++ = static_cast<char16_t>(v);
            i += 4;
            break;
        }
        default:
            if (isOctal(e)) {
                // Octal escapes of the compatibility annex: a first digit 0-3 takes up to two
                // more octal digits, 4-7 up to one more.
                unsigned value = e - u'0';
                const std::size_t maxMore = e <= u'3' ? 2 : 1;
                for (std::size_t k = 0; k < maxMore && i < n && isOctal(body[i]); ++k, ++i) {
                    value = value * 8 + (body[i] - u'0');
                }
                *w++ = static_cast<char16_t>(value);
            } else if (isLineTerminator(e)) {
                return false;
            } else {
                *w++ = e; // \' \" \\ and every other escaped character stand for themselves
            }
            break;
        }
    }
    units.resize(static_cast<std::size_t>(w - units.data()));
    return true;
}

// The global function `unescape` of ECMAScript 3rd edition, in place: %uXXXX and %XX become
// the code unit they name; any other % stays.
void unescapeScript(std::u16string& units) {
    const std::u16string_view s = units;
    const std::size_t n = s.size();
    char16_t* w = units.data();
    std::size_t k = 0;
    while (k < n) {
        const char16_t c = s[k];
        if (c == u'%') {
            if (k + 6 <= n && s[k + 1] == u'u') {
                const long v = hexRun(s, k + 2, 4);
                if (v >= 0) {
                    *w++ = static_cast<char16_t>(v);
                    k += 6;
                    continue;
                }
            }
            const long v = hexRun(s, k + 1, 2);
            if (v >= 0) {
                *w++ = static_cast<char16_t>(v);
                k += 3;
                continue;
            }
        }
        *w++ = c;
        ++k;
    }
    units.resize(static_cast<std::size_t>(w - units.data()));
}

// Prepares the text for the literal, in one pass:
// - every CR LF becomes "{$}" (CR LF may not stand raw inside the literal);
// - a CR left at the very start is dropped;
// - every backslash directly before "u" becomes "%": JSON's \uXXXX is unescape's %uXXXX;
// - every apostrophe, which would end the literal, becomes U+2019 (it comes back at the end).
std::string protect(std::string_view text) {
    const std::size_t n = text.size();
    // An apostrophe grows by two bytes and a CR LF by one; nothing else grows.
    std::size_t size = n;
    for (std::size_t i = 0; i < n; ++i) {
        size += text[i] == '\'' ? 2 : text[i] == '\r' && i + 1 < n && text[i + 1] == '\n' ? 1 : 0;
    }
    std::string t(size, '\0');
    char* w = t.data();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        switch (c) {
        case '\r':
            if (i + 1 < n && text[i + 1] == '\n') {
                *w++ = '{';
                *w++ = '$';
                *w++ = '}';
                ++i;
            } else if (i != 0) {
                *w++ = c;
            }
            break;
        case '\\':
            *w++ = i + 1 < n && text[i + 1] == 'u' ? '%' : c;
            break;
        case '\'':
            for (const char q : RightSingleQuote) {
                *w++ = q;
            }
            break;
        default:
            *w++ = c;
            break;
        }
    }
    t.resize(static_cast<std::size_t>(w - t.data()));
    return t;
}

// The bytes read as UTF-16LE; an odd last byte is dropped.
std::u16string readUtf16Le(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return out;
}

} // namespace

bool UnescapesAsLiteral(std::string_view text) {
    std::u16string decoded = utf8::ToUtf16(protect(text));
    return decodeStringLiteral(decoded);
}

std::string UnescapeUnicode(std::string_view text) {
    const std::string t = protect(text);

    std::u16string decoded = utf8::ToUtf16(t);
    if (decodeStringLiteral(decoded)) {
        unescapeScript(decoded);
    } else {
        decoded.clear();
    }
    if (decoded.empty()) {
        // What the script engine could not take is read as UTF-16LE bytes instead.
        decoded = readUtf16Le(t);
    }

    for (char16_t& c : decoded) {
        if (c == 0x2019) {
            c = u'\'';
        }
    }
    std::string out;
    utf8::AppendUtf16AsUtf8(out, decoded);
    if (out.find(CrLfMarker) != std::string::npos) {
        out = ReplaceAll(out, CrLfMarker, "\r\n");
    }
    return out;
}

} // namespace runse
