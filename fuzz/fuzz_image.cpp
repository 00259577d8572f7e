// Cartridge images: the reader's checks, then a short interpreted run of
// whatever the bytes hold.
#include <cstdint>

#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "memfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    const fuzz::MemFile file(data, size);
    auto image = core::read_cartridge_image(file.path());
    if (!image) return 0;
    auto machine = core::Machine::create(std::move(*image));
    for (int i = 0; i < 20000; ++i) (void)machine->step();
    return 0;
}
