// RegexObject with the program's pattern, the clean-up of reply values, over any subject. The
// engine never crashes whatever the subject, and its replacement agrees with the one-pass
// clean-up that JsonField uses in its place.

#include "fuzz_support.h"
#include "service/extract.h"
#include "service/regex_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const std::string_view subject = fuzz::Bytes(data, size);

    RegexObject regex;
    FUZZ_CHECK(regex.Create("\\n\\s*\\r", subject));
    const std::string replaced = regex.Replace("");
    FUZZ_CHECK(replaced.size() <= subject.size());
    FUZZ_CHECK(replaced == DeleteLineBreakRuns(subject));

    // The same pattern written with its options spelled out, first match only: at most one run
    // shorter, and a prefix of the subject up to where the first match began.
    RegexObject first;
    FUZZ_CHECK(first.Create("\\n\\s*\\r", subject, false, true, false, false));
    const std::string once = first.Replace("<$&>");
    if (once != subject) {
        const std::size_t at = once.find('<');
        FUZZ_CHECK(at != std::string::npos && subject.substr(0, at) == once.substr(0, at));
    }
    return 0;
}
