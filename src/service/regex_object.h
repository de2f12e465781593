#pragma once

// A regular expression bound to one subject: created with its options, the search runs at once,
// and the matches can then be replaced. ECMAScript grammar; "." does not match a line break.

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

    // Compiles `pattern` (every "#引号" a double quote when `quotePlaceholder`) and searches
    // `subject`. True when the search ran (also with no match); false for an invalid pattern.
    bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false, bool multiline = true,
                bool global = true, bool quotePlaceholder = false);

    // The subject with the matches (all with `global`, else the first) replaced by
    // `replacement` ($& $1 $$ as in ECMAScript; $` is the text since the previous match, as
    // std::regex formats it). Empty when `Create` failed or never ran.
    std::string Replace(std::string_view replacement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace runse
