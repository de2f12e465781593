/*
 * Byte-position text helpers built on one private search, findFrom, which Search, ReverseSearch,
 * ReplaceAll and Split share. findFrom uses the library byte search when the sought text starts
 * with a non-continuation byte and walks character by character otherwise; equalAt does the
 * comparing, folding only A-Z when case is ignored.
 */
#include "service/text.h"

#include "service/utf8.h"

#include <algorithm>
#include <cstring>

namespace runse {

namespace {

constexpr std::string_view FullWidthSpace = "\xE3\x80\x80"; // U+3000

// Bytes of multi-byte characters are at or above 0x80 and pass through unchanged, so only ASCII
// letters compare equal across case.
constexpr char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The caller guarantees that pos + sought.size() fits in text; nothing is bounds-checked here.
bool equalAt(std::string_view text, std::size_t pos, std::string_view sought, bool ignoreCase) {
    if (!ignoreCase) {
        return std::memcmp(text.data() + pos, sought.data(), sought.size()) == 0;
    }
    for (std::size_t k = 0; k < sought.size(); ++k) {
        if (foldAscii(text[pos + k]) != foldAscii(sought[k])) {
            return false;
        }
    }
    return true;
}

// Byte index of the first occurrence of a non-empty `sought` that begins on a character
// boundary at or after `from`, the scan taking `from` itself as a boundary; npos if none.
std::size_t findFrom(std::string_view text, std::string_view sought, std::size_t from, bool ignoreCase) {
    const std::size_t n = text.size();
    const std::size_t m = sought.size();
    // Written as m > n - from so no sum can wrap; from == n with a non-empty sought also ends
    // here.
    if (from > n || m > n - from) {
        return std::string_view::npos;
    }
    const std::size_t last = n - m; // last index where an occurrence fits
    if (!utf8::IsContinuation(static_cast<unsigned char>(sought[0]))) {
        // A byte that is not a continuation byte always begins a character, so a plain byte
        // search finds exactly the occurrences the character-by-character scan would.
        if (!ignoreCase) {
            return text.find(sought, from);
        }
        const char first = foldAscii(sought[0]);
        // Every byte is tried, yet a hit only starts on a boundary: folding touches ASCII only, so
        // a byte equal to the folded first byte is no continuation byte.
        for (std::size_t i = from; i <= last; ++i) {
            if (foldAscii(text[i]) == first && equalAt(text, i, sought, true)) {
                return i;
            }
        }
        return std::string_view::npos;
    }
    // A sought text that starts with a continuation byte can only match a stray one: walk.
    for (std::size_t i = from; i <= last; i += utf8::StepLength(text, i)) {
        if (equalAt(text, i, sought, ignoreCase)) {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

int Search(std::string_view text, std::string_view sought, int start, bool ignoreCase) {
    // 1-based to 0-based: start 3 gives byte 2; 0 or any negative start gives 0.
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (from >= text.size()) {
        return -1;
    }
    // Tested after the range check, so an empty sought with start 5 in a four-byte text gives -1.
    if (sought.empty()) {
        return 1;
    }
    const std::size_t found = findFrom(text, sought, from, ignoreCase);
    return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
}

int ReverseSearch(std::string_view text, std::string_view sought) {
    if (sought.empty() || sought.size() > text.size()) {
        return -1;
    }
    // rfind suffices for the same reason as the plain search in findFrom: every hit begins a
    // character.
    if (!utf8::IsContinuation(static_cast<unsigned char>(sought[0]))) {
        const std::size_t found = text.rfind(sought);
        return found == std::string_view::npos ? -1 : static_cast<int>(found) + 1;
    }
    int result = -1;
    // Steps one character past each hit, not past the whole hit, so overlapping occurrences count
    // and the last start is kept.
    for (std::size_t i = findFrom(text, sought, 0, false); i != std::string_view::npos;
         i = findFrom(text, sought, i + utf8::StepLength(text, i), false)) {
        result = static_cast<int>(i) + 1;
    }
    return result;
}

std::string ReplaceAll(std::string_view text, std::string_view sought, std::string_view replacement, bool ignoreCase) {
    if (sought.empty()) {
        return std::string(text);
    }
    std::size_t found = findFrom(text, sought, 0, ignoreCase);
    if (found == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    // Only a size guess: half as much again when each replacement grows the text.
    out.reserve(replacement.size() > sought.size() ? text.size() + text.size() / 2 : text.size());
    std::size_t pos = 0;
    while (found != std::string_view::npos) {
        out.append(text.substr(pos, found - pos));
        out.append(replacement);
        // Resumes after the whole hit: "aaa" with sought "aa" gives one replacement, then the
        // plain "a".
        pos = found + sought.size();
        found = findFrom(text, sought, pos, ignoreCase);
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    // Each hit closes the piece before it: "a,,b," with "," yields "a", "" and "b", the trailing
    // separator leaving pos at the end.
    for (std::size_t found = findFrom(text, separator, 0, false); found != std::string_view::npos;
         found = findFrom(text, separator, pos, false)) {
        pieces.emplace_back(text.substr(pos, found - pos));
        pos = found + separator.size();
    }
    if (pos < text.size()) {
        pieces.emplace_back(text.substr(pos));
    }
    return pieces;
}

std::string Trim(std::string_view text) {
    // One space of either kind per pass, so runs mixing both kinds go too.
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
        } else if (text.starts_with(FullWidthSpace)) {
            text.remove_prefix(FullWidthSpace.size());
        } else {
            break;
        }
    }
    // E3 is never a continuation byte, so E3 80 80 at the end is a whole character.
    while (!text.empty()) {
        if (text.back() == ' ') {
            text.remove_suffix(1);
        } else if (text.ends_with(FullWidthSpace)) {
            text.remove_suffix(FullWidthSpace.size());
        } else {
            break;
        }
    }
    return std::string(text);
}

std::string RemoveSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.substr(i, FullWidthSpace.size()) == FullWidthSpace) {
            i += FullWidthSpace.size();
        } else {
            // Copies a whole character, so the space tests only see character starts.
            const std::size_t step = utf8::StepLength(text, i);
            out.append(text.substr(i, step));
            i += step;
        }
    }
    return out;
}

std::string Left(std::string_view text, int n) {
    if (n <= 0) {
        return {};
    }
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string Right(std::string_view text, int n) {
    if (n <= 0) {
        return {};
    }
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(n));
    return std::string(text.substr(text.size() - count));
}

std::string Middle(std::string_view text, int p, int n) {
    // p equal to the length still takes the last byte; substr clamps n to what remains.
    if (p < 1 || static_cast<std::size_t>(p) > text.size() || n <= 0) {
        return {};
    }
    return std::string(text.substr(static_cast<std::size_t>(p) - 1, static_cast<std::size_t>(n)));
}

std::string BytesToText(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

} // namespace runse
