#pragma once

// Long articles go to the service in pieces that each fit its limit, and come back together in
// their order with the text between the pieces (line breaks, blank lines, indentation) exactly as
// it was.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runse {

// An article cut into pieces. gaps.size() == pieces.size() + 1: the article is
// gaps[0] + pieces[0] + gaps[1] + ... + pieces[n-1] + gaps[n]. Every piece starts and ends with a
// character other than white space (ASCII blanks, CR, LF and U+3000), so the service never sees
// white space at the edges of a piece; the gaps hold it and the client puts it back.
struct ArticlePieces {
    std::vector<std::string> gaps;
    std::vector<std::string> pieces;
};

// Cuts a UTF-8 article into pieces of at most `limit` characters as CountChars counts them (UTF-16
// code units, CR LF two). Lines are never cut when they fit: consecutive lines share a piece while
// it stays within the limit, and the cut between pieces falls at a line end. A line longer than the
// limit is cut at the last sentence end that fits (。！？；… ! ? ; or ". ", with closing quotes and
// brackets after them), or else at the last clause mark (，、：, :), or else at the last white
// space, or else at the limit itself, between two characters; never inside a web address
// (http://, https://, ftp://, www.) unless the address alone is longer than the limit. Time is
// linear in the article's length. An article of white space only has no pieces and one gap.
ArticlePieces SplitArticle(std::string_view article, std::size_t limit);

// The article again with each piece replaced by its rewritten form, in order. `rewritten` holds
// one text per piece.
std::string JoinArticle(const ArticlePieces& layout, const std::vector<std::string>& rewritten);

} // namespace runse
