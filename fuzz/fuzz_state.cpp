// Machine states. Random bytes rarely get past the first fields, so the input
// is read as edits of a real state: each five bytes are a payload offset
// (little-endian, taken modulo the size) and the byte written there; a
// trailing byte count below five cuts the payload by that many bytes times
// a prime. The header's digests are then made to match, so every input
// reaches the payload's parser, checks and adoption.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/machine.hpp"
#include "core/state.hpp"

namespace {

void digest_into(std::span<const std::uint8_t> bytes, std::uint8_t* out) {
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    static const std::vector<u8> image(0x400, 0);
    // One machine serves every input: building one costs far more than a
    // state's whole round, and a load that fails leaves the machine as it
    // was. After a load that took, the baseline is loaded back, so each
    // input starts from the same machine.
    static const std::unique_ptr<core::Machine> machine = core::Machine::create(image);
    static const std::vector<u8> baseline = [] {
        for (int i = 0; i < 5000; ++i) (void)machine->step();
        return core::save_state(*machine);
    }();
    static bool changed = false;
    static std::uint8_t rom_digest[32];
    static std::uint8_t bios_digest[32];
    static const bool digested = [] {
        digest_into(machine->bus.rom, rom_digest);
        digest_into(machine->bus.bios, bios_digest);
        return true;
    }();
    (void)digested;
    // Parsed states and the edited copy keep their buffers from input to
    // input: fresh ones of a state's size cost more than the parse.
    static core::BusSnapshot parsed;
    static std::vector<u8> state;
    if (changed && !core::load_state(*machine, baseline, parsed)) __builtin_trap();
    changed = false;

    state.assign(baseline.begin(), baseline.end());
    const std::size_t payload = state.size() - core::kStateHeaderSize;
    std::size_t i = 0;
    for (; i + 5 <= size; i += 5) {
        const u32 offset = static_cast<u32>(data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                            static_cast<u32>(data[i + 3]) << 24);
        state[core::kStateHeaderSize + offset % payload] = data[i + 4];
    }
    if (i < size) state.resize(state.size() - std::min<std::size_t>(payload, (size - i) * 7919));

    const std::span<const u8> bytes(state);
    std::copy(std::begin(rom_digest), std::end(rom_digest), state.data() + 8);
    std::copy(std::begin(bios_digest), std::end(bios_digest), state.data() + 40);
    digest_into(bytes.subspan(core::kStateHeaderSize), state.data() + 72);
    if (core::load_state(*machine, state, parsed)) {
        changed = true;
        // What was loaded runs and saves again.
        for (int k = 0; k < 2000; ++k) (void)machine->step();
        (void)core::save_state(*machine);
    }
    (void)core::read_state_preview(state);
    return 0;
}
