#include "batch/article_split.h"

#include "service/codec.h"

namespace runse {

namespace {

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Bytes of the character at i: a well-formed UTF-8 sequence, or 1 for a byte that starts none
// (which CountChars also counts as one character).
std::size_t CharLength(std::string_view t, std::size_t i) {
    const auto b = static_cast<unsigned char>(t[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > t.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

// UTF-16 code units of one character of CharLength n.
std::size_t Units(std::size_t n) {
    return n == 4 ? 2 : 1;
}

constexpr std::string_view kIdeographicSpace = "\u3000";

// Length of the white-space character at i, or 0.
std::size_t WhiteAt(std::string_view t, std::size_t i) {
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        return 1;
    }
    return t.substr(i, kIdeographicSpace.size()) == kIdeographicSpace ? kIdeographicSpace.size() : 0;
}

bool IsOneOf(std::string_view ch, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (ch == s) {
            return true;
        }
    }
    return false;
}

bool EndsSentence(std::string_view ch) {
    return IsOneOf(ch, {"。", "！", "？", "；", "…", "!", "?", ";"});
}

bool ClosesSentence(std::string_view ch) {
    return IsOneOf(ch, {"”", "’", "」", "』", "）", "】", "》", "\"", "'", ")"});
}

bool EndsClause(std::string_view ch) {
    return IsOneOf(ch, {"，", "、", "：", ",", ":"});
}

std::size_t TrimEnd(std::string_view t, std::size_t begin, std::size_t end) {
    while (end > begin) {
        // Step back over one character: continuation bytes belong to the character before them.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (CharLength(t, start) != end - start || WhiteAt(t, start) != end - start) {
            break;
        }
        end = start;
    }
    return end;
}

std::size_t SkipWhite(std::string_view t, std::size_t i, std::size_t end) {
    while (i < end) {
        const std::size_t w = WhiteAt(t, i);
        if (w == 0) {
            break;
        }
        i += w;
    }
    return i;
}

// A character a web address may hold (RFC 3986's unreserved, reserved and percent sign).
bool InAddress(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Whether a web address starts at i.
bool AddressStarts(std::string_view t, std::size_t i) {
    const std::string_view rest = t.substr(i);
    return rest.starts_with("http://") || rest.starts_with("https://") || rest.starts_with("ftp://") ||
           rest.starts_with("www.");
}

// Cuts one line's content (no white space at its edges) into spans within the limit. Each span is
// scanned once (time linear in the line): the cut falls at the last sentence end that fits, else
// the last clause mark, else the last white space, else at the limit; never inside a web address
// unless the address alone is longer than the limit.
void CutLongLine(std::string_view t, Span line, std::size_t limit, std::vector<Span>& out) {
    std::size_t start = line.begin;
    for (;;) {
        std::size_t pos = start;
        std::size_t units = 0;
        std::size_t sentence = 0;
        std::size_t clause = 0;
        std::size_t space = 0;
        std::size_t address = std::string_view::npos; // where the web address being read began
        bool afterEnd = false;
        bool full = false;
        while (pos < line.end) {
            const std::size_t n = CharLength(t, pos);
            if (units + Units(n) > limit) {
                full = true;
                break;
            }
            units += Units(n);
            if (address == std::string_view::npos && n == 1 && AddressStarts(t, pos)) {
                address = pos;
            } else if (address != std::string_view::npos && (n != 1 || !InAddress(t[pos]))) {
                address = std::string_view::npos;
            }
            const std::string_view ch = t.substr(pos, n);
            pos += n;
            if (address != std::string_view::npos) {
                continue; // no cut inside an address
            }
            if (EndsSentence(ch) || (afterEnd && ClosesSentence(ch))) {
                sentence = pos;
                afterEnd = true;
            } else if (ch == "." && pos < line.end && WhiteAt(t, pos) != 0) {
                sentence = pos;
                afterEnd = true;
            } else {
                afterEnd = false;
                if (EndsClause(ch)) {
                    clause = pos;
                } else if (WhiteAt(t, pos - n) == n) {
                    space = pos;
                }
            }
        }
        if (!full) {
            out.push_back({start, line.end}); // the rest fits
            return;
        }
        // An address cut by the limit stays whole: the cut goes before it, if anything is there.
        const std::size_t limitCut = address != std::string_view::npos && address > start ? address : pos;
        std::size_t cut = sentence != 0 ? sentence : clause != 0 ? clause : space != 0 ? space : limitCut;
        if (cut == start) {
            cut = start + CharLength(t, start); // a limit below one character still moves on
        }
        out.push_back({start, TrimEnd(t, start, cut)});
        start = SkipWhite(t, cut, line.end);
        if (start == line.end) {
            return;
        }
    }
}

} // namespace

ArticlePieces SplitArticle(std::string_view article, std::size_t limit) {
    // The content of every line that is not blank, cut further where it is too long.
    std::vector<Span> spans;
    std::size_t lineStart = 0;
    while (lineStart < article.size()) {
        std::size_t lineEnd = article.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = article.size();
        }
        const std::size_t begin = SkipWhite(article, lineStart, lineEnd);
        const std::size_t end = TrimEnd(article, begin, lineEnd);
        if (begin < end) {
            CutLongLine(article, {begin, end}, limit, spans);
        }
        lineStart = lineEnd;
        while (lineStart < article.size() && (article[lineStart] == '\r' || article[lineStart] == '\n')) {
            ++lineStart;
        }
    }

    // Neighbouring spans share a piece while it stays within the limit.
    std::vector<Span> packed;
    std::size_t packedUnits = 0;
    for (const Span& s : spans) {
        const std::size_t units = CountChars(article.substr(s.begin, s.end - s.begin));
        if (!packed.empty()) {
            const std::size_t between = CountChars(article.substr(packed.back().end, s.begin - packed.back().end));
            if (packedUnits + between + units <= limit) {
                packed.back().end = s.end;
                packedUnits += between + units;
                continue;
            }
        }
        packed.push_back(s);
        packedUnits = units;
    }

    ArticlePieces layout;
    std::size_t at = 0;
    for (const Span& s : packed) {
        layout.gaps.emplace_back(article.substr(at, s.begin - at));
        layout.pieces.emplace_back(article.substr(s.begin, s.end - s.begin));
        at = s.end;
    }
    layout.gaps.emplace_back(article.substr(at));
    return layout;
}

std::string JoinArticle(const ArticlePieces& layout, const std::vector<std::string>& rewritten) {
    std::string out = layout.gaps.empty() ? std::string() : layout.gaps[0];
    for (std::size_t i = 0; i < rewritten.size() && i + 1 < layout.gaps.size(); ++i) {
        out += rewritten[i];
        out += layout.gaps[i + 1];
    }
    return out;
}

} // namespace runse
