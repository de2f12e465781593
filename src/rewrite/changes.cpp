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

// Where each sentence or line of the text ends (one past its last character).
std::vector<std::size_t> SentenceEnds(const std::u32string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\n' || c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'；') {
            ends.push_back(i + 1);
        }
    }
    if (ends.empty() || ends.back() != text.size()) {
        ends.push_back(text.size());
    }
    return ends;
}

// Walks the edit script of one stretch of both texts into the changes.
struct Walker {
    const Characters& a;
    const Characters& b;
    TextChanges& changes;
    long long common = 0;
    int run = 0;

    void Compare(std::size_t aFrom, std::size_t aTo, std::size_t bFrom, std::size_t bTo) {
        dtl::Diff<char32_t, std::u32string> diff(a.chars.substr(aFrom, aTo - aFrom),
                                                 b.chars.substr(bFrom, bTo - bFrom));
        diff.compose();
        auto inA = static_cast<long long>(aFrom);
        auto inB = static_cast<long long>(bFrom);
        // getSes() gives a copy: keep it alive while its sequence is walked.
        const dtl::Ses<char32_t> ses = diff.getSes();
        for (const auto& [c, info] : ses.getSequence()) {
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
    }
};

} // namespace

TextChanges CompareTexts(std::string_view before, std::string_view after) {
    const Characters a = Decode(before);
    const Characters b = Decode(after);
    TextChanges changes;
    Walker walk{a, b, changes};
    // A rewrite keeps the article's sentences in their order, changing words and clauses inside
    // them. When both texts have as many sentences, they are compared sentence by sentence: the
    // same diff, but each over a short stretch, so its time grows with the article and not with
    // the article times its changes.
    const std::vector<std::size_t> aEnds = SentenceEnds(a.chars);
    const std::vector<std::size_t> bEnds = SentenceEnds(b.chars);
    if (aEnds.size() > 1 && aEnds.size() == bEnds.size()) {
        std::size_t aFrom = 0;
        std::size_t bFrom = 0;
        for (std::size_t i = 0; i < aEnds.size(); ++i) {
            walk.Compare(aFrom, aEnds[i], bFrom, bEnds[i]);
            aFrom = aEnds[i];
            bFrom = bEnds[i];
        }
    } else {
        walk.Compare(0, a.chars.size(), 0, b.chars.size());
    }
    if (!b.chars.empty()) {
        changes.rewriteRate = 100.0 * static_cast<double>(static_cast<long long>(b.chars.size()) - walk.common) /
                              static_cast<double>(b.chars.size());
    }
    return changes;
}

std::string RewriteScoreText(const TextChanges& changes) {
    return "改写率 " + std::to_string(static_cast<int>(std::lround(changes.rewriteRate))) + "% · 最长未改 " +
           std::to_string(changes.longestUnchanged) + " 字";
}

} // namespace runse
