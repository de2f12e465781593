#pragma once

// Conversions at the edges of the program: GBK (code page 936) where a peer or a file fixes
// it, percent-encoding of form values, the \uXXXX escapes of the service's replies, and the
// character count that the window shows.

#include <cstddef>
#include <string>
#include <string_view>

namespace runse {

// UTF-8 -> GBK bytes. A character that GBK cannot hold becomes "?"; an invalid UTF-8 byte
// becomes "?" as well.
std::string Utf8ToLocal(std::string_view utf8);

// GBK bytes -> UTF-8. A byte sequence that is not GBK becomes U+FFFD.
std::string LocalToUtf8(std::string_view gbk);

// Checks text that arrived from outside as UTF-8: valid sequences stay, every invalid byte
// becomes U+FFFD. Replies are read through this, never squeezed through GBK.
std::string CheckUtf8(std::string_view bytes);

// Number of UTF-16 code units of the UTF-8 text (what a script engine's `length` gives):
// one per character of the basic plane, two per character beyond it, CR LF counts 2. An
// invalid byte counts as one (it would be read as U+FFFD).
std::size_t CountChars(std::string_view utf8);

// Percent-encodes text. With `utf8First` the UTF-8 bytes of the text are encoded, otherwise
// its GBK bytes. With `keepUnreserved` the bytes "-", ".", 0-9, A-Z and a-z stay as they are;
// every other byte becomes "%" and two upper-case hex digits (a space is %20, never "+").
std::string UrlEncode(std::string_view text, bool keepUnreserved = false, bool utf8First = false);

// Decodes the escapes of a reply value: the text is read as the body of a single-quoted
// ECMAScript 3 string literal (backslash escapes) and then passed through `unescape` (%XX and
// %uXXXX), after "\u" has become "%u". CR LF survives through the "{$}" marker; apostrophes
// survive through U+2019, so every U+2019 (typed or decoded) comes out as "'" and a literal
// "{$}" comes out as CR LF. U+2028 and U+2029 are ordinary characters of the literal, raw or
// escaped. When the literal is not valid (a lone CR or LF, an escaped one, a trailing single
// backslash, \x or \u without enough hex digits) the protected bytes are read as UTF-16LE
// instead. Surrogate pairs combine; a lone surrogate becomes U+FFFD. The result is UTF-8.
std::string UnescapeUnicode(std::string_view text);

// True when UnescapeUnicode reads `text` as a valid string literal; false when it would fall back
// to reading the bytes as UTF-16LE (what a damaged or cut reply gives).
bool UnescapesAsLiteral(std::string_view text);

} // namespace runse
