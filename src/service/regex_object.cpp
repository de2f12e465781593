#include "service/regex_object.h"

#include "service/text.h"
#include "service/utf8.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace runse {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The options that make PCRE2 read a pattern as JavaScript does: \u and \x take exactly four and
// two hex digits, [] matches nothing and [^] anything, a reference to a group that did not take
// part matches the empty text, $ is the end of the subject unless multi-line, and no \C can split
// a character. Subjects are UTF-8 that may hold invalid bytes; those never match.
constexpr uint32_t kJavaScriptOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                        PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

struct RegexObject::Impl {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::string subject;
    uint32_t groups = 0; // capture groups of the pattern
    bool global = true;
};

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;

bool RegexObject::Create(std::string_view pattern, std::string_view subject, bool caseSensitive, bool multiline,
                         bool global, bool quotePlaceholder) {
    m_impl.reset();
    const std::string source = quotePlaceholder ? ReplaceAll(pattern, "#引号", "\"") : std::string(pattern);

    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context) {
        return false;
    }
    // "." stops at CR and LF, and ^ and $ of a multi-line pattern see both as line ends.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);

    uint32_t options = kJavaScriptOptions;
    if (!caseSensitive) {
        options |= PCRE2_CASELESS;
    }
    if (multiline) {
        options |= PCRE2_MULTILINE;
    }
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    auto impl = std::make_unique<Impl>();
    impl->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                                   &errorOffset, context.get()));
    if (!impl->code) {
        return false;
    }
    pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl->groups);
    impl->subject = subject;
    impl->global = global;
    m_impl = std::move(impl);
    return true;
}

std::string RegexObject::Replace(std::string_view replacement) const {
    if (!m_impl) {
        return {};
    }
    const std::string& s = m_impl->subject;
    const std::size_t n = s.size();

    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(m_impl->code.get(), nullptr));
    if (!context || !data) {
        return {};
    }
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kDepthLimit);
    pcre2_set_heap_limit(context.get(), kHeapLimitKiB);

    std::string out;
    out.reserve(n);
    std::size_t copied = 0; // the subject is in `out` up to here
    std::size_t start = 0;  // where the next search begins
    while (start <= n) {
        const int rc = pcre2_match(m_impl->code.get(), reinterpret_cast<PCRE2_SPTR>(s.data()), n, start, 0, data.get(),
                                   context.get());
        if (rc <= 0) {
            break; // no match, or a limit hit: nothing more is replaced
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        const std::size_t matchStart = ov[0];
        const std::size_t matchEnd = ov[1];
        if (matchStart < copied || matchEnd < matchStart || matchEnd > n) {
            break; // cannot happen without \K in a look-around, which the compiler refuses
        }
        out.append(s, copied, matchStart - copied);

        // $$, $&, $`, $', $n and $nn as JavaScript's String.prototype.replace reads them.
        const uint32_t setGroups = static_cast<uint32_t>(rc) - 1;
        auto appendGroup = [&](uint32_t g) {
            if (g <= setGroups && ov[2 * g] != PCRE2_UNSET) {
                out.append(s, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
            }
        };
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            if (c != '$' || i + 1 >= replacement.size()) {
                out.push_back(c);
                continue;
            }
            const char next = replacement[i + 1];
            if (next == '$') {
                out.push_back('$');
                ++i;
            } else if (next == '&') {
                appendGroup(0);
                ++i;
            } else if (next == '`') {
                out.append(s, 0, matchStart);
                ++i;
            } else if (next == '\'') {
                out.append(s, matchEnd, std::string::npos);
                ++i;
            } else if (IsDigit(next)) {
                const uint32_t one = static_cast<uint32_t>(next - '0');
                const bool twoDigits = i + 2 < replacement.size() && IsDigit(replacement[i + 2]);
                const uint32_t two = twoDigits ? one * 10 + static_cast<uint32_t>(replacement[i + 2] - '0') : 0;
                if (twoDigits && two >= 1 && two <= m_impl->groups) {
                    appendGroup(two);
                    i += 2;
                } else if (one >= 1 && one <= m_impl->groups) {
                    appendGroup(one);
                    ++i;
                } else {
                    out.push_back(c); // no such group: the "$" stands for itself
                }
            } else {
                out.push_back(c);
            }
        }
        copied = matchEnd;

        if (!m_impl->global) {
            break;
        }
        // After an empty match the next search starts one character further on.
        start = matchEnd;
        if (matchEnd == matchStart) {
            if (start >= n) {
                break;
            }
            start += utf8::StepLength(s, start);
        }
    }
    out.append(s, copied, std::string::npos);
    return out;
}

} // namespace runse
