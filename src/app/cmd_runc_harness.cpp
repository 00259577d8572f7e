// runc's save-state and battle-result harnesses: at frames named by
// environment switches they save and reload the machine's state, force the
// result of the running battle, and let the game's result screen finish, so
// that a scripted headless run shows that these leave the game running.
//
// The harnesses that drive the save-slot manager or the game's own save menu
// need the play session's persistence, which this build does not have yet;
// asking for them ends the run at start-up with a text that says so, rather
// than running without them.
#include <cstdio>

#include <fmt/format.h>

#include "app/cmd_runc.hpp"
#include "app/headless.hpp"
#include "common/env.hpp"
#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/state.hpp"

namespace zolvak::app::runc {
namespace {

// The game keeps the address of its current main routine here; this value is
// the battle result screen's.
constexpr u32 kMainRoutineWord = 0x03002804 - core::kIwramBase;
constexpr u32 kResultScreenRoutine = 0x08025115;
// The result screen's busy flags and the byte that asks it to clean up.
constexpr u32 kResultBusyByte = 0x0200F424 - core::kEwramBase;
constexpr u8 kResultBusyBit = 0x08;
constexpr u32 kResultCleanupByte = 0x0200F390 - core::kEwramBase;
constexpr u8 kResultCleanupRequest = 8;

Error unavailable(std::string_view name, std::string_view what) {
    return fail("{}: {} is not available yet", name, what);
}

// Forcing a battle result needs the game's battle hooks, which this build
// does not have yet; the harness reports that in its own result form.
Status debug_force_battle_result(core::Bus&) {
    return fail("the debug battle result is not available yet");
}

// After a forced result: once the game's result screen has run and is idle,
// ask it to clean up so that the game returns to the map.
void result_screen_follow_up(core::Bus& bus) {
    if (!bus.battle_result_flag) return;
    if (core::load_le32(bus.iwram, kMainRoutineWord) != kResultScreenRoutine) {
        bus.battle_result_flag = false;
        return;
    }
    if ((bus.ewram[kResultBusyByte] & kResultBusyBit) != 0) return;
    bus.ewram[kResultCleanupByte] = kResultCleanupRequest;
    bus.battle_result_flag = false;
    fmt::print(stderr,
               "QORV_DEBUG_WIN frame={} result_screen_finished=true cleanup_requested=true\n",
               bus.frame_count);
}

}  // namespace

Result<StateHarnesses> StateHarnesses::from_env() {
    StateHarnesses harnesses;
    harnesses.debug_win_frame_ = frame_switch("QORV_DEBUG_WIN_FRAME");
    harnesses.roundtrip_frame_ = frame_switch("QORV_STATE_ROUNDTRIP");
    if (frame_switch("QORV_MANUAL_LOAD_FRAME")) {
        return unavailable("QORV_MANUAL_LOAD_FRAME", "loading through the game's save menu");
    }
    if (env::is_set("QORV_ROUTE_SAVE_MENU")) {
        return unavailable("QORV_ROUTE_SAVE_MENU", "the save-slot manager");
    }
    if (env::is_set("QORV_STATE_SLOTS_DIR")) {
        return unavailable("QORV_STATE_SLOTS_DIR", "the save-slot manager");
    }
    return harnesses;
}

Status StateHarnesses::before_frame(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    // Each check reads the counter anew: a reload earlier in the iteration
    // may have moved it.
    if (!roundtrip_done_ && roundtrip_frame_ == bus.frame_count) {
        const std::vector<u8> state = core::save_state(machine);
        if (Status loaded = core::load_state(machine, state); !loaded) return loaded;
        fmt::print(stderr, "QORV_STATE_ROUNDTRIP frame={} bytes={}\n", bus.frame_count,
                   state.size());
        roundtrip_done_ = true;
    }
    if (debug_win_frame_ == bus.frame_count) {
        const Status result = debug_force_battle_result(bus);
        const std::string shown =
            result ? std::string("Ok(())") : fmt::format("Err(\"{}\")", result.error_text());
        fmt::print(stderr, "QORV_DEBUG_WIN frame={} result={}\n", bus.frame_count, shown);
    }
    result_screen_follow_up(bus);
    return {};
}

}  // namespace zolvak::app::runc
