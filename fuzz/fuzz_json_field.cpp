// JsonField over any reply: "key\0reply" (no zero byte: the key is "code" and the whole input
// the reply). The value never grows beyond the reply, holds none of the characters the cut
// removes or splits at, and holds no blank run left to clean.

#include "fuzz_support.h"
#include "service/extract.h"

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
