#include "batch/article_encoding.h"

#include "service/codec.h"
#include "service/utf8.h"

#include <uchardet/uchardet.h>

#include <algorithm>

namespace runse {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A control character that no text file holds (a zero byte above all): binary data. In UTF-8 and
// in GBK alike every byte below 0x20 is the ASCII control itself.
bool HasBinaryControl(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r') {
            return true;
        }
    }
    return false;
}

// Characters a Chinese article is made of beyond ASCII: ideographs, CJK and full-width marks,
// general punctuation (quotes, dashes, the ellipsis), the middle dot.
bool LooksChinese(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x2000 && c <= 0x206F) || c == 0xB7;
}

// A reading of the bytes in one encoding: the text, and what its characters look like.
struct Reading {
    std::string text;
    std::size_t bad = 0;     // bytes (or UTF-16 units) that are no character
    std::size_t chinese = 0; // characters that look like Chinese text
    std::size_t odd = 0;     // other characters beyond ASCII
    std::size_t ascii = 0;
    bool controls = false; // a control character no text holds
};

void Count(Reading& reading, char32_t c) {
    if (c == utf8::Replacement) {
        ++reading.bad;
    } else if (c < 0x80) {
        ++reading.ascii;
        reading.controls =
            reading.controls || (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r');
    } else if (LooksChinese(c)) {
        ++reading.chinese;
    } else {
        ++reading.odd;
    }
}

// Counts the characters of UTF-8 text (every invalid byte one U+FFFD, as CheckUtf8 makes it).
Reading CountUtf8(std::string text, std::size_t knownBad) {
    Reading reading;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = utf8::Next(text, i); // an invalid byte is a character of its own
        Count(reading, c);
    }
    // A U+FFFD written in the file itself is a character, not a bad byte.
    reading.odd += reading.bad - std::min(reading.bad, knownBad);
    reading.bad = std::min(reading.bad, knownBad);
    reading.text = std::move(text);
    return reading;
}

std::size_t Occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

Reading ReadUtf8(std::string_view bytes) {
    std::string text = CheckUtf8(bytes);
    const std::size_t bad = Occurrences(text, kReplacement) - Occurrences(bytes, kReplacement);
    return CountUtf8(std::move(text), bad);
}

Reading ReadGbk(std::string_view bytes) {
    std::string text = LocalToUtf8(bytes);
    const std::size_t bad = Occurrences(text, kReplacement); // before the text is handed on
    return CountUtf8(std::move(text), bad);
}

Reading ReadUtf16(std::string_view bytes, bool little) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(little ? a | (b << 8) : (a << 8) | b));
    }
    std::string text;
    std::size_t bad = bytes.size() % 2; // an odd last byte
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = utf8::Replacement;
            ++bad;
        }
        utf8::AppendUtf8(text, c);
    }
    if (bytes.size() % 2 != 0) {
        utf8::AppendUtf8(text, utf8::Replacement);
    }
    return CountUtf8(std::move(text), bad);
}

// The detector's word on bytes that read as well in UTF-8 as in GBK.
bool DetectorSaysGbk(std::string_view bytes) {
    const uchardet_t detector = uchardet_new();
    if (detector == nullptr) {
        return false;
    }
    uchardet_handle_data(detector, bytes.data(), bytes.size());
    uchardet_data_end(detector);
    const std::string charset = uchardet_get_charset(detector);
    uchardet_delete(detector);
    return charset.starts_with("GB") || charset == "HZ-GB-2312";
}

} // namespace

DecodedArticle DecodeArticle(std::string_view bytes) {
    DecodedArticle out;
    Reading reading;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        reading = ReadUtf16(bytes.substr(2), little);
        out.encoding = little ? ArticleEncoding::Utf16Le : ArticleEncoding::Utf16Be;
    } else {
        if (HasBinaryControl(bytes)) {
            out.problem = "不是文本文件";
            return out;
        }
        if (bytes.starts_with(kBom)) {
            reading = ReadUtf8(bytes.substr(kBom.size()));
            out.encoding = ArticleEncoding::Utf8Bom;
        } else {
            Reading utf8 = ReadUtf8(bytes);
            // Beyond ASCII, GBK is read too, and the reading that looks more like a text wins. A
            // long text that reads as clean Chinese UTF-8 is taken as it is: GBK bytes do not make
            // dozens of such characters in a row by chance.
            const bool clearlyUtf8 = utf8.bad == 0 && utf8.odd == 0 && utf8.chinese >= 32;
            const bool beyondAscii = !clearlyUtf8 && utf8.bad + utf8.chinese + utf8.odd > 0;
            Reading gbk = beyondAscii ? ReadGbk(bytes) : Reading{};
            const std::size_t utf8Score = utf8.bad * 4 + utf8.odd;
            const std::size_t gbkScore = gbk.bad * 4 + gbk.odd;
            bool useGbk = beyondAscii && gbkScore < utf8Score;
            if (beyondAscii && gbkScore == utf8Score) {
                useGbk = DetectorSaysGbk(bytes); // both read as well: the detector decides
            }
            reading = useGbk ? std::move(gbk) : std::move(utf8);
            out.encoding = useGbk ? ArticleEncoding::Gbk : ArticleEncoding::Utf8;
        }
        reading.controls = false; // looked at in the bytes already
    }
    if (reading.controls) {
        out.encoding = ArticleEncoding::None;
        out.problem = "不是文本文件";
        return out;
    }
    // A few bad bytes are a damaged text; many are no text of this encoding at all.
    const std::size_t characters = reading.chinese + reading.odd + reading.ascii + reading.bad;
    if (reading.bad > std::max<std::size_t>(3, characters / 100) || reading.bad * 10 > characters) {
        out.encoding = ArticleEncoding::None;
        out.problem = "不是文本文件（编码不是 UTF-8、GBK 或带 BOM 的 UTF-16）";
        return out;
    }
    out.text = std::move(reading.text);
    out.badBytes = reading.bad;
    if (reading.bad > 0) {
        out.warning = "有 " + std::to_string(reading.bad) + " 处无法识别的字节，已显示为 �";
    }
    return out;
}

bool EncodeArticle(std::string_view utf8, ArticleEncoding encoding, std::string& bytes) {
    switch (encoding) {
    case ArticleEncoding::None:
    case ArticleEncoding::Utf8:
        bytes = std::string(utf8);
        return true;
    case ArticleEncoding::Utf8Bom:
        bytes = std::string(kBom) + std::string(utf8);
        return true;
    case ArticleEncoding::Gbk: {
        std::string gbk = Utf8ToLocal(utf8);
        if (LocalToUtf8(gbk) != utf8) {
            return false; // a character GBK does not hold
        }
        bytes = std::move(gbk);
        return true;
    }
    case ArticleEncoding::Utf16Le:
    case ArticleEncoding::Utf16Be: {
        const bool little = encoding == ArticleEncoding::Utf16Le;
        bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : utf8::ToUtf16(utf8)) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes.push_back(little ? low : high);
            bytes.push_back(little ? high : low);
        }
        return true;
    }
    }
    return false;
}

std::string EncodingName(ArticleEncoding encoding) {
    switch (encoding) {
    case ArticleEncoding::Utf8:
        return "UTF-8";
    case ArticleEncoding::Utf8Bom:
        return "UTF-8 BOM";
    case ArticleEncoding::Gbk:
        return "GBK";
    case ArticleEncoding::Utf16Le:
        return "UTF-16 LE";
    case ArticleEncoding::Utf16Be:
        return "UTF-16 BE";
    case ArticleEncoding::None:
        break;
    }
    return {};
}

} // namespace runse
