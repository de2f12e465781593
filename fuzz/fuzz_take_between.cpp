// TakeBetween over any text and markers: "flags\0text\0start\0end", flags' first byte choosing
// the start position and whether case is ignored. What comes out lies in the text, and when
// case matters the text holds start marker, result and end marker one after the other.

#include "fuzz_support.h"
#include "service/extract.h"
#include "service/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const auto pieces = fuzz::Pieces(fuzz::Bytes(data, size), 4);
    const unsigned char flags = pieces[0].empty() ? 0 : static_cast<unsigned char>(pieces[0][0]);
    const int from = static_cast<int>(flags >> 1) - 8; // also below 1 and past the text
    const bool ignoreCase = (flags & 1) != 0;
    const std::string_view text = pieces[1];

    const std::string result = TakeBetween(text, pieces[2], pieces[3], from, ignoreCase);
    FUZZ_CHECK(result.size() <= text.size());
    if (result.empty()) {
        return 0;
    }
    FUZZ_CHECK(text.find(result) != std::string_view::npos);
    if (!ignoreCase) {
        const std::string start = ReplaceAll(pieces[2], "#引号", "\"");
        const std::string end = ReplaceAll(pieces[3], "#引号", "\"");
        FUZZ_CHECK(!end.empty());
        FUZZ_CHECK(text.find(start + result + end) != std::string_view::npos);
    }
    return 0;
}
