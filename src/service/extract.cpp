#include "service/extract.h"

#include "service/text.h"

#include <vector>

namespace runse {

namespace {

// Lets a caller write a marker that holds double quotes without escaping them.
constexpr std::string_view QuotePlaceholder = "#引号";

// \s of the regular expressions: space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsRegexSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string TakeBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                        int fromPosition, bool ignoreCase) {
    const std::string start = ReplaceAll(startMarker, QuotePlaceholder, "\"");
    const std::string end = ReplaceAll(endMarker, QuotePlaceholder, "\"");
    const int s = Search(text, start, fromPosition, ignoreCase);
    if (s == -1) {
        return {};
    }
    const int b = s + static_cast<int>(start.size());
    const int e = Search(text, end, b, ignoreCase);
    if (e == -1) {
        return {};
    }
    return Middle(text, b, e - b);
}

std::string JsonField(std::string_view text, std::string_view key) {
    // Every double quote goes, then the text between the first "{" and the last "}" is kept, less
    // every brace. Quotes and braces are single bytes that always start a character, so this is
    // one pass over the bytes between the outer braces (removing the quotes first moves no brace),
    // and the reply is copied once, whatever its size.
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return {};
    }
    std::string t;
    t.reserve(close - open);
    for (const char c : text.substr(open + 1, close - open - 1)) {
        if (c != '"' && c != '{' && c != '}') {
            t.push_back(c);
        }
    }

    // The pieces between commas, in order. The key is found as a substring of the piece, and a
    // later piece overrides an earlier one.
    std::string keyColon(key);
    keyColon += ':';
    std::string_view value;
    std::string_view rest = t;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        const int at = Search(piece, keyColon);
        if (at != -1) {
            value = piece.substr(static_cast<std::size_t>(at) - 1 + keyColon.size());
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }

    if (value.starts_with("\r\n")) {
        value.remove_prefix(2);
    }
    if (value.ends_with("\r\n")) {
        value.remove_suffix(2);
    }
    return DeleteLineBreakRuns(value);
}

std::string DeleteLineBreakRuns(std::string_view text) {
    // A match of "\n\s*\r" lies inside one run of white space. At the run's first line feed
    // the greedy \s* reaches the end of the run and gives back up to the run's last carriage
    // return, so if that comes after the line feed the match spans both; the next search begins
    // after it, where the run has no carriage return left. A run with no line feed before its
    // last carriage return holds no match. So each run is read once.
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!IsRegexSpace(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        std::size_t firstLineFeed = std::string_view::npos;
        std::size_t lastReturn = std::string_view::npos;
        for (; end < n && IsRegexSpace(text[end]); ++end) {
            if (text[end] == '\n' && firstLineFeed == std::string_view::npos) {
                firstLineFeed = end;
            } else if (text[end] == '\r') {
                lastReturn = end;
            }
        }
        if (firstLineFeed != std::string_view::npos && lastReturn != std::string_view::npos &&
            firstLineFeed < lastReturn) {
            out.append(text.substr(i, firstLineFeed - i));
            out.append(text.substr(lastReturn + 1, end - lastReturn - 1));
        } else {
            out.append(text.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

} // namespace runse
