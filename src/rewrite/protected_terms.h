#pragma once

// Protected terms (锁定词): brand names, keywords and product codes that a rewrite must leave
// untouched. Before the article is sent each occurrence is replaced by a placeholder the rewriting
// leaves alone; afterwards the placeholders are put back. A placeholder is one character of the
// private use area (U+E000 on), one per term, so the article sent is never longer than the article:
// the service has no word for such a character, so it neither replaces nor splits it.

#include <string>
#include <string_view>
#include <vector>

namespace runse {

struct ProtectedArticle {
    std::string text;                   // the article with placeholders, UTF-8
    std::vector<std::string> terms;     // the terms that occur (as the article spells them), by placeholder index
    std::vector<char32_t> placeholders; // the placeholder of each
    std::vector<int> counts;            // how often each occurs
};

// Replaces every occurrence of the terms, left to right, leftmost first and the longest term
// there (of "AB" and "BCD" in "ABCD" only "AB" can hold). With `ignoreCase` Latin letters match
// without regard to case (full-width ones as their ASCII letters), and each spelling found is a
// term of its own, so it comes back as the article wrote it. Empty terms and terms that do not
// occur are left out. Placeholders are chosen among the private-use characters that the article
// itself does not hold.
ProtectedArticle ProtectTerms(std::string_view article, const std::vector<std::string>& terms, bool ignoreCase = false);

struct RestoredText {
    std::string text;                    // the rewritten text with the terms back (empty on failure)
    std::vector<std::string> unrestored; // the terms whose placeholders did not all come back intact
    bool Ok() const { return unrestored.empty(); }
};

// Puts the terms back into the rewritten text. Every placeholder must come back exactly as often as
// it went out; otherwise the terms concerned are named and no text is given.
RestoredText RestoreTerms(std::string_view rewritten, const ProtectedArticle& protection);

// For a text that went out in pieces: the terms whose placeholders a piece's rewrite does not
// hold exactly as often as the piece sent.
std::vector<std::string> LostTerms(std::string_view sent, std::string_view rewritten,
                                   const ProtectedArticle& protection);

// Every placeholder in `text` replaced by its term, with no count checked (a piece of the article).
std::string PutTermsBack(std::string_view text, const ProtectedArticle& protection);

// The terms of an editor's text: one per line, blanks around them dropped, empty lines and repeats
// left out, in their order.
std::vector<std::string> ParseTermList(std::string_view text);

} // namespace runse

#include "rewrite/rewrite_request.h"

namespace runse {

struct ProtectedRewrite {
    RewriteOutcome outcome;              // BeforeText is the article as the user wrote it
    std::vector<std::string> unrestored; // terms that did not come back: no AfterText then
};

// RewriteArticle with the terms protected: the placeholders go out, the terms come back. When a
// placeholder is missing or doubled in the reply, the terms concerned are named and the rewritten
// text is not given, so no silently altered text reaches the user.
ProtectedRewrite RewriteArticleProtected(std::string_view article, int modeIndex, int isVip, CookieJar& sessionCookies,
                                         const std::vector<std::string>& terms, bool ignoreCase = false);

// "锁定词未能原样保留：A、B。为免改动，本次结果未显示。"
std::string UnrestoredTermsMessage(const std::vector<std::string>& terms);

} // namespace runse
