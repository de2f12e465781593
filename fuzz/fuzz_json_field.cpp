// JsonField over any reply: "key\0reply" (no zero byte: the key is "code" and the whole input
// the reply). The value is what the cut gives when written out step by step with the text
// primitives and the regular expression (below); it never grows beyond the reply, holds none of
// the characters the cut removes or splits at, and holds no blank run left to clean.

#include "fuzz_support.h"
#include "service/extract.h"
#include "service/regex_object.h"
#include "service/text.h"

namespace {

// The cut as its steps read, one copy per step, and the clean-up by the regular expression.
std::string StepByStep(std::string_view text, std::string_view key) {
    using namespace runse;
    std::string t = ReplaceAll(text, "\"", "");
    const int open = Search(t, "{");
    const int close = ReverseSearch(t, "}");
    if (open == -1 || close == -1 || close < open) {
        return {};
    }
    t = ReplaceAll(ReplaceAll(Middle(t, open + 1, close - open - 1), "}", ""), "{", "");
    const std::string keyColon = std::string(key) + ":";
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
    if (value.find('\n') == std::string::npos) {
        return value;
    }
    RegexObject regex;
    return regex.Create("\\n\\s*\\r", value) ? regex.Replace("") : std::string("create failed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const std::string_view input = fuzz::Bytes(data, size);
    std::string_view key = "code";
    std::string_view reply = input;
    if (const auto zero = input.find('\0'); zero != std::string_view::npos) {
        key = input.substr(0, zero);
        reply = input.substr(zero + 1);
    }

    const std::string value = JsonField(reply, key);
    FUZZ_CHECK(value == StepByStep(reply, key));
    FUZZ_CHECK(value.size() <= reply.size());
    FUZZ_CHECK(value.find_first_of("\"{},") == std::string::npos);
    FUZZ_CHECK(DeleteLineBreakRuns(value) == value);
    if (value.empty()) {
        return 0;
    }
    // A value comes from a piece that held the key and a colon.
    std::string keyColon(key);
    keyColon += ':';
    FUZZ_CHECK(reply.find('{') != std::string_view::npos && reply.find('}') != std::string_view::npos);
    std::string stripped;
    for (const char c : reply) {
        if (c != '"' && c != '{' && c != '}') {
            stripped.push_back(c);
        }
    }
    FUZZ_CHECK(stripped.find(keyColon) != std::string::npos);
    return 0;
}
