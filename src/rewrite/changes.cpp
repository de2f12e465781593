#include "rewrite/changes.h"

#include "service/utf8.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace runse {

namespace {

// The characters of a text with every line break as one '\n', and where each one starts in
// document units (UTF-16, a line break one unit).
struct Characters {
    std::u32string chars;
    std::vector<int> position; // one more entry than chars: the end
};

// Appends the characters of `text` to `out` (whose last position is where it ends).
void DecodeInto(std::string_view text, Characters& out) {
    int unit = out.position.empty() ? 0 : out.position.back();
    if (!out.position.empty()) {
        out.position.pop_back();
    }
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = utf8::Next(text, i); // an invalid byte is a character of its own
        if (c == U'\r') {
            if (i < text.size() && text[i] == '\n') {
                i += 1;
            }
            c = U'\n';
        }
        out.chars.push_back(c);
        out.position.push_back(unit);
        unit += c >= 0x10000 ? 2 : 1;
    }
    out.position.push_back(unit);
}

// The characters alone (no positions), as Decode reads them, into `out`.
void CharactersOf(std::string_view text, std::u32string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = utf8::Next(text, i); // an invalid byte is a character of its own
        if (c == U'\r') {
            if (i < text.size() && text[i] == '\n') {
                i += 1;
            }
            c = U'\n';
        }
        out.push_back(c);
    }
}

Characters Decode(std::string_view text) {
    Characters out;
    DecodeInto(text, out);
    return out;
}

// One step of an alignment of the two texts: a character common to both, one of the article
// only (removed) or one of the rewritten text only (added).
enum class Step : unsigned char { Common, Removed, Added };

using Word = std::uint64_t;
constexpr std::size_t kBits = 64;

// The bit-parallel longest common subsequence (Allison–Dix, in Hyyrö's form): one row of the
// table per character of `a`, held as one bit per character of `b`. A zero bit at j in row i
// means the table grows by one from column j to j + 1, so the table's value at (i, j) is the
// number of zero bits below j. A row costs |b| / 64 word operations, whatever the texts hold.
class BitRows {
public:
    explicit BitRows(std::u32string_view b) : m_words((b.size() + kBits - 1) / kBits) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            auto [entry, added] = m_index.try_emplace(b[j], m_masks.size() / std::max<std::size_t>(m_words, 1));
            if (added) {
                m_masks.resize(m_masks.size() + m_words, 0);
            }
            m_masks[entry->second * m_words + j / kBits] |= Word{1} << (j % kBits);
        }
    }

    std::size_t Words() const { return m_words; }

    // The mask of where `c` occurs in b, or null when it does not occur.
    const Word* Mask(char32_t c) const {
        const auto found = m_index.find(c);
        return found == m_index.end() ? nullptr : m_masks.data() + found->second * m_words;
    }

    // Row i + 1 (`out`) from row i (`in`, which may be `out`) for a character whose mask is `mask`.
    void Advance(const Word* in, Word* out, const Word* mask) const {
        if (mask == nullptr) {
            // No match anywhere in b: the row stays as it was.
            if (in != out) {
                std::copy_n(in, m_words, out);
            }
            return;
        }
        Word carry = 0;
        for (std::size_t w = 0; w < m_words; ++w) {
            const Word v = in[w];
            const Word u = v & mask[w];
            const Word sum = v + u;
            const Word total = sum + carry;
            carry = static_cast<Word>(sum < v) | static_cast<Word>(total < sum);
            out[w] = total | (v & ~mask[w]);
        }
    }

private:
    std::size_t m_words;
    std::unordered_map<char32_t, std::size_t> m_index;
    std::vector<Word> m_masks;
};

// The table's value at column j of a row: the zero bits below j.
std::size_t ValueAt(const Word* row, std::size_t j) {
    std::size_t ones = 0;
    const std::size_t full = j / kBits;
    for (std::size_t w = 0; w < full; ++w) {
        ones += static_cast<std::size_t>(std::popcount(row[w]));
    }
    if (j % kBits != 0) {
        ones += static_cast<std::size_t>(std::popcount(row[full] & ((Word{1} << (j % kBits)) - 1)));
    }
    return j - ones;
}

// Above this many bytes of rows, a stretch is halved (Hirschberg) instead of kept whole.
constexpr std::size_t kTableBytes = 8u << 20;

