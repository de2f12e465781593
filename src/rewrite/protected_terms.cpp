/*
 * Keeps protected terms intact through a rewrite by swapping each one for a single private-use
 * character and swapping it back afterwards. ProtectTerms decodes the article to code points,
 * builds a trie of the case-folded terms and scans leftmost-longest, giving each distinct spelling
 * a placeholder the article does not already contain. RestoreTerms, LostTerms and PutTermsBack
 * each read the ProtectedArticle that ProtectTerms produced, so the same value must be passed
 * back. RewriteArticleProtected chains protect, send and restore, and ParseTermList turns the
 * editor's text into the term list.
 */
#include "rewrite/protected_terms.h"

#include "service/utf8.h"

#include <algorithm>
#include <map>
#include <set>

namespace runse {

namespace {

// Together with the next constant this spans 0xF8FF - 0xE000 + 1 = 6400 candidate placeholders,
// less any the article already uses.
constexpr char32_t kFirstPlaceholder = 0xE000;
constexpr char32_t kLastPlaceholder = 0xF8FF;

// One element per code point, so every index and length below counts characters rather than bytes.
std::u32string Decode(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = utf8::Next(text, i); // an invalid byte is a character of its own
        out.push_back(c);
    }
    return out;
}

std::string Encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        utf8::AppendUtf8(out, c);
    }
    return out;
}

// Letters without regard to case: ASCII and full-width Latin letters as lower-case ASCII.
char32_t FoldCase(char32_t c) {
    if (c >= U'A' && c <= U'Z') {
        return c - U'A' + U'a';
    }
    // Full-width capitals map straight to ASCII lower case, for example U+FF25 becomes 'e', so
    // they match either ASCII case.
    if (c >= 0xFF21 && c <= 0xFF3A) {
        return c - 0xFF21 + U'a';
    }
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return c - 0xFF41 + U'a';
    }
    return c;
}

// The terms as a tree of their characters; a node where a term ends holds its length.
struct Trie {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Node {
        std::map<char32_t, std::size_t> next;
        std::size_t length = 0;
    };
    // Node 0 is the root and always exists, so a walk can start at index 0 even with no terms.
    std::vector<Node> nodes{Node{}};

    // The parent is reached by index after push_back rather than through a reference, because
    // push_back may reallocate the vector.
    std::size_t Child(std::size_t node, char32_t c, bool add) {
        const auto it = nodes[node].next.find(c);
        if (it != nodes[node].next.end()) {
            return it->second;
        }
        if (!add) {
            return kNone;
        }
        nodes.push_back(Node{});
        nodes[node].next.emplace(c, nodes.size() - 1);
        return nodes.size() - 1;
    }
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

ProtectedArticle ProtectTerms(std::string_view article, const std::vector<std::string>& terms, bool ignoreCase) {
    ProtectedArticle out;
    const std::u32string text = Decode(article);
    const auto fold = [ignoreCase](char32_t c) { return ignoreCase ? FoldCase(c) : c; };

    // A trie of the terms: from each place of the text one walk finds the longest term starting
    // there, so the cost is the text's length times the longest term's, whatever their number.
    Trie trie;
    for (const std::string& term : terms) {
        const std::u32string u = Decode(term);
        // An empty term would mark the root itself and match a length of zero, so it is skipped.
        if (u.empty()) {
            continue;
        }
        std::size_t node = 0;
        for (const char32_t c : u) {
            node = trie.Child(node, fold(c), true);
        }
        // Any non-zero length only marks a term end; the match length is measured during the walk.
        // Repeated terms, or case variants under ignoreCase, land on the same node.
        trie.nodes[node].length = u.size();
    }

    // A placeholder equal to a character already in the article would be turned into a term on
    // restore, so every such character is excluded.
    std::set<char32_t> taken(text.begin(), text.end());
    // Under ignoreCase, "Brand" and "brand" are separate keys here, so each one comes back spelled
    // as it was.
    std::map<std::u32string, std::size_t> indexOf; // a spelling found -> its placeholder index
    char32_t next = kFirstPlaceholder;
    std::u32string protectedText;
    protectedText.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t longest = 0;
        // Walks as far as the trie allows and remembers the last term end. With terms "AB" and
        // "ABCD" and the text "ABCX", the walk ends at B (a term end, so longest 2), continues
        // through C, stops at X, and longest stays 2.
        for (std::size_t node = 0, k = i; k < text.size();) {
            node = trie.Child(node, fold(text[k]), false);
            if (node == Trie::kNone) {
                break;
            }
            ++k;
            if (trie.nodes[node].length != 0) {
                longest = k - i;
            }
        }
        if (longest == 0) {
            protectedText.push_back(text[i++]);
            continue;
        }
        const std::u32string spelling = text.substr(i, longest);
        auto found = indexOf.find(spelling);
        if (found == indexOf.end()) {
            // `next` only moves forward, so no placeholder is handed out twice.
            while (next <= kLastPlaceholder && taken.count(next) != 0) {
                ++next;
            }
            if (next > kLastPlaceholder) {
                // Spellings that already have a placeholder are still replaced after this point,
                // because they are found in indexOf first.
                protectedText.push_back(text[i++]); // no placeholder left: the rest goes as it is
                continue;
            }
            // The index is the current size of terms, which keeps terms, placeholders and counts
            // parallel.
            found = indexOf.emplace(spelling, out.terms.size()).first;
            out.terms.push_back(Encode(spelling));
            out.placeholders.push_back(next++);
            out.counts.push_back(0);
        }
        protectedText.push_back(out.placeholders[found->second]);
        ++out.counts[found->second];
        i += longest;
    }
    out.text = Encode(protectedText);
    return out;
}

