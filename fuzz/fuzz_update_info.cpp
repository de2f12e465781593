// The update information over any bytes: what comes out is valid UTF-8, and every field read from
// it is a piece of the decoded text.

#include "fuzz_support.h"
#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const std::string text = DecodeUpdateInfo(fuzz::Bytes(data, size));
    FUZZ_CHECK(fuzz::IsUtf8(text));
    for (const std::string& field :
         {PublishedVersion(text), UpdateDownloadAddress(text), UpdateNotes(text), UpdateSignature(text)}) {
        FUZZ_CHECK(field.size() <= text.size());
        FUZZ_CHECK(field.empty() || text.find(field) != std::string::npos);
        FUZZ_CHECK(field.find("】") == std::string::npos);
    }
    return 0;
}
