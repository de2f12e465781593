#include "test_client.h"

#include "account/login_request.h"
#include "captcha.h"
#include "service/codec.h"
#include "service/cookies.h"
#include "service/extract.h"
#include "text.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace runse::standin::test {

// Each call builds a new client for port_, so only cookies_ links one request to the next; the
// stored text goes out as the Cookie header.
Reply Conversation::Get(const std::string& target) {
    httplib::Client client("127.0.0.1", port_);
    return Finish(client.Get(target.c_str(), CookieHeader()));
}

Reply Conversation::Post(const std::string& target, const std::string& body, const std::string& contentType) {
    httplib::Client client("127.0.0.1", port_);
    return Finish(client.Post(target.c_str(), CookieHeader(), body, contentType.c_str()));
}

// Walks cookies_ as "name=value" pieces split on "; ". Example: with "a=1; ab=2", asking for "ab"
// skips "a=1" because "a=" differs from "ab", then returns "2" from "ab=2".
std::string Conversation::Cookie(const std::string& name) const {
    std::size_t start = 0;
    while (start < cookies_.size()) {
        std::size_t end = cookies_.find("; ", start);
        end = end == std::string::npos ? cookies_.size() : end;
        const std::string_view piece = std::string_view(cookies_).substr(start, end - start);
        // The '=' test stops a name from matching a longer name that shares its prefix. The size
        // test guarantees that piece[name.size()] exists.
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=') {
            return std::string(piece.substr(name.size() + 1));
        }
        // Steps over the two-character separator; after the last piece end equals size, so start
        // passes it and the loop stops.
        start = end + 2;
    }
    // An absent cookie and a cookie with an empty value both come back as "".
    return {};
}

// Goes through the same MergeCookies as reply cookies, so cookies_ keeps the "; "-separated form
// that Cookie() reads.
void Conversation::SetCookie(const std::string& name, const std::string& value) {
    cookies_ = runse::MergeCookies(cookies_, name + "=" + value);
}

void Conversation::DropCookie(const std::string& name) {
    // Removal is expressed as a merge with the value "deleted", relying on MergeCookies' handling
    // of that value.
    cookies_ = runse::MergeCookies(cookies_, name + "=deleted");
}

httplib::Headers Conversation::CookieHeader() const {
    httplib::Headers headers;
    // An empty text sends no Cookie header at all rather than an empty one.
    if (!cookies_.empty()) {
        headers.emplace("Cookie", cookies_);
    }
    return headers;
}

Reply Conversation::Finish(const httplib::Result& result) {
    Reply reply;
    // On a transport failure, answered stays false, error holds the library's text for the error,
    // and cookies_ is left untouched.
    if (!result) {
        reply.error = httplib::to_string(result.error());
        return reply;
    }
    reply.answered = true;
    reply.status = result->status;
    reply.body = result->body;
    reply.headers = result->headers;
    // The reply's header lines as the client's request object hands them over.
    std::string headerText;
    // Rebuilds the headers as "Name: value\r\n" lines because ReplyCookies reads header text; each
    // Set-Cookie value is also kept raw in setCookies.
    for (const auto& [name, value] : result->headers) {
        headerText += name + ": " + value + "\r\n";
        if (name == "Set-Cookie") {
            reply.setCookies.push_back(value);
        }
    }
    // The merge runs for every answered reply, error statuses included, so cookies set on a
    // refusal still ride along on the next request.
    cookies_ = runse::MergeCookies(cookies_, runse::ReplyCookies(headerText));
    return reply;
}

std::string RawExchange(int port, std::string_view request, int timeoutSeconds) {
    // Failing to create the socket and failing to connect both return "", as does a peer that
    // closes without sending.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    // The timeout bounds each send and recv call separately, not the whole exchange, so a slow but
    // steady peer can take longer.
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            // A failed or zero write stops sending, but reading still follows.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        char buffer[16384];
        ssize_t n = 0;
        // Reads until recv returns 0 (peer closed) or a negative value (timeout or error); bytes
        // that arrived before either are kept.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return received;
}

std::string ClientField(std::string_view reply, std::string_view key) {
    return runse::JsonField(reply, key);
}

std::string ClientLastMember(std::string_view reply, std::string_view member) {
    // Cuts from the first `"member":"` to the next `"}`, so for {"code":0,"text":"ab"} and member
    // "text" the cut is ab; a value that itself holds `"}` is cut short.
    return runse::TakeBetween(reply, "\"" + std::string(member) + "\":\"", "\"}");
}

