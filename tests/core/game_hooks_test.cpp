// The console consults the game only through its hook table: a recording
// table stands in for the game, and each console event must reach exactly
// the entries it names, only while the game accepted the image and, for the
// per-instruction entries, only while the game armed them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "core/game_hooks.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"

namespace zolvak::core {
namespace {

// Counts the calls to each hook entry. last_done keeps a copy of the latest DMA completion record.
struct Calls {
    int attach = 0;
    int instruction = 0;
    int handover = 0;
    int guard = 0;
    int dma_enabled = 0;
    int dma_begin = 0;
    int dma_done = 0;
    int state_loaded = 0;
    DmaTransfer last_done{};
};

// Function pointers carry no state: the recording table writes here.
Calls g_calls;
// The answer rec_attach gives, which decides whether the console accepts the game.
bool g_accept = true;
// The armed bits rec_armed reports. The console keeps only the game's own bits out of these.
u32 g_bits = 0;

bool rec_attach(Bus&) {
    ++g_calls.attach;
    return g_accept;
}
u32 rec_armed(const Bus&) noexcept {
    return g_bits;
}
void rec_instruction(Machine&) noexcept {
    ++g_calls.instruction;
}
void rec_handover(Machine&) noexcept {
    ++g_calls.handover;
}
// Returns 0 on every call. The tests count calls and never depend on the guard's value.
u32 rec_guard(Machine&, u32, u64) noexcept {
    ++g_calls.guard;
    return 0;
}
void rec_dma_enabled(Bus&, u32) noexcept {
    ++g_calls.dma_enabled;
}
void rec_dma_begin(Bus&, const DmaTransfer&) noexcept {
    ++g_calls.dma_begin;
}
void rec_dma_done(Bus&, const DmaTransfer& t) noexcept {
    ++g_calls.dma_done;
    g_calls.last_done = t;
}
void rec_state_loaded(Bus&) {
    ++g_calls.state_loaded;
}

// Points every entry at a recording function, so any event that reaches the table shows up in
// g_calls.
GameHooks recording_table() {
    GameHooks hooks;
    hooks.attach = rec_attach;
    hooks.armed = rec_armed;
    hooks.instruction = rec_instruction;
    hooks.handover = rec_handover;
    hooks.guard = rec_guard;
    hooks.dma_enabled = rec_dma_enabled;
    hooks.dma_begin = rec_dma_begin;
    hooks.dma_done = rec_dma_done;
    hooks.state_loaded = rec_state_loaded;
    return hooks;
}

// Resets the globals before create, because attach runs during creation: a rejecting game has
// exactly one attach call as soon as this returns. The image is 0x400 zero bytes.
std::unique_ptr<Machine> machine_for(bool accept, u32 bits) {
    g_calls = {};
    g_accept = accept;
    g_bits = bits;
    return Machine::create(std::vector<u8>(0x400, 0), recording_table());
}

// Channel 3 copies four halfwords inside EWRAM at once.
constexpr u32 kDma3 = 0x040000D4;
// The control halfword is written last because it enables the transfer, so source, destination and
// count must already be set. The transfer has finished once that write returns, as
// DmaDoneSeesTheTransfer checks without stepping.
void run_dma(Machine& m) {
    m.bus.write32(kDma3, 0x02000000);
    m.bus.write32(kDma3 + 4, 0x02000100);
    m.bus.write16(kDma3 + 8, 4);
    m.bus.write16(kDma3 + 10, 0x8000);  // enabled, immediate, halfwords
}

void step_ten(Machine& m) {
    for (int i = 0; i < 10; ++i) m.step();
}

void load_own_state(Machine& m) {
    const std::vector<u8> bytes = save_state(m);
    // ASSERT_TRUE inside a void helper ends only this helper on failure, not the calling test.
    ASSERT_TRUE(load_state(m, bytes).ok());
}

void sprite_guard(Machine& m) {
    rt_guard(&m, 0x08000000, 0, kTagGameGuard);
}

void hand_over(Machine& m) {
    rt_interp_one(&m);
}

struct EventCase {
    std::string name;
    std::function<void(Machine&)> event;
    // Pointer to the Calls counter that this event must raise.
    int Calls::*entry;
    int times;  // calls of `entry` while the game is accepted and armed
};

// run_dma appears three times because one transfer raises the enabled, begin and done entries, and
// each case checks one of them.
const EventCase kEvents[] = {
    {"InterpretedSteps", step_ten, &Calls::instruction, 10},
    {"HandOverFromTranslatedCode", hand_over, &Calls::handover, 1},
    {"SpriteGuard", sprite_guard, &Calls::guard, 1},
    {"DmaEnabled", run_dma, &Calls::dma_enabled, 1},
    {"DmaBegins", run_dma, &Calls::dma_begin, 1},
    {"DmaDone", run_dma, &Calls::dma_done, 1},
    {"StateLoaded", load_own_state, &Calls::state_loaded, 1},
};

class GameHookEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(GameHookEvents, ReachTheAcceptedGame) {
    const EventCase& c = GetParam();
    // kHookGameGuard is the armed bit that lets the per-instruction entries run here. With no bits
    // armed they stay silent.
    auto m = machine_for(true, kHookGameGuard);
    c.event(*m);
    EXPECT_EQ(g_calls.*c.entry, c.times);
}

TEST_P(GameHookEvents, NeverReachARejectingGame) {
    const EventCase& c = GetParam();
    auto m = machine_for(false, kHookGameGuard);
    EXPECT_EQ(g_calls.attach, 1);
    // A rejected game leaves every kHooksGame bit clear, even though g_bits holds kHookGameGuard.
    EXPECT_EQ(m->bus.hooks_armed & kHooksGame, 0u);
    c.event(*m);
    EXPECT_EQ(g_calls.*c.entry, 0);
}

INSTANTIATE_TEST_SUITE_P(Console, GameHookEvents, ::testing::ValuesIn(kEvents),
                         [](const auto& info) { return info.param.name; });

TEST(GameHooks, PerInstructionEntriesWaitForTheirBits) {
    auto m = machine_for(true, 0);
    EXPECT_EQ(m->bus.hooks_armed, 0u);
    step_ten(*m);
    hand_over(*m);
    EXPECT_EQ(g_calls.instruction, 0);
    EXPECT_EQ(g_calls.handover, 0);
}

TEST(GameHooks, ArmedBitsAreTheGamesOnly) {
    auto m = machine_for(true, kHookGameGuard | kHookMp2k);
    // A game cannot arm the sound-driver pins: those follow the shadows.
    EXPECT_EQ(m->bus.hooks_armed, kHookGameGuard);
}

TEST(GameHooks, DmaDoneSeesTheTransfer) {
    auto m = machine_for(true, 0);
    run_dma(*m);
    const DmaTransfer& t = g_calls.last_done;
    EXPECT_EQ(t.channel, 3u);
    EXPECT_EQ(t.src, 0x02000000u);
    EXPECT_EQ(t.dst, 0x02000100u);
    EXPECT_EQ(t.units, 4u);
    EXPECT_EQ(t.unit_size, 2u);
    EXPECT_EQ(t.control, 0x8000u);
}

TEST(GameHooks, WithoutAGameTheGuardsLetBlocksRun) {
    auto m = Machine::create(std::vector<u8>(0x400, 0));
    EXPECT_EQ(m->bus.hooks_armed, 0u);
    // With no hook table, the game-guard tag returns 0 and the notify tag returns 1.
    EXPECT_EQ(rt_guard(m.get(), 0x08000000, 0, kTagGameGuard), 0u);
    EXPECT_EQ(rt_guard(m.get(), 0x08000000, 0, kTagGameNotify), 1u);
}

}  // namespace
}  // namespace zolvak::core
