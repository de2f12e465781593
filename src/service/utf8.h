#pragma once

// Internal to src/service: stepping through UTF-8 by whole characters and converting between
// UTF-8 and UTF-16 code units. Not part of the public API.
//
// A "character" is a well-formed UTF-8 sequence (Unicode table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF). A byte that does not start one is a character of its
// own. Because a well-formed sequence covers only continuation bytes (0x80-0xBF) after its lead
// byte, every byte that is not a continuation byte is a character boundary wherever the scan
// started; the search primitives rely on that to compare with plain byte searches.

#include <cstddef>
#include <string>
#include <string_view>

namespace runse::utf8 {

inline constexpr char32_t Replacement = 0xFFFD;

inline constexpr bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length (1-4) of the well-formed sequence at p, with its code point in cp; 0 when the bytes
// at p do not start one. `avail` is the number of bytes readable from p (at least 1).
inline int Decode(const unsigned char* p, std::size_t avail, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 < 0xC2 || b0 > 0xF4) {
        return 0;
    }
    if (b0 < 0xE0) {
        if (avail < 2 || !IsContinuation(p[1])) {
            return 0;
        }
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (avail < 2) {
        return 0;
    }
    const unsigned char b1 = p[1];
    if (b0 < 0xF0) {
        // E0 needs A0-BF (no overlong form), ED needs 80-9F (no surrogate).
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || avail < 3 || !IsContinuation(p[2])) {
            return 0;
        }
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    // F0 needs 90-BF (no overlong form), F4 needs 80-8F (nothing above U+10FFFF).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || avail < 4 || !IsContinuation(p[2]) || !IsContinuation(p[3])) {
        return 0;
    }
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
}

// The character at byte index i (i < text.size()), with i moved past it. A byte that starts no
// well-formed sequence reads as U+FFFD and is passed alone.
inline char32_t Next(std::string_view text, std::size_t& i) {
    char32_t c = 0;
    int n = Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, c);
    if (n == 0) {
        c = Replacement;
        n = 1;
    }
    i += static_cast<std::size_t>(n);
    return c;
}

// Bytes from byte index i to the next character boundary (at least 1). i < text.size().
inline std::size_t StepLength(std::string_view text, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    if (*p < 0x80) {
        return 1;
    }
    char32_t cp;
    const int n = Decode(p, text.size() - i, cp);
    return n == 0 ? 1 : static_cast<std::size_t>(n);
}

inline void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-8 -> UTF-16 code units; every byte that does not start a well-formed sequence gives
// one U+FFFD.
inline std::u16string ToUtf16(std::string_view text) {
    std::u16string out(text.size(), u'\0'); // never more units than bytes
    char16_t* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            *w++ = p[i++];
            continue;
        }
        char32_t cp;
        const int len = Decode(p + i, n - i, cp);
        if (len == 0) {
            *w++ = static_cast<char16_t>(Replacement);
            ++i;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            *w++ = static_cast<char16_t>(0xD800 | (cp >> 10));
            *w++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
            i += 4;
        } else {
            *w++ = static_cast<char16_t>(cp);
            i += static_cast<std::size_t>(len);
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

// UTF-16 code units -> UTF-8, appended to `out`; surrogate pairs combine, a lone surrogate
// gives U+FFFD.
inline void AppendUtf16AsUtf8(std::string& out, std::u16string_view units) {
    const std::size_t start = out.size();
    out.resize(start + units.size() * 3); // a pair takes 4 bytes for 2 units, others at most 3
    char* w = out.data() + start;
    const std::size_t n = units.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t u = units[i];
        if (u < 0x80) {
            *w++ = static_cast<char>(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else {
                u = Replacement;
            }
        }
        if (u < 0x800) {
            *w++ = static_cast<char>(0xC0 | (u >> 6));
        } else {
            if (u < 0x10000) {
                *w++ = static_cast<char>(0xE0 | (u >> 12));
            } else {
                *w++ = static_cast<char>(0xF0 | (u >> 18));
                *w++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            }
            *w++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        *w++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
}

} // namespace runse::utf8