std::string ClientText(std::string_view reply, std::string_view member) {
    // Unescaping runs after the cut, so the cut itself sees the raw escapes.
    return runse::UnescapeUnicode(ClientLastMember(reply, member));
}

std::optional<std::string> DecodeEscapes(std::string_view text) {
    std::u32string out;
    // Reads exactly four hex digits of either case at `at`, e.g. "4f60" gives 0x4F60. Running past
    // the end or meeting a non-hex character gives nothing.
    auto hex4 = [&](std::size_t at) -> std::optional<char32_t> {
        if (at + 4 > text.size()) {
            return std::nullopt;
        }
        char32_t value = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char c = text[k];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    };
    std::size_t i = 0;
    // Code points gather in out and are encoded to UTF-8 once at the end.
    while (i < text.size()) {
        if (text[i] != '\\') {
            // Raw bytes pass through as they are (decoded as UTF-8 below).
            std::size_t end = text.find('\\', i);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            out += DecodeUtf8(text.substr(i, end - i));
            i = end;
            continue;
        }
        // A backslash as the last character has no escape letter.
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const char kind = text[i + 1];
        // The two views are parallel: the escape letter's index in simple picks the character at
        // the same index in meaning, e.g. 'n' at index 5 gives a newline.
        const std::string_view simple = "\"\\/bfnrt";
        const std::u32string_view meaning = U"\"\\/\b\f\n\r\t";
        if (const std::size_t k = simple.find(kind); k != std::string_view::npos) {
            out += meaning[k];
            i += 2;
            continue;
        }
        if (kind != 'u') {
            return std::nullopt;
        }
        const auto unit = hex4(i + 2);
        if (!unit) {
            return std::nullopt;
        }
        i += 6;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') {
                return std::nullopt;
            }
            const auto low = hex4(i + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return std::nullopt;
            }
            out += 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            out += *unit;
        }
    }
    return EncodeUtf8(out);
}

std::optional<JsonObject> ReadJson(std::string_view text) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
            ++i;
        }
    };
    // A string starting at text[i]: its decoded value; i moves past the closing quote.
    auto readString = [&]() -> std::optional<std::string> {
        if (i >= text.size() || text[i] != '"') {
            return std::nullopt;
        }
        // A backslash advances two characters, so an escaped quote does not end the scan. A raw
        // byte below 0x20 rejects the string, and a trailing backslash pushes i past the end and
        // fails below.
        const std::size_t start = ++i;
        while (i < text.size() && text[i] != '"') {
            if (static_cast<unsigned char>(text[i]) < 0x20) {
                return std::nullopt;
            }
            i += text[i] == '\\' ? 2 : 1;
        }
        if (i >= text.size()) {
            return std::nullopt;
        }
        // i++ steps past the closing quote after the body is measured; DecodeEscapes then
        // validates and decodes that body.
        return DecodeEscapes(text.substr(start, i++ - start));
    };
    JsonObject object;
    skipSpace();
    if (i >= text.size() || text[i++] != '{') {
        return std::nullopt;
    }
    skipSpace();
    bool first = true;
    // Every member after the first must follow a comma. So {} gives an empty object, while
    // {"a":1,} fails when readString meets '}'.
    while (i < text.size() && text[i] != '}') {
        if (!first) {
            if (text[i++] != ',') {
                return std::nullopt;
            }
            skipSpace();
        }
        first = false;
        auto name = readString();
        skipSpace();
        if (!name || i >= text.size() || text[i++] != ':') {
            return std::nullopt;
        }
        skipSpace();
        std::optional<std::string> value;
        if (i < text.size() && text[i] == '"') {
            value = readString();
        } else {
            // Consumes characters that can occur in numbers and in the three literals. A word
            // counts as a number only by its first character ('-' or a digit) and is kept as its
            // text. '{' and '[' are not in the set, so nested values give an empty word and fail.
            const std::size_t start = i;
            while (i < text.size() &&
                   std::string_view("+-.0123456789eEtrufalsn").find(text[i]) != std::string_view::npos) {
                ++i;
            }
            const std::string_view word = text.substr(start, i - start);
            const bool number = !word.empty() && (word.front() == '-' || (word.front() >= '0' && word.front() <= '9'));
            if (number || word == "true" || word == "false" || word == "null") {
                value = std::string(word);
            }
        }
        // emplace reports false for a repeated name, so duplicate members reject the whole text
        // rather than one value winning.
        if (!value || !object.emplace(std::move(*name), std::move(*value)).second) {
            return std::nullopt;
        }
        skipSpace();
    }
    if (i >= text.size() || text[i++] != '}') {
        return std::nullopt;
    }
    skipSpace();
    // Anything other than whitespace after the closing brace rejects the text.
    return i == text.size() ? std::optional<JsonObject>(std::move(object)) : std::nullopt;
}

