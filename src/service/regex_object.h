#pragma once

// A regular expression bound to one subject: created with its options, and the matches in the
// subject then replaced. JavaScript syntax over PCRE2: "." takes a whole UTF-8
// character and no CR or LF; \s, \d, \w and \b are ASCII only; $ without `multiline` matches at
// the very end only. The engine keeps its backtracking state on the heap and stops at fixed match,
// depth and heap limits, so no pattern and no subject can exhaust the stack or run without end:
// where a search hits a limit, that search finds no match.

#include <memory>
#include <string>
#include <string_view>

namespace runse {

class RegexObject {
public:
    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject&) = delete;
    RegexObject& operator=(const RegexObject&) = delete;

    // Compiles `pattern` (every "#引号" a double quote when `quotePlaceholder`) and keeps a copy
    // of `subject`. True when the pattern compiled, whether or not it matches; false for an
    // invalid pattern (also one that is not well-formed UTF-8). Nothing but `Replace` reads the
    // matches, so the subject is searched there, as the replacement is built.
    bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false, bool multiline = true,
                bool global = true, bool quotePlaceholder = false);

    // The subject with the matches (all with `global`, else the first) replaced by
    // `replacement`, whose $& $` $' $n $nn and $$ mean what they mean in JavaScript. Bytes of
    // the subject that are not well-formed UTF-8 never match and come back unchanged. A search
    // that hits a limit ends the replacement there: the rest of the subject stays as it is.
    // Empty when `Create` failed or never ran.
    std::string Replace(std::string_view replacement) const;

    // The limits of one attempt to match at one start position.
    static constexpr unsigned kMatchLimit = 1'000'000;
    static constexpr unsigned kDepthLimit = 10'000;
    static constexpr unsigned kHeapLimitKiB = 16 * 1024;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace runse
