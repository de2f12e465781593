#include "service/codec.h"

#include "service/utf8.h"

#include <array>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace runse {

namespace {

constexpr std::string_view ReplacementUtf8 = "\xEF\xBF\xBD"; // U+FFFD

bool isAscii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) {
        any |= static_cast<unsigned char>(c);
    }
    return any < 0x80;
}

#ifdef _WIN32
// On Windows the conversions are the system's code page 936 functions. Both directions walk
// the text themselves where the bytes are not what the code page takes, so that a character GBK
// lacks and a byte that is not GBK come out as elsewhere ("?" and U+FFFD, one per character).
constexpr UINT kGbkCodePage = 936;

// UTF-16 code units of GBK bytes that the code page takes whole; false when it refuses them.
bool GbkToWide(std::string_view gbk, std::wstring& out) {
    if (gbk.empty()) {
        out.clear();
        return true;
    }
    const int n =
        MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    if (n <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), static_cast<int>(gbk.size()), out.data(),
                               n) == n;
}

std::string WideToUtf8(const std::wstring& wide) {
    std::string out;
    utf8::AppendUtf16AsUtf8(out, std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
    return out;
}

} // namespace

std::string Utf8ToLocal(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    // One UTF-16 unit per character; what code page 936 can never hold (an invalid byte, a
    // character beyond the basic plane) is "?" already.
    std::wstring wide;
    wide.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        const int len = utf8::Decode(p + i, utf8.size() - i, cp);
        if (len == 0) {
            wide.push_back(L'?');
            ++i;
            continue;
        }
        wide.push_back(cp > 0xFFFF ? L'?' : static_cast<wchar_t>(cp));
        i += static_cast<std::size_t>(len);
    }
    // No best fit: a character GBK lacks is "?", never a look-alike.
    const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, "?", nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(),
                            n, "?", nullptr);
    }
    return out;
}

std::string LocalToUtf8(std::string_view gbk) {
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    std::wstring wide;
    if (GbkToWide(gbk, wide)) {
        return WideToUtf8(wide);
    }
    // Character by character: ASCII as it is, a lead byte with a byte of the trail range after it
    // as one character, any other byte alone; what the code page refuses is U+FFFD.
    std::wstring all;
    all.reserve(gbk.size());
    std::size_t i = 0;
    while (i < gbk.size()) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        std::size_t len = 1;
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size()) {
            const auto trail = static_cast<unsigned char>(gbk[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                len = 2;
            }
        }
        if (lead < 0x80) {
            all.push_back(static_cast<wchar_t>(lead));
        } else if (GbkToWide(gbk.substr(i, len), wide) && wide.size() == 1) {
            all += wide;
        } else {
            all.push_back(static_cast<wchar_t>(0xFFFD));
        }
        i += len;
    }
    return WideToUtf8(all);
}

#else

// One iconv descriptor per thread and direction, opened on first use and closed when the
// thread ends: iconv_open loads a conversion module and is far dearer than a conversion,
// while a descriptor carries shift state and must not be shared between threads.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) {
            iconv_close(m_cd);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Runs `in` through `cd`. Where iconv stops at a sequence it cannot convert, `onBad` is asked
// how many input bytes to skip and appends its stand-in to the output. Empty text when the
// descriptor could not be opened.
template <typename OnBad> std::string convert(const IconvHandle& handle, std::string_view in, OnBad onBad) {
    if (!handle.valid()) {
        return {};
    }
    iconv_t cd = handle.get();
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state

    std::string out(in.size() * 2 + 16, '\0');
    std::size_t used = 0;
    char* inPtr = const_cast<char*>(in.data()); // iconv's signature; the input is not written
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        used = static_cast<std::size_t>(outPtr - out.data());
        if (rc != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            std::string standIn;
            const std::size_t skip = onBad(std::string_view(inPtr, inLeft), standIn);
            inPtr += skip;
            inLeft -= skip;
            if (out.size() - used < standIn.size()) {
                out.resize(out.size() * 2 + standIn.size());
            }
            out.replace(used, standIn.size(), standIn);
            used += standIn.size();
        } else {
            return {};
        }
    }
    out.resize(used);
    return out;
}

} // namespace

