#pragma once

// Text primitives over UTF-8 text.
//
// Positions are 1-based byte positions and -1 means "not found". Every scan steps by whole
// UTF-8 characters, so a match never begins inside a multi-byte character: a one-byte marker
// is never found at the second or third byte of a Chinese character. A byte that does not
// start a valid UTF-8 sequence is stepped over as one character of its own.
//
// Ignoring case folds the ASCII letters A-Z onto a-z only. "Spaces" are the ASCII space and
// the full-width space U+3000; tab, CR and LF are not spaces.

#include <string>
#include <string_view>
#include <vector>

namespace runse {

// Position of the first occurrence of `sought` that begins at or after byte `start` (start
// below 1 means from the beginning), or -1. The scan takes `start` as a character boundary and
// steps by characters from there. An empty `sought` gives 1 (not `start`) when some text
// remains from `start` on, else -1.
int Search(std::string_view text, std::string_view sought, int start = 1, bool ignoreCase = false);

// Position of the last occurrence of `sought`, or -1 (also for an empty `sought`).
int ReverseSearch(std::string_view text, std::string_view sought);

// Every occurrence replaced, left to right, without overlap; a replaced part is not scanned
// again. An empty `sought` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view sought, std::string_view replacement = {},
                       bool ignoreCase = false);

// The pieces between separators. An empty text gives no pieces; adjacent separators give an
// empty piece; a leading separator gives an empty first piece; a trailing separator gives no
// empty last piece. An empty separator gives the whole text as one piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Removes ASCII and full-width spaces at both ends.
std::string Trim(std::string_view text);

// Removes every ASCII and full-width space.
std::string RemoveSpaces(std::string_view text);

// The first / last n bytes (all of them when the text is shorter; empty when n <= 0).
std::string Left(std::string_view text, int n);
std::string Right(std::string_view text, int n);

// Up to n bytes from 1-based position p; empty when p is outside the text or n <= 0.
std::string Middle(std::string_view text, int p, int n);

// The bytes up to the first zero byte.
std::string BytesToText(std::string_view bytes);

} // namespace runse
