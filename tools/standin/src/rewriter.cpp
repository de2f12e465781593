/*
 * Rewrites Chinese text deterministically by substituting synonyms and, at higher strengths,
 * reordering clauses. Rewrite clamps the strength and hashes the input bytes with Fnv1a to get a
 * seed. It runs ReplaceWords over the decoded code points, then runs SwapClauses when the
 * strength's swap share is above zero, and encodes the result back to UTF-8. The same text,
 * strength and table therefore always give the same output. SynonymTable::Parse builds the word
 * map that ReplaceWords reads. Each accepted line adds a two-way pair and may raise the longest
 * word length that bounds matching.
 */
#include "rewriter.h"

#include "text.h"

#include <algorithm>
#include <cstdint>

namespace runse::standin {

namespace {

// Share of the table's words replaced, and share of neighbouring clause pairs swapped, by
// strength 1..3.
constexpr double kReplaceShare[] = {0.0, 0.3, 0.6, 0.9};
// Strength 1 has no swap share, so Rewrite skips SwapClauses at that strength.
constexpr double kSwapShare[] = {0.0, 0.0, 0.25, 0.5};

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uses the top 53 bits of Next(), scaled into [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t state_;
};

// Used only as a seed source: the same input bytes always give the same seed, and therefore the
// same rewrite.
std::uint64_t Fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Accepts Han characters, ASCII digits and letters, and their full-width forms. A clause
// containing anything else, punctuation or spaces included, is never swapped.
bool IsWordChar(char32_t c) {
    return IsHan(c) || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
}

// An ASCII '.' is not in this list, so it does not end a sentence.
bool EndsSentence(char32_t c) {
    switch (c) {
    case U'。':
    case U'！':
    case U'？':
    case U'；':
    case U'…':
    case U'!':
    case U'?':
    case U';':
    case U'\n':
    case U'\r':
        return true;
    default:
        return false;
    }
}

std::u32string ReplaceWords(const std::u32string& text, int strength, const SynonymTable& table, std::uint64_t seed) {
    Random random(seed);
    std::u32string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        if (IsHan(text[i])) {
            // Uses a greedy longest match starting at a Han character, trying lengths from the
            // table's longest word down to 2. If both a two- and a three-character word start
            // here, the three-character one wins. With an empty table the loop does not run.
            const std::size_t longest = std::min(table.LongestWord(), text.size() - i);
            for (std::size_t length = longest; length >= 2 && !matched; --length) {
                const std::u32string word = text.substr(i, length);
                const auto* alternatives = table.Alternatives(word);
                if (alternatives == nullptr) {
                    continue;
                }
                // Both draws happen whatever the strength, so the choices line up across
                // strengths.
                const double draw = random.Unit();
                // Parse stores only lists it has pushed into, so alternatives is never empty and
                // the modulo is defined. Since draw < 0.3 implies draw < 0.6, a word replaced at
                // strength 1 gets the same alternative at strengths 2 and 3.
                const auto pick = static_cast<std::size_t>(random.Next() % alternatives->size());
                out += draw < kReplaceShare[strength] ? (*alternatives)[pick] : word;
                // The scan resumes after the original word, so an inserted alternative is never
                // matched again.
                i += length;
                matched = true;
            }
        }
        if (!matched) {
            out += text[i];
            ++i;
        }
    }
    return out;
}

// Within each sentence, swaps some pairs of neighbouring clauses (parts between "，") that are
// made of word characters only; the commas and the sentence's end stay in place.
std::u32string SwapClauses(const std::u32string& text, int strength, std::uint64_t seed) {
    Random random(seed);
    std::u32string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        // A sentence runs up to its first terminator. Two terminators in a row give an empty
        // sentence that adds only the terminator.
        while (end < text.size() && !EndsSentence(text[end])) {
            ++end;
        }
        // Clauses of [start, end), split at full-width commas.
        std::vector<std::u32string> clauses(1);
        for (std::size_t k = start; k < end; ++k) {
            if (text[k] == U'，') {
                clauses.emplace_back();
            } else {
                clauses.back() += text[k];
            }
        }
        auto plain = [](const std::u32string& clause) {
            return !clause.empty() && std::all_of(clause.begin(), clause.end(), IsWordChar);
        };
        // Each pair gets one draw unless the previous pair was just swapped: ++c skips the pair
        // whose first clause has moved, so a clause moves by at most one place. For example, with
        // clauses A, B, C and a swap on the first draw, the result is B, A, C, and A is not then
        // tried against C. An empty clause from two commas in a row is never plain, so it stays
        // put.
        for (std::size_t c = 0; c + 1 < clauses.size(); ++c) {
            if (random.Unit() < kSwapShare[strength] && plain(clauses[c]) && plain(clauses[c + 1])) {
                std::swap(clauses[c], clauses[c + 1]);
                ++c;
            }
        }
        for (std::size_t c = 0; c < clauses.size(); ++c) {
            if (c > 0) {
                out += U'，';
            }
            out += clauses[c];
        }
        // A final sentence with no terminator gets none added. start then passes text.size() and
        // the loop ends.
        if (end < text.size()) {
            out += text[end];
        }
        start = end + 1;
    }
    return out;
}

} // namespace

