#pragma once
// The one writer of the generated C: every producer formats straight onto
// the end of the unit's one buffer, with no text of its own in between.
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zolvak::translator {

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

}  // namespace zolvak::translator
