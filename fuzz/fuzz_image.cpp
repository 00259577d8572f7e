// Cartridge images: the reader's checks, then a short interpreted run of
// whatever the bytes hold.
#include <cstdint>
#include <memory>

#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "memfile.hpp"

namespace {

// A mutated program falls into an endless loop or a wild branch within its
// first few thousand instructions; the steps after that repeat what they
// already covered, at the cost of inputs not tried.
constexpr int kStepsPerInput = 4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    const fuzz::MemFile file(data, size);
    auto image = core::read_cartridge_image(file.path());
    if (!image) return 0;
    // One machine serves every input, started afresh on each image in the
    // memory it already holds: a machine built anew costs more than its run.
    static std::unique_ptr<core::Machine> machine;
    if (machine) {
        machine->restart(std::move(*image));
    } else {
        machine = core::Machine::create(std::move(*image));
    }
    for (int i = 0; i < kStepsPerInput; ++i) (void)machine->step();
    return 0;
}
