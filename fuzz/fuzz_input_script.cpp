// Recorded input scripts, read from a file.
#include <cstdint>

#include "app/input_script.hpp"
#include "memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    const fuzz::MemFile file(data, size);
    auto script = app::read_input_script(file.path());
    if (script) {
        // Frames 0 to 63 are queried only when the script was read; a rejected file ends the
        // input.
        for (u64 frame = 0; frame < 64; ++frame) (void)script->keys_at(frame);
    }
    return 0;
}
