// Which armed hooks shut the chaining gate. A hook that must see addresses
// translated code goes on at shuts it; a pin where translated code never
// chains to, and the sprite patch, whose watched blocks ask its guard
// themselves, leave it open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "sound/gax.hpp"
#include "sound/mp2k.hpp"
#include "sound/rdrv.hpp"
#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using zolvak::testing::blank_machine;

struct ArmCase {
    std::string name;
    void (*arm)(Machine&);
    bool shut;
};

void mp2k_pin(Machine& m, u32 key) {
    m.bus.attach_shadow(std::make_unique<sound::Mp2kHle>());
    m.bus.mp2k_hle()->pins[0] = key;
    m.bus.mp2k_hle()->pin_count = 1;
}

void gax_pins(Machine& m, bool engaged) {
    m.bus.attach_shadow(std::make_unique<sound::GaxHle>());
    m.bus.gax_hle()->later_lineage = true;
    m.bus.gax_hle()->pins = {0x03001001, 0x03002001, 0x08001001};
    m.bus.gax_hle()->engaged = engaged;
}

void rdrv_pins(Machine& m) {
    m.bus.attach_shadow(std::make_unique<sound::RdrvHle>());
    m.bus.rdrv_hle()->pins = {0x02000101, 0x03000101, 0x03000201};
    m.bus.rdrv_hle()->engaged = true;
}

const std::vector<ArmCase> kArmCases = {
    {"Nothing", [](Machine&) {}, false},
    {"SoundDriverPinInIwram", [](Machine& m) { mp2k_pin(m, 0x03007001); }, false},
    {"SoundDriverPinInTheCartridge", [](Machine& m) { mp2k_pin(m, 0x08000201); }, true},
    {"PinInTheCartridgesUpperHalf", [](Machine& m) { mp2k_pin(m, 0x09000201); }, false},
    {"InactiveShadowsPinInTheCartridge",
     [](Machine& m) {
         mp2k_pin(m, 0x08000201);
         m.bus.mp2k_hle()->active = false;
     },
     false},
    {"EngagedLaterGaxWithOnePinInTheCartridge", [](Machine& m) { gax_pins(m, true); }, true},
    {"GaxNotYetEngaged", [](Machine& m) { gax_pins(m, false); }, false},
    {"RdrvPinsInRam", rdrv_pins, false},
    {"GameGuard", [](Machine& m) { m.bus.hooks_armed |= kHookGameGuard; }, false},
    {"GameWatch", [](Machine& m) { m.bus.hooks_armed |= kHookGameWatch; }, true},
    {"GameWrites", [](Machine& m) { m.bus.hooks_armed |= kHookGameWrites; }, true},
    {"GameEntries", [](Machine& m) { m.bus.hooks_armed |= kHookGameEntries; }, true},
};

class ChainGate : public ::testing::TestWithParam<ArmCase> {};

TEST_P(ChainGate, ShutsOnlyForHooksThatWatchChaining) {
    auto m = blank_machine();
    // A step puts the machine's first events on its clock.
    m->step();
    GetParam().arm(*m);
    // The shadows arm their own bits; the game hooks are set above as the
    // bus would set them for their state.
    const u32 game_bits = m->bus.hooks_armed;
    m->bus.arm_hooks();
    m->bus.hooks_armed |= game_bits;
    m->refresh_gate();
    if (GetParam().shut) {
        EXPECT_EQ(m->gate.gate_limit, 0u);
    } else {
        EXPECT_EQ(m->gate.gate_limit, m->gate.event_limit);
        EXPECT_GT(m->gate.gate_limit, m->bus.cycles);
    }
}

INSTANTIATE_TEST_SUITE_P(Hooks, ChainGate, ::testing::ValuesIn(kArmCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zolvak::core
