#pragma once

// What a rewrite changed, character by character: the runs of the rewritten text that are new, the
// runs of the article that were replaced or dropped, and the two figures a writer judges a rewrite
// by. Chinese has no spaces between words, so characters, not words, are compared.

#include <string>
#include <string_view>
#include <vector>

namespace runse {

// A run of characters: where it starts and how long it is, counted in the units of a text box's
// document: UTF-16 code units, with every line break (CR LF, CR or LF) one unit.
struct TextRun {
    int start = 0;
    int length = 0;
    bool operator==(const TextRun&) const = default;
};

struct TextChanges {
    std::vector<TextRun> added;   // in the rewritten text: characters outside the common subsequence
    std::vector<TextRun> removed; // in the article: characters replaced or dropped
    // 改写率: the share of the rewritten text's characters outside the common subsequence, in
    // percent (0 for an empty rewritten text).
    double rewriteRate = 0;
    // The longest run of characters left unchanged: common to both texts, in the same order, with
    // nothing inserted or dropped inside it.
    int longestUnchanged = 0;
};

// Compares the article with its rewritten form (UTF-8) through a longest common subsequence of
// the two whole texts. Line breaks are compared as one character whatever their form. Time grows
// with the product of the lengths over 64 (a 2000-character article against its rewrite is well
// under a millisecond); memory with their sum, whatever they hold.
TextChanges CompareTexts(std::string_view before, std::string_view after);

// The same for a text that went to the service in pieces: piece k of `after` is compared with
// piece k of `before` only (the service saw nothing else when it wrote it), and the runs are
// positions in the joined texts. Pass the text between the pieces as pieces of its own. Used
// where a whole-text comparison would cost too much: a file of a batch.
TextChanges ComparePieces(const std::vector<std::string>& before, const std::vector<std::string>& after);

// ComparePieces's rewriteRate alone, without the runs: one row of the table per piece, no more.
double PiecesRewriteRate(const std::vector<std::string>& before, const std::vector<std::string>& after);

// "改写率 63% · 最长未改 12 字": the figures as the window shows them.
std::string RewriteScoreText(const TextChanges& changes);

} // namespace runse
