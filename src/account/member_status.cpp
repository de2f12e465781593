#include "account/member_status.h"

#include "service/utf8.h"

#include <optional>

namespace runse {

namespace {

std::optional<char32_t> HexUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

} // namespace

std::string DecodedJsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A backslash as the text's last byte has nothing after it to escape, so it is copied as
        // it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        const char e = text[i + 1];
        const char* simple = nullptr;
        switch (e) {
        case '/':
            simple = "/";
            break;
        case '\\':
            simple = "\\";
            break;
        case '"':
            simple = "\"";
            break;
        case 'b':
            simple = "\b";
            break;
        case 'f':
            simple = "\f";
            break;
        case 'n':
            simple = "\n";
            break;
        case 'r':
            simple = "\r";
            break;
        case 't':
            simple = "\t";
            break;
        default:
            break;
        }
        if (simple != nullptr) {
            out += simple;
            i += 2;
            continue;
        }
        const std::optional<char32_t> unit = HexUnit(text, i);
        if (!unit) {
            out += text[i++]; // not an escape JSON knows: as written
            continue;
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const std::optional<char32_t> low = HexUnit(text, i + 6);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                utf8::AppendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                i += 12;
                continue;
            }
        }
        // A high surrogate without its low partner lands here too, as does a low surrogate met
        // first; both are copied as their six written bytes.
        if (*unit >= 0xD800 && *unit <= 0xDFFF) {
            out.append(text.substr(i, 6)); // a lone surrogate: as written
        } else {
            utf8::AppendUtf8(out, *unit);
        }
        i += 6;
    }
    return out;
}

MemberStatusLines MemberStatusOf(int isVip, std::string_view expiry) {
    MemberStatusLines lines;
    // Only the VIP case decodes the expiry; an ordinary member gets the group line and no expiry
    // text.
    if (isVip == 0) {
        lines.group = "注册会员";
    } else if (isVip == 1) {
        lines.group = "VIP会员";
        lines.expiry = "VIP会员到期时间：" + DecodedJsonText(expiry);
        lines.showExpiry = true;
    }
    return lines;
}

} // namespace runse