// The last row of the table of a against b: LCS(a, b[0, j)) for every j.
std::vector<std::size_t> LastRow(std::u32string_view a, std::u32string_view b) {
    const BitRows rows(b);
    std::vector<Word> row(rows.Words(), ~Word{0});
    for (char32_t c : a) {
        rows.Advance(row.data(), row.data(), rows.Mask(c));
    }
    std::vector<std::size_t> values(b.size() + 1, 0);
    std::size_t zeros = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
        zeros += ((row[j / kBits] >> (j % kBits)) & 1) == 0 ? 1 : 0;
        values[j + 1] = zeros;
    }
    return values;
}

// The length of a longest common subsequence of a and b, from one row kept in place.
std::size_t CommonLength(std::u32string_view a, std::u32string_view b) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    a.remove_prefix(prefix);
    b.remove_prefix(prefix);
    // The same end as well: for the length alone, either end may be taken off first.
    std::size_t suffix = 0;
    while (suffix < a.size() && suffix < b.size() && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    a.remove_suffix(suffix);
    b.remove_suffix(suffix);
    prefix += suffix;
    if (a.empty() || b.empty()) {
        return prefix;
    }
    const BitRows rows(b);
    std::vector<Word> row(rows.Words(), ~Word{0});
    for (char32_t c : a) {
        rows.Advance(row.data(), row.data(), rows.Mask(c));
    }
    return prefix + ValueAt(row.data(), b.size());
}

// Appends an alignment of a and b with the most common characters to `steps`.
void Align(std::u32string_view a, std::u32string_view b, std::vector<Step>& steps) {
    if (a.empty() || b.empty()) {
        steps.insert(steps.end(), a.size(), Step::Removed);
        steps.insert(steps.end(), b.size(), Step::Added);
        return;
    }
    const std::size_t words = (b.size() + kBits - 1) / kBits;
    if ((a.size() + 1) * words * sizeof(Word) > kTableBytes && a.size() > 1) {
        // Too large to keep every row: the best column for the middle row of a from the last rows
        // of both halves (the second half's read backwards), then each half on its own.
        const std::size_t middle = a.size() / 2;
        const std::vector<std::size_t> forward = LastRow(a.substr(0, middle), b);
        const std::u32string tailA(a.rbegin(), a.rend() - static_cast<std::ptrdiff_t>(middle));
        const std::u32string reversedB(b.rbegin(), b.rend());
        const std::vector<std::size_t> backward = LastRow(tailA, reversedB);
        std::size_t best = 0;
        std::size_t bestValue = 0;
        for (std::size_t j = 0; j <= b.size(); ++j) {
            const std::size_t value = forward[j] + backward[b.size() - j];
            if (value > bestValue || j == 0) {
                best = j;
                bestValue = value;
            }
        }
        Align(a.substr(0, middle), b.substr(0, best), steps);
        Align(a.substr(middle), b.substr(best), steps);
        return;
    }
    const BitRows rows(b);
    std::vector<Word> table((a.size() + 1) * words);
    std::fill_n(table.begin(), words, ~Word{0});
    for (std::size_t i = 0; i < a.size(); ++i) {
        rows.Advance(table.data() + i * words, table.data() + (i + 1) * words, rows.Mask(a[i]));
    }
    // Back from the end: a character of b that the table does not need is added; else a character
    // of a that it does not need is removed; else the two are common. Preferring the added
    // characters at the end keeps the common run whole where a clause moved.
    std::vector<Step> back;
    back.reserve(a.size() + b.size());
    std::size_t i = a.size();
    std::size_t j = b.size();
    std::size_t value = ValueAt(table.data() + i * words, j);
    while (i > 0 && j > 0) {
        const Word* row = table.data() + i * words;
        if (((row[(j - 1) / kBits] >> ((j - 1) % kBits)) & 1) != 0) {
            back.push_back(Step::Added);
            --j;
        } else if (ValueAt(row - words, j) == value) {
            back.push_back(Step::Removed);
            --i;
        } else {
            back.push_back(Step::Common);
            --i;
            --j;
            --value;
        }
    }
    back.insert(back.end(), i, Step::Removed);
    back.insert(back.end(), j, Step::Added);
    steps.insert(steps.end(), back.rbegin(), back.rend());
}