namespace {

// glibc's iconv drops the Unicode tag characters U+E0000-U+E007F (F3 A0 80 80 - F3 A0 81 BF)
// without a word when the target cannot hold them; like every other character GBK lacks, each
// becomes "?" here.
std::string questionTagCharacters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::string_view rest = utf8.substr(i);
        if (rest.size() >= 4 && rest[0] == '\xF3' && rest[1] == '\xA0' && (rest[2] == '\x80' || rest[2] == '\x81') &&
            utf8::IsContinuation(static_cast<unsigned char>(rest[3]))) {
            out.push_back('?');
            i += 4;
        } else {
            out.push_back(utf8[i++]);
        }
    }
    return out;
}

} // namespace

std::string Utf8ToLocal(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    std::string questioned;
    if (utf8.find("\xF3\xA0") != std::string_view::npos) {
        questioned = questionTagCharacters(utf8);
        utf8 = questioned;
    }
    thread_local const IconvHandle toGbk("GBK", "UTF-8");
    return convert(toGbk, utf8, [](std::string_view rest, std::string& standIn) -> std::size_t {
        standIn = "?";
        // A well-formed character that GBK lacks is skipped whole; an invalid byte alone.
        char32_t cp;
        const int len = utf8::Decode(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), cp);
        return len == 0 ? 1 : static_cast<std::size_t>(len);
    });
}

std::string LocalToUtf8(std::string_view gbk) {
    if (isAscii(gbk)) {
        return std::string(gbk);
    }
    thread_local const IconvHandle fromGbk("UTF-8", "GBK");
    return convert(fromGbk, gbk, [](std::string_view rest, std::string& standIn) -> std::size_t {
        standIn = ReplacementUtf8;
        // A lead byte with a byte of the trail range after it is one (unmapped) character.
        const auto lead = static_cast<unsigned char>(rest[0]);
        if (lead >= 0x81 && lead <= 0xFE && rest.size() >= 2) {
            const auto trail = static_cast<unsigned char>(rest[1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                return 2;
            }
        }
        return 1;
    });
}

#endif

std::string CheckUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    std::size_t copied = 0; // bytes[0, copied) are already in out
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const int len = utf8::Decode(p + i, n - i, cp);
        if (len > 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        if (out.empty()) {
            out.reserve(n + 16);
        }
        out.append(bytes.substr(copied, i - copied));
        out.append(ReplacementUtf8);
        ++i;
        copied = i;
    }
    if (copied == 0) {
        return std::string(bytes);
    }
    out.append(bytes.substr(copied));
    return out;
}

std::size_t CountChars(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++count;
            ++i;
            continue;
        }
        // Fast path for the bulk of Chinese text: a lead byte E1-EC or EE-EF takes any two
        // continuation bytes (E0 and ED restrict the second byte and go the long way).
        if (i + 2 < n && (static_cast<unsigned char>(b - 0xE1) <= 0x0B || (b & 0xFE) == 0xEE) &&
            utf8::IsContinuation(p[i + 1]) && utf8::IsContinuation(p[i + 2])) {
            ++count;
            i += 3;
            continue;
        }
        char32_t cp;
        const int len = utf8::Decode(p + i, n - i, cp);
        if (len == 0) {
            ++count; // read as U+FFFD
            ++i;
        } else {
            count += len == 4 ? 2 : 1; // beyond the basic plane: a surrogate pair
            i += static_cast<std::size_t>(len);
        }
    }
    return count;
}

std::string UrlEncode(std::string_view text, bool keepUnreserved, bool utf8First) {
    if (text.empty()) {
        return {};
    }
    std::string local;
    std::string_view bytes = text;
    if (!utf8First) {
        local = Utf8ToLocal(text);
        bytes = local;
    }
    static constexpr std::array<bool, 256> unreserved = [] {
        std::array<bool, 256> table{};
        for (int c = '0'; c <= '9'; ++c) {
            table[c] = true;
        }
        for (int c = 'A'; c <= 'Z'; ++c) {
            table[c] = true;
            table[c + ('a' - 'A')] = true;
        }
        table['-'] = true;
        table['.'] = true;
        return table;
    }();
    static constexpr char hex[] = "0123456789ABCDEF";

    std::string out(bytes.size() * 3, '\0');
    char* w = out.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (keepUnreserved && unreserved[b]) {
            *w++ = c;
        } else {
            *w++ = '%';
            *w++ = hex[b >> 4];
            *w++ = hex[b & 0x0F];
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

} // namespace runse
