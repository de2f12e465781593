// The reply-cookie cut and the merge over any reply headers and any old cookie text:
// "old cookies\0reply header lines". The cut takes nothing from outside the headers; the merge
// keeps every cookie of the reply and every old one the reply did not replace, once each, without
// spaces or deleted cookies, and stays within the size of what it merged.

#include "fuzz_support.h"
#include "service/cookies.h"
#include "service/text.h"

#include <algorithm>
#include <set>

namespace {

std::string_view NameOf(std::string_view piece) {
    return piece.substr(0, piece.find('='));
}

bool Deleted(std::string_view piece) {
    return piece.size() >= 8 && piece.substr(piece.size() - 8) == "=deleted";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace runse;
    const auto pieces = fuzz::Pieces(fuzz::Bytes(data, size), 2);
    const std::string_view oldCookies = pieces[0];
    const std::string_view headers = pieces[1];

    const std::string reply = ReplyCookies(headers);
    FUZZ_CHECK(reply.size() <= headers.size());

    const std::string merged = MergeCookies(oldCookies, reply);
    const std::string oldText = RemoveSpaces(oldCookies);
    const std::string newText = RemoveSpaces(reply);
    FUZZ_CHECK(merged.size() <= 3 * (oldText.size() + newText.size()) + 2);

    const std::vector<std::string> kept = Split(merged, "; ");
    const std::set<std::string> keptSet(kept.begin(), kept.end());
    FUZZ_CHECK(keptSet.size() == kept.size()); // each entry once
    // Removing characters from text that is not UTF-8 can join stray bytes into a new full-width
    // space; in well-formed text none is left.
    const bool wellFormed = fuzz::IsUtf8(oldCookies) && fuzz::IsUtf8(headers);
    for (const std::string& piece : kept) {
        FUZZ_CHECK(piece.find(' ') == std::string::npos);
        FUZZ_CHECK(!wellFormed || piece.find("\xE3\x80\x80") == std::string::npos);
        FUZZ_CHECK(!Deleted(piece));
    }
    const std::vector<std::string> newPieces = Split(newText, ";");
    std::set<std::string_view> newNames;
    for (const std::string& piece : newPieces) {
        newNames.insert(NameOf(piece));
    }
    for (const std::string& piece : newPieces) {
        if (!piece.empty() && !Deleted(piece)) {
            FUZZ_CHECK(keptSet.count(piece) == 1);
        }
    }
    // An old cookie the reply did not set stays when it is the first old one of its name and not
    // deleted; a later old one of the same name goes.
    std::set<std::string_view> oldNames;
    const std::vector<std::string> oldPieces = Split(oldText, ";");
    for (const std::string& piece : oldPieces) {
        const bool first = oldNames.insert(NameOf(piece)).second;
        if (piece.empty() || newNames.count(NameOf(piece)) != 0) {
            continue;
        }
        if (first && !Deleted(piece)) {
            FUZZ_CHECK(keptSet.count(piece) == 1);
        } else if (!first && keptSet.count(piece) == 1) {
            // Kept only as the very same entry as the first one of its name.
            FUZZ_CHECK(std::any_of(oldPieces.begin(), oldPieces.end(),
                                   [&](const std::string& p) { return &p != &piece && p == piece; }));
        }
    }
    return 0;
}
