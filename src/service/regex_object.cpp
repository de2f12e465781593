#include "service/regex_object.h"

#include "service/text.h"
#include "service/utf8.h"

#include <locale>
#include <regex>
#include <vector>

namespace runse {

namespace {

// The subject is matched as wide characters so that "." and classes take whole characters.
// Bytes that are not well-formed UTF-8 travel as U+DC80-U+DCFF (lone low surrogates, which
// no well-formed UTF-8 decodes to) and come back as the same bytes, so the parts of the
// subject that no match touches are returned unchanged.
std::wstring toWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        const int len = utf8::Decode(p + i, n - i, cp);
        if (len == 0) {
            out.push_back(static_cast<wchar_t>(0xDC00 | p[i]));
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(len);
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out.push_back(static_cast<wchar_t>(0xD800 | (cp >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 | (cp & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp & 0xFF)); // a byte carried through, see toWide
            continue;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
                const char32_t low = static_cast<char32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = utf8::Replacement; // a surrogate that a replacement text put there
        }
        utf8::AppendUtf8(out, cp);
    }
    return out;
}

} // namespace

struct RegexObject::Impl {
    std::wregex engine;
    std::wstring subject;
    std::vector<std::wsmatch> matches; // into `subject`; all of them, or the first only
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;

bool RegexObject::Create(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiline,
                         bool global, bool quotePlaceholder) {
    m_impl.reset();
    auto impl = std::make_unique<Impl>();
    const std::string source = quotePlaceholder ? ReplaceAll(pattern, "#引号", "\"") : std::string(pattern);

    auto flags = std::regex_constants::ECMAScript;
    if (!caseSensitive) {
        flags |= std::regex_constants::icase;
    }
    if (multiline) {
        flags |= std::regex_constants::multiline;
    }
    try {
        // The classic locale keeps \s, \w and case folding to ASCII, whatever the program's
        // global locale is.
        impl->engine.imbue(std::locale::classic());
        impl->engine.assign(toWide(source), flags);
        impl->subject = toWide(subject);
        const std::wstring& s = impl->subject;
        for (std::wsregex_iterator it(s.begin(), s.end(), impl->engine), end; it != end; ++it) {
            impl->matches.push_back(*it);
            if (!global) {
                break;
            }
        }
    } catch (const std::regex_error&) {
        return false; // invalid pattern, or a subject too complex for the engine
    }
    m_impl = std::move(impl);
    return true;
}

std::string RegexObject::Replace(std::string_view replacement) const {
    if (!m_impl) {
        return {};
    }
    const std::wstring& s = m_impl->subject;
    const std::wstring format = toWide(replacement);
    std::wstring out;
    out.reserve(s.size());
    auto pos = s.begin();
    try {
        for (const std::wsmatch& m : m_impl->matches) {
            out.append(pos, m[0].first);
            m.format(std::back_inserter(out), format);
            pos = m[0].second;
        }
    } catch (const std::regex_error&) {
        return {};
    }
    out.append(pos, s.end());
    return toUtf8(out);
}

} // namespace runse