std::string Json(std::string_view reply, std::string_view key) {
    const auto object = ReadJson(reply);
    if (!object) {
        return "<not JSON>";
    }
    const auto it = object->find(key);
    return it == object->end() ? "<missing>" : it->second;
}

std::string Field(std::string_view reply, std::string_view key) {
    // The strict parse only gates the result; the value returned comes from the client's JsonField
    // cut and UnescapeUnicode, not from ReadJson's decoding.
    if (!ReadJson(reply)) {
        return "<not JSON>";
    }
    return runse::UnescapeUnicode(runse::JsonField(reply, key));
}

std::optional<std::string> Gunzip(std::string_view packed) {
    z_stream stream{};
    // Window bits 15 + 16 make zlib expect a gzip header and trailer rather than a bare zlib
    // stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    int rc = Z_OK;
    char buffer[65536];
    // Each round refills the buffer and appends what inflate produced. The loop ends on
    // Z_STREAM_END or on any error, including running out of input early, which also covers empty
    // input.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Requiring avail_in == 0 rejects any bytes after the first gzip member.
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

RawAnswer ReadRawAnswer(std::string_view bytes) {
    RawAnswer answer;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (bytes.substr(0, 9) != "HTTP/1.1 " || end == std::string_view::npos) {
        return answer;
    }
    // The status is the three characters after "HTTP/1.1 "; atoi gives 0 when they are not digits.
    answer.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
    answer.head = std::string(bytes.substr(0, end));
    // A lowercased copy finds the header in any case. Searching with a leading "\r\n" matches only
    // at the start of a header line.
    std::string lower = answer.head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t length = lower.find("\r\ncontent-length:");
    if (length != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:"; strtoull skips the spaces after the colon.
        answer.contentLength = std::strtoull(lower.c_str() + length + 17, nullptr, 10);
    }
    answer.body = std::string(bytes.substr(end + 4));
    // Bytes beyond Content-Length are dropped, and a shorter body is kept as received. Example:
    // "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc" gives status 200 and body "ab".
    if (length != std::string::npos && answer.body.size() > answer.contentLength) {
        answer.body.resize(answer.contentLength);
    }
    return answer;
}

std::string Encode(std::string_view text) {
    return runse::UrlEncode(text, true, true);
}

std::string LoginDigest(std::string_view password) {
    return runse::PasswordDigest(password);
}

std::optional<Picture> ReadPng(std::string_view png) {
    const std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    if (png.substr(0, 8) != signature) {
        return std::nullopt;
    }
    auto be32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    Picture picture;
    std::string packed;
    bool ended = false;
    std::size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it spans 12 +
    // length bytes. The CRC covers type and data, which is exactly the `typed` view.
    while (at + 12 <= png.size() && !ended) {
        const std::uint32_t length = be32(at);
        // A length that runs past the buffer rejects the file instead of reading out of range.
        if (at + 12 + length > png.size()) {
            return std::nullopt;
        }
        const std::string_view typed = png.substr(at + 4, 4 + length);
        const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        if (crc != be32(at + 8 + length)) {
            return std::nullopt;
        }
        const std::string_view type = typed.substr(0, 4);
        const std::string_view data = typed.substr(4);
        if (type == "IHDR") {
            // IHDR must carry 13 data bytes whose last five match exactly, fixing the 8-bit RGB
            // layout the row arithmetic below assumes. Width and height are the first two
            // big-endian words of the data.
            if (data.size() != 13 || data.substr(8) != std::string_view("\x08\x02\x00\x00\x00", 5)) {
                return std::nullopt;
            }
            picture.width = static_cast<int>(be32(at + 8));
            picture.height = static_cast<int>(be32(at + 12));
        } else if (type == "IDAT") {
            // IDAT payloads are joined in order before one inflate.
            packed += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    // IEND must be reached exactly at the end of the buffer, and an IHDR must have been seen;
    // without one, width and height stay 0.
    if (!ended || at != png.size() || picture.width <= 0 || picture.height <= 0) {
        return std::nullopt;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3;
    // Each row is one filter byte plus width * 3 bytes; a 2x2 picture gives rowBytes 6 and rawSize
    // 14.
    uLongf rawSize = static_cast<uLongf>((rowBytes + 1) * static_cast<std::size_t>(picture.height));
    // The spare byte means data inflating past rawSize either fails or reports got > rawSize. That
    // case is rejected, as is data that falls short.
    std::string raw(rawSize + 1, '\0');
    uLongf got = rawSize + 1;
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &got, reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        got != rawSize) {
        return std::nullopt;
    }
    for (int y = 0; y < picture.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * (rowBytes + 1);
        // Only filter type 0 is accepted, so the stored row bytes are the pixels themselves and
        // are copied straight into rgb.
        if (raw[row] != '\0') {
            return std::nullopt;
        }
        picture.rgb.insert(picture.rgb.end(), raw.begin() + static_cast<std::ptrdiff_t>(row + 1),
                           raw.begin() + static_cast<std::ptrdiff_t>(row + 1 + rowBytes));
    }
    return picture;
}

std::string ReadDigits(const Picture& picture) {
    // A pixel is ink when all three channels are below 128; rgb is row-major with three bytes per
    // pixel.
    auto ink = [&](int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
        return picture.rgb[at] < 128 && picture.rgb[at + 1] < 128 && picture.rgb[at + 2] < 128;
    };
    auto inkColumn = [&](int x) {
        for (int y = 0; y < picture.height; ++y) {
            if (ink(x, y)) {
                return true;
            }
        }
        return false;
    };
    // The font's glyphs cut to their own ink, as rows of '#' and '.'.
    auto cut = [](const std::vector<std::string>& rows) {
        std::size_t left = std::string::npos;
        std::size_t right = 0;
        std::size_t top = std::string::npos;
        std::size_t bottom = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                if (rows[r][c] == '#') {
                    left = std::min(left, c);
                    right = std::max(right, c);
                    top = std::min(top, r);
                    bottom = std::max(bottom, r);
                }
            }
        }
        std::vector<std::string> out;
        // Rows with no '#' at all give an empty shape.
        if (left == std::string::npos) {
            return out;
        }
        for (std::size_t r = top; r <= bottom; ++r) {
            out.push_back(rows[r].substr(left, right - left + 1));
        }
        return out;
    };
    std::string digits;
    int x = 0;
    // A glyph is a maximal run of columns holding ink anywhere; a blank column separates glyphs,
    // so touching digits are read as one shape.
    while (x < picture.width) {
        if (!inkColumn(x)) {
            ++x;
            continue;
        }
        const int x0 = x;
        while (x < picture.width && inkColumn(x)) {
            ++x;
        }
        // One glyph: one sample in every kGlyphScale x kGlyphScale block. Rows are sampled
        // every kGlyphScale pixels from the top, so each sample falls in exactly one block row.
        std::vector<std::string> sampled;
        for (int y = 0; y < picture.height; y += kGlyphScale) {
            std::string row;
            // Sampling starts one pixel right of the glyph's first ink column.
            for (int gx = x0 + 1; gx < x; gx += kGlyphScale) {
                row += ink(gx, y) ? '#' : '.';
            }
            sampled.push_back(row);
        }
        // Both the sample and the font glyph are trimmed to their ink box, so only the shape is
        // compared, not its position.
        const auto shape = cut(sampled);
        char found = '?';
        for (char d = '0'; d <= '9' && found == '?'; ++d) {
            std::vector<std::string> font;
            // Each font row is a bit mask read high bit first across kGlyphColumns columns; with
            // three columns, 0b101 becomes "#.#".
            for (std::uint8_t bits : DigitGlyph(d)) {
                std::string row;
                for (int c = kGlyphColumns - 1; c >= 0; --c) {
                    row += ((bits >> c) & 1) != 0 ? '#' : '.';
                }
                font.push_back(row);
            }
            // Requires exact equality. The first digit from '0' upward that matches wins, and no
            // match leaves '?'.
            if (cut(font) == shape) {
                found = d;
            }
        }
        digits += found;
    }
    return digits;
}

} // namespace runse::standin::test
