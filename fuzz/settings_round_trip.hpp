#pragma once
// The property both settings files share: whatever the text, the settings
// read from it write a file that reads back to the same file text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zolvak::fuzz {

template <class Parse, class Write>
void check_settings_round_trip(const std::uint8_t* data, std::size_t size, Parse parse,
                               Write write) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string written = write(parse(text));
    if (write(parse(written)) != written) std::abort();
}

}  // namespace zolvak::fuzz
