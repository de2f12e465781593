#pragma once

// Cutting fields out of replies and files by text search, the way the service's replies and
// the update information are read.

#include <string>
#include <string_view>

namespace runse {

// The text between the first `startMarker` at or after `fromPosition` and the first
// `endMarker` after it; empty when either is missing. "#引号" in either marker stands for a
// double quote.
std::string TakeBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                        int fromPosition = 1, bool ignoreCase = false);

// The raw value of the member `key` of a flat JSON-like reply, cut by text: quotes and braces
// dropped, pieces split at ",", the last piece holding `key` + ":" wins, leading/trailing CR LF
// dropped and then DeleteLineBreakRuns. Escapes stay. Empty when the key or the braces are
// missing. Time and memory are linear in the length of the reply, whatever it holds.
std::string JsonField(std::string_view text, std::string_view key);

// The text with every match of the regular expression "\n\s*\r" deleted (a line feed, any run of
// space, tab, LF, VT, FF or CR, and a carriage return; global, greedy, left to right), as
// RegexObject gives it with the empty replacement, but in one pass over the text: a backtracking
// engine retries that pattern from every line feed of a long blank run, which is quadratic.
std::string DeleteLineBreakRuns(std::string_view text);

} // namespace runse
