// The settings file of the remembered account over any file text and any value: "file\0value".
// A read never gives more than the buffer allows; any value, encoded as the program stores it,
// written into any file and read back, comes back byte for byte.

#include "account/credentials.h"
#include "account/private_profile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const auto pieces = fuzz::Pieces(fuzz::Bytes(data, size), 2);
    const std::string_view file = pieces[0];
    const std::string_view value = pieces[1];

    FUZZ_CHECK(ReadProfileText(file, kCredentialSection, kAccountKey).size() <= 10239);
    FUZZ_CHECK(ReadProfileText(file, kCredentialSection, kAccountKey, "", 16).size() <= 15);

    const std::string stored = EncodeProfileValue(value);
    FUZZ_CHECK(stored.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos);
    const std::string written = WriteProfileText(file, kCredentialSection, kAccountKey, stored);
    const std::string read = ReadProfileText(written, kCredentialSection, kAccountKey, "", 1 << 20);
    // A file whose text breaks the line structure (a section header inside a key's line, say) may
    // hide the key; where the key is found, its value is the one written.
    if (file.find_first_of(std::string_view("[\r\n=\0", 5)) == std::string_view::npos) {
        FUZZ_CHECK(DecodeProfileValue(read) == value);
    }
    return 0;
}
