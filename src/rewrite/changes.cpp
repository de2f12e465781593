#include "rewrite/changes.h"

#include "service/utf8.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace runse {

namespace {

// The characters of a text with every line break as one '\n', and where each one starts in
// document units (UTF-16, a line break one unit).
struct Characters {
    std::u32string chars;
    std::vector<int> position; // one more entry than chars: the end
};

Characters Decode(std::string_view text) {
    Characters out;
    int unit = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        int n = utf8::Decode(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, c);
        if (n == 0) {
            c = utf8::Replacement; // an invalid byte is a character of its own
            n = 1;
        }
        if (c == U'\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                i += 1;
            }
            c = U'\n';
        }
        out.chars.push_back(c);
        out.position.push_back(unit);
        unit += c >= 0x10000 ? 2 : 1;
        i += static_cast<std::size_t>(n);
    }
    out.position.push_back(unit);
    return out;
}

void Extend(std::vector<TextRun>& runs, const Characters& text, long long index) {
    const int start = text.position[static_cast<std::size_t>(index)];
    const int end = text.position[static_cast<std::size_t>(index) + 1];
    if (!runs.empty() && runs.back().start + runs.back().length == start) {
        runs.back().length += end - start;
    } else {
        runs.push_back({start, end - start});
    }
}

} // namespace

TextChanges CompareTexts(std::string_view before, std::string_view after) {
    const Characters a = Decode(before);
    const Characters b = Decode(after);
    TextChanges changes;
    dtl::Diff<char32_t, std::u32string> diff(a.chars, b.chars);
    diff.compose();
    long long inA = 0;
    long long inB = 0;
    long long common = 0;
    int run = 0;
    for (const auto& [c, info] : diff.getSes().getSequence()) {
        switch (info.type) {
        case dtl::SES_COMMON:
            ++inA;
            ++inB;
            ++common;
            changes.longestUnchanged = std::max(changes.longestUnchanged, ++run);
            break;
        case dtl::SES_DELETE:
            Extend(changes.removed, a, inA++);
            run = 0;
            break;
        case dtl::SES_ADD:
            Extend(changes.added, b, inB++);
            run = 0;
            break;
        }
    }
    if (!b.chars.empty()) {
        changes.rewriteRate = 100.0 * static_cast<double>(static_cast<long long>(b.chars.size()) - common) /
                              static_cast<double>(b.chars.size());
    }
    return changes;
}

std::string RewriteScoreText(const TextChanges& changes) {
    return "改写率 " + std::to_string(static_cast<int>(std::lround(changes.rewriteRate))) + "% · 最长未改 " +
           std::to_string(changes.longestUnchanged) + " 字";
}

} // namespace runse
