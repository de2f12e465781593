#include "service/extract.h"

#include "service/regex_object.h"
#include "service/text.h"

#include <vector>

namespace runse {

namespace {

// Lets a caller write a marker that holds double quotes without escaping them.
constexpr std::string_view QuotePlaceholder = "#引号";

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
    std::string t = ReplaceAll(text, "\"", "");
    const int open = Search(t, "{");
    const int close = ReverseSearch(t, "}");
    if (open == -1 || close == -1 || close < open) {
        return {};
    }
    t = Middle(t, open + 1, close - open - 1);
    t = ReplaceAll(t, "}", "");
    t = ReplaceAll(t, "{", "");

    // The key is found as a substring of the piece, and a later piece overrides an earlier one.
    std::string keyColon(key);
    keyColon += ':';
    std::string value;
    for (const std::string& piece : Split(t, ",")) {
        const int at = Search(piece, keyColon);
        if (at != -1) {
            value = piece.substr(static_cast<std::size_t>(at) - 1 + keyColon.size());
        }
    }

    if (value.starts_with("\r\n")) {
        value.erase(0, 2);
    }
    if (value.ends_with("\r\n")) {
        value.erase(value.size() - 2);
    }
    // Every line feed followed, after any white space, by a carriage return goes together with
    // that white space and carriage return. Without a line feed nothing can match.
    if (value.find('\n') != std::string::npos) {
        RegexObject regex;
        if (!regex.Create("\\n\\s*\\r", value)) {
            return {};
        }
        value = regex.Replace("");
    }
    return value;
}

} // namespace runse
