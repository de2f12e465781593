#pragma once

// The rewriting engine: synonym replacement from a table of common word pairs, and at the
// stronger settings some reordering of the clauses inside a sentence. Punctuation and line
// breaks stay where they are. The result depends only on the text and the strength.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace runse::standin {

class SynonymTable {
public:
    // One pair a line: two words of Chinese characters separated by white space; a line
    // starting with "#" and an empty line are skipped. Each pair works both ways. A line that
    // does not fit (wrong field count, a word of one character or with other characters, a
    // word paired with itself, a repeated pair) is skipped and described in `problems`.
    static SynonymTable Parse(std::string_view text, std::vector<std::string>* problems = nullptr);

    std::size_t PairCount() const { return pairs_; }
    std::size_t LongestWord() const { return longest_; }
    // The words that may stand for `word`, or nullptr when it is not in the table.
    const std::vector<std::u32string>* Alternatives(const std::u32string& word) const;

private:
    std::unordered_map<std::u32string, std::vector<std::u32string>> words_;
    std::size_t pairs_ = 0;
    std::size_t longest_ = 0;
};

// The table shipped in data/synonyms.txt, compiled into the program.
std::string_view BuiltInSynonyms();

inline constexpr int kMinStrength = 1;
inline constexpr int kMaxStrength = 3;

// Rewrites UTF-8 text at strength 1 (light) to 3 (heavy). A word of the table is replaced
// with a share of its occurrences that grows with the strength (every word replaced at a
// lower strength is replaced at a higher one too); at strengths 2 and 3 some pairs of
// neighbouring clauses of a sentence change places, those made of words only. Invalid UTF-8
// comes out as U+FFFD.
std::string Rewrite(std::string_view utf8, int strength, const SynonymTable& table);

} // namespace runse::standin
