// UnescapeUnicode over any reply value. What comes out is well-formed UTF-8 of bounded length;
// a text with nothing to decode comes back as it was; and any text written the service's way,
// every character as \uXXXX, comes back whole.

#include "fuzz_support.h"
#include "service/codec.h"
#include "service/text.h"

#include <cstdio>

namespace {

// Every UTF-16 code unit of well-formed UTF-8 text as \uXXXX, as the service writes replies.
std::string EscapeAll(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += n;
        char buffer[16];
        if (cp >= 0x10000) {
            cp -= 0x10000;
            std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04X", static_cast<unsigned>(0xD800 | (cp >> 10)),
                          static_cast<unsigned>(0xDC00 | (cp & 0x3FF)));
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
        }
        out += buffer;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const std::string_view input = fuzz::Bytes(data, size);

    const std::string out = UnescapeUnicode(input);
    FUZZ_CHECK(fuzz::IsUtf8(out));
    // At most three bytes of UTF-8 for each UTF-16 unit read from the protected text, which is at
    // most three bytes for each byte of the input.
    FUZZ_CHECK(out.size() <= 5 * input.size());

    const bool plain = fuzz::IsUtf8(input) && input.find_first_of("\\%'\r\n") == std::string_view::npos &&
                       input.find("{$}") == std::string_view::npos &&
                       input.find("\xE2\x80\x99") == std::string_view::npos;
    if (plain) {
        FUZZ_CHECK(out == input);
    }

    // Escaped the service's way, the text comes back: only U+2019 turns into an apostrophe and
    // "{$}" into CR LF, as they do for every reply.
    const std::string text = CheckUtf8(input);
    const std::string expected = ReplaceAll(ReplaceAll(text, "\xE2\x80\x99", "'"), "{$}", "\r\n");
    FUZZ_CHECK(UnescapeUnicode(EscapeAll(text)) == expected);
    return 0;
}
