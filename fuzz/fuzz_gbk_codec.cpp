// The GBK codec over any bytes, taken both as GBK and as UTF-8. Decoding gives well-formed UTF-8
// of bounded length; encoding never grows; and after one round trip through GBK a text is a
// fixed point: a character GBK holds comes back as itself, one it lacks stays "?".

#include "fuzz_support.h"
#include "service/codec.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const std::string_view bytes = fuzz::Bytes(data, size);

    const std::string fromGbk = LocalToUtf8(bytes);
    FUZZ_CHECK(fuzz::IsUtf8(fromGbk));
    FUZZ_CHECK(fromGbk.size() <= 3 * bytes.size());

    const std::string toGbk = Utf8ToLocal(bytes);
    FUZZ_CHECK(toGbk.size() <= bytes.size());

    // Round trip of well-formed text.
    const std::string text = CheckUtf8(bytes);
    const std::string gbk = Utf8ToLocal(text);
    const std::string back = LocalToUtf8(gbk);
    FUZZ_CHECK(fuzz::IsUtf8(back));
    FUZZ_CHECK(Utf8ToLocal(back) == gbk);
    if (std::count(gbk.begin(), gbk.end(), '?') == std::count(text.begin(), text.end(), '?')) {
        FUZZ_CHECK(back == text); // nothing was replaced, so nothing may change
    }
    return 0;
}
