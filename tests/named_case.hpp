#pragma once
// Prints a parameterised test's case by its `name` field, so test listings
// (and ctest's names) show the case rather than a dump of its bytes. A test
// file opts in with `using zolvak::testing::PrintTo;` in the namespace of its
// case types.
#include <ostream>
#include <string_view>

namespace zolvak::testing {

template <class T>
requires requires(const T& c) {
    std::string_view(c.name);
}
void PrintTo(const T& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace zolvak::testing
