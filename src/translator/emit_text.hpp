#pragma once
// The one writer of the generated C: every producer formats straight onto
// the end of the unit's one buffer, with no text of its own in between.
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zolvak::translator {

// The line is formatted in a buffer on the stack and appended: formatting
// into the string itself resized it, zero-filling its new bytes, at every
// call, which cost more than the formatting over a cartridge's code.
template <class... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer line;
    fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
    out.append(line.data(), line.size());
}

}  // namespace zolvak::translator