// All-or-nothing: the count check runs over every term before any text is built, so a single
// mismatch leaves text empty.
RestoredText RestoreTerms(std::string_view rewritten, const ProtectedArticle& protection) {
    RestoredText out;
    const std::u32string text = Decode(rewritten);
    for (std::size_t k = 0; k < protection.terms.size(); ++k) {
        const auto found = std::count(text.begin(), text.end(), protection.placeholders[k]);
        if (found != protection.counts[k]) {
            out.unrestored.push_back(protection.terms[k]);
        }
    }
    if (!out.unrestored.empty()) {
        return out;
    }
    std::u32string restored;
    restored.reserve(text.size());
    for (char32_t c : text) {
        const auto it = std::find(protection.placeholders.begin(), protection.placeholders.end(), c);
        if (it == protection.placeholders.end()) {
            restored.push_back(c);
        } else {
            restored += Decode(protection.terms[static_cast<std::size_t>(it - protection.placeholders.begin())]);
        }
    }
    out.text = Encode(restored);
    return out;
}

// Compares the piece as sent with its rewrite, not with the whole article's counts. A term absent
// from this piece counts zero on both sides and is not reported.
std::vector<std::string> LostTerms(std::string_view sent, std::string_view rewritten,
                                   const ProtectedArticle& protection) {
    std::vector<std::string> lost;
    if (protection.terms.empty()) {
        return lost;
    }
    const std::u32string before = Decode(sent);
    const std::u32string after = Decode(rewritten);
    for (std::size_t k = 0; k < protection.terms.size(); ++k) {
        const char32_t placeholder = protection.placeholders[k];
        if (std::count(before.begin(), before.end(), placeholder) !=
            std::count(after.begin(), after.end(), placeholder)) {
            lost.push_back(protection.terms[k]);
        }
    }
    return lost;
}

// Without terms the input is returned as it is, without a decode and encode pass.
std::string PutTermsBack(std::string_view text, const ProtectedArticle& protection) {
    if (protection.terms.empty()) {
        return std::string(text);
    }
    std::u32string restored;
    for (char32_t c : Decode(text)) {
        const auto it = std::find(protection.placeholders.begin(), protection.placeholders.end(), c);
        if (it == protection.placeholders.end()) {
            restored.push_back(c);
        } else {
            restored += Decode(protection.terms[static_cast<std::size_t>(it - protection.placeholders.begin())]);
        }
    }
    return Encode(restored);
}

// `start <= size` also visits the text after the last newline. For "a\n b \na\n" the lines are
// "a", "b", a repeated "a" that is dropped, and an empty line that is dropped, giving {"a", "b"}.
std::vector<std::string> ParseTermList(std::string_view text) {
    std::vector<std::string> terms;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = Trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!line.empty() && std::find(terms.begin(), terms.end(), line) == terms.end()) {
            terms.emplace_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return terms;
}

} // namespace runse

namespace runse {

ProtectedRewrite RewriteArticleProtected(std::string_view article, int modeIndex, int isVip, CookieJar& sessionCookies,
                                         const std::vector<std::string>& terms, bool ignoreCase) {
    ProtectedRewrite result;
    const ProtectedArticle sent = ProtectTerms(article, terms, ignoreCase);
    // On failure the outcome is returned as the service left it, with nothing restored.
    result.outcome = RewriteArticle(sent.text, modeIndex, isVip, sessionCookies);
    if (!result.outcome.Succeeded) {
        return result;
    }
    // RewriteArticle recorded the placeholder text as BeforeText, so the user's own article
    // replaces it.
    result.outcome.BeforeText = std::string(article);
    const RestoredText back = RestoreTerms(result.outcome.AfterText, sent);
    result.unrestored = back.unrestored;
    // When any term went unrestored this sets AfterText to empty, because RestoreTerms gives no
    // text then.
    result.outcome.AfterText = back.text;
    return result;
}

std::string UnrestoredTermsMessage(const std::vector<std::string>& terms) {
    std::string names;
    for (const std::string& t : terms) {
        // Names are joined with the ideographic comma and have no separator before the first one.
        names += (names.empty() ? "" : "、") + t;
    }
    return "锁定词未能原样保留：" + names + "。为免改动，本次结果未显示。";
}

} // namespace runse
