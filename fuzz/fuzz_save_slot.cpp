// Save slot files: the checks of a slot read from disk, its summary, and
// the slot names a saves folder may hold.
#include <cstdint>
#include <string_view>

#include "session/save_slots.hpp"
#include "temp_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    const auto path = fuzz::TempInput::instance().write("Save1", data, size);
    (void)session::check_save_file(path);
    (void)session::load_slot_summary(path);
    (void)session::parse_slot_name(
        std::string_view(reinterpret_cast<const char*>(data), size < 32 ? size : 32));
    if (size >= session::kGameHeaderSize) {
        (void)session::game_file_summary(std::span<const u8>(data, session::kGameHeaderSize));
    }
    return 0;
}
