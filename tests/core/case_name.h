#pragma once

// Table cases read by name: a case type with a `name` member prints as that name, so a listing or
// a failure says "GetParam() = nested_quote" rather than dumping the case's bytes, and CaseName
// names each instantiated case after it ("Cases/JsonFieldTest.Reads/nested_quote"). A test file
// brings PrintTo into the namespace of its case types with `using test::PrintTo;`.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace runse::test {

template <class Case>
concept NamedCase = requires(const Case& c) {
    std::string_view(c.name);
};

// More constrained than GoogleTest's own PrintTo, so it is chosen for every named case.
template <class Case>
requires NamedCase<Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << std::string_view(c.name);
}

struct CaseName {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

} // namespace runse::test