SynonymTable SynonymTable::Parse(std::string_view text, std::vector<std::string>* problems) {
    SynonymTable table;
    // Line numbers start at 1. Problems are dropped when the caller passes null.
    auto report = [&](int line, const std::string& what) {
        if (problems != nullptr) {
            problems->push_back("line " + std::to_string(line) + ": " + what);
        }
    };
    // Returns false when to is already in from's list. The map entry is created either way.
    auto addOneWay = [&](const std::u32string& from, const std::u32string& to) {
        auto& list = table.words_[from];
        if (std::find(list.begin(), list.end(), to) != list.end()) {
            return false;
        }
        list.push_back(to);
        return true;
    };
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::vector<std::u32string> fields;
        std::u32string field;
        for (char32_t c : DecodeUtf8(line)) {
            // Fields are split at ASCII space, tab, CR and the ideographic space, and a run of
            // these counts as one separator.
            if (c == ' ' || c == '\t' || c == '\r' || c == U'\u3000') {
                if (!field.empty()) {
                    fields.push_back(std::move(field));
                    field.clear();
                }
            } else {
                field += c;
            }
        }
        if (!field.empty()) {
            fields.push_back(std::move(field));
        }
        // A first field that starts with '#' makes the whole line a comment.
        if (fields.empty() || fields[0][0] == U'#') {
            continue;
        }
        if (fields.size() != 2) {
            report(lineNumber, "expected two words, found " + std::to_string(fields.size()));
            continue;
        }
        const bool words = std::all_of(fields.begin(), fields.end(), [](const std::u32string& w) {
            return w.size() >= 2 && std::all_of(w.begin(), w.end(), IsHan);
        });
        if (!words) {
            report(lineNumber, "each word must be two or more Chinese characters");
            continue;
        }
        if (fields[0] == fields[1]) {
            report(lineNumber, "a word paired with itself");
            continue;
        }
        // Only the forward direction decides whether a pair is repeated. After the line "A B", a
        // line "B A" finds A already in B's list and is reported. A line "A C" adds a second
        // alternative for A without linking B and C.
        const bool added = addOneWay(fields[0], fields[1]);
        addOneWay(fields[1], fields[0]);
        if (!added) {
            report(lineNumber, "repeated pair");
            continue;
        }
        ++table.pairs_;
        // longest_ bounds the match lengths in ReplaceWords and counts only accepted words.
        table.longest_ = std::max({table.longest_, fields[0].size(), fields[1].size()});
    }
    return table;
}

const std::vector<std::u32string>* SynonymTable::Alternatives(const std::u32string& word) const {
    const auto it = words_.find(word);
    // The pointer refers into words_ and stays valid only while the table is not changed.
    return it == words_.end() ? nullptr : &it->second;
}

std::string Rewrite(std::string_view utf8, int strength, const SynonymTable& table) {
    strength = std::clamp(strength, kMinStrength, kMaxStrength);
    const std::uint64_t seed = Fnv1a(utf8);
    std::u32string text = ReplaceWords(DecodeUtf8(utf8), strength, table, seed);
    if (kSwapShare[strength] > 0.0) {
        // The swap seed is the same hash XORed with a fixed constant. It differs from the
        // replacement seed but is still decided by the input alone.
        text = SwapClauses(text, strength, seed ^ 0x5DEECE66Dull);
    }
    return EncodeUtf8(text);
}

} // namespace runse::standin
