#pragma once

// The encodings of article files: the bytes a Windows user's text files come in, read into UTF-8,
// and UTF-8 written back in them.

#include <cstddef>
#include <string>
#include <string_view>

namespace runse {

enum class ArticleEncoding { None, Utf8, Utf8Bom, Gbk, Utf16Le, Utf16Be };

struct DecodedArticle {
    ArticleEncoding encoding = ArticleEncoding::None; // None when the bytes are not a text
    std::string text;                                 // UTF-8, without a byte-order mark
    std::string problem;                              // why it is not a text (shown to the user)
    std::size_t badBytes = 0;                         // bytes that are no character, read as U+FFFD
    std::string warning;                              // about them, for the file's row; empty when none
};

// Reads the bytes of an article file as the files of a Windows user come: UTF-16 LE or BE with a
// byte-order mark (Notepad's "Unicode"), UTF-8 with or without one, or GBK. Bytes valid in both
// UTF-8 and GBK (a short GBK text often is) are read as the one whose characters look like
// Chinese text, and where both do as the encoding detector (uchardet) says. A few bytes that are
// no character in the encoding chosen become U+FFFD with a warning; more than a few, a zero byte
// or another control character than tab, line feed, vertical tab, form feed and carriage return
// make it "not a text", with the reason.
DecodedArticle DecodeArticle(std::string_view bytes);

// The bytes of `utf8` in an article file's encoding (with its byte-order mark where it has one).
// False when a character of it cannot be written in that encoding (GBK holds no emoji): nothing
// is given then.
bool EncodeArticle(std::string_view utf8, ArticleEncoding encoding, std::string& bytes);

// The short name of an encoding for the file list ("UTF-8", "UTF-8 BOM", "GBK", "UTF-16 LE",
// "UTF-16 BE"; empty for None).
std::string EncodingName(ArticleEncoding encoding);

} // namespace runse