void Extend(std::vector<TextRun>& runs, const Characters& text, std::size_t index) {
    const int start = text.position[index];
    const int end = text.position[index + 1];
    if (!runs.empty() && runs.back().start + runs.back().length == start) {
        runs.back().length += end - start;
    } else {
        runs.push_back({start, end - start});
    }
}

// Aligns a[aFrom, aTo) with b[bFrom, bTo) and adds what it finds to the changes.
struct Walker {
    const Characters& a;
    const Characters& b;
    TextChanges& changes;
    std::size_t common = 0;
    int run = 0;
    std::vector<Step> steps;

    void Compare(std::size_t aFrom, std::size_t aTo, std::size_t bFrom, std::size_t bTo) {
        const std::u32string_view textA = std::u32string_view(a.chars).substr(aFrom, aTo - aFrom);
        const std::u32string_view textB = std::u32string_view(b.chars).substr(bFrom, bTo - bFrom);
        // The same start needs no table. (The same end is left to the table, which prefers to keep
        // the longer common run there: a clause moved to the end must not take its last character.)
        std::size_t prefix = 0;
        while (prefix < textA.size() && prefix < textB.size() && textA[prefix] == textB[prefix]) {
            ++prefix;
        }
        steps.clear();
        steps.insert(steps.end(), prefix, Step::Common);
        Align(textA.substr(prefix), textB.substr(prefix), steps);
        std::size_t inA = aFrom;
        std::size_t inB = bFrom;
        for (const Step step : steps) {
            switch (step) {
            case Step::Common:
                ++inA;
                ++inB;
                ++common;
                changes.longestUnchanged = std::max(changes.longestUnchanged, ++run);
                break;
            case Step::Removed:
                Extend(changes.removed, a, inA++);
                run = 0;
                break;
            case Step::Added:
                Extend(changes.added, b, inB++);
                run = 0;
                break;
            }
        }
    }
};

void SetRate(TextChanges& changes, std::size_t common, std::size_t afterLength) {
    if (afterLength != 0) {
        changes.rewriteRate = 100.0 * static_cast<double>(afterLength - common) / static_cast<double>(afterLength);
    }
}

} // namespace

TextChanges CompareTexts(std::string_view before, std::string_view after) {
    const Characters a = Decode(before);
    const Characters b = Decode(after);
    TextChanges changes;
    Walker walk{a, b, changes, 0, 0, {}};
    walk.Compare(0, a.chars.size(), 0, b.chars.size());
    SetRate(changes, walk.common, b.chars.size());
    return changes;
}

TextChanges ComparePieces(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const std::size_t count = std::min(before.size(), after.size());
    Characters a;
    Characters b;
    std::vector<std::size_t> aEnds;
    std::vector<std::size_t> bEnds;
    for (std::size_t k = 0; k < count; ++k) {
        DecodeInto(before[k], a);
        DecodeInto(after[k], b);
        aEnds.push_back(a.chars.size());
        bEnds.push_back(b.chars.size());
    }
    if (a.position.empty()) {
        a.position.push_back(0);
        b.position.push_back(0);
    }
    TextChanges changes;
    Walker walk{a, b, changes, 0, 0, {}};
    std::size_t aFrom = 0;
    std::size_t bFrom = 0;
    for (std::size_t k = 0; k < count; ++k) {
        walk.Compare(aFrom, aEnds[k], bFrom, bEnds[k]);
        aFrom = aEnds[k];
        bFrom = bEnds[k];
    }
    SetRate(changes, walk.common, b.chars.size());
    return changes;
}

double PiecesRewriteRate(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::size_t common = 0;
    std::size_t afterLength = 0;
    std::u32string a;
    std::u32string b;
    for (std::size_t k = 0; k < before.size() && k < after.size(); ++k) {
        CharactersOf(before[k], a);
        CharactersOf(after[k], b);
        common += CommonLength(a, b);
        afterLength += b.size();
    }
    TextChanges changes;
    SetRate(changes, common, afterLength);
    return changes.rewriteRate;
}

std::string RewriteScoreText(const TextChanges& changes) {
    return "改写率 " + std::to_string(static_cast<int>(std::lround(changes.rewriteRate))) + "% · 最长未改 " +
           std::to_string(changes.longestUnchanged) + " 字";
}

} // namespace runse
