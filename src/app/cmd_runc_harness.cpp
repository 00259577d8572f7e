// runc's save-state, save-slot and battle-result harnesses: at frames named
// by environment switches they save and reload the machine's state, save a
// save slot and restore it through the play session's save-slot manager,
// drive the game's own file screen, force the result of the running battle
// and let the game's result screen finish, so that a scripted headless run
// shows that these leave the game running.
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "app/cmd_runc.hpp"
#include "app/headless.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/state.hpp"
#include "game/qorv_debug.hpp"
#include "session/autosave.hpp"
#include "session/game_controls.hpp"

namespace zolvak::app::runc {
namespace {

// The managers the harnesses open stand in for a play session's: a fixed
// cartridge-save path (only the files beside it are looked at) and, for the
// route probe, a fixed key in place of the image digest.
constexpr const char* kRouteProbeSave = "target/route-load-probe.sav";
constexpr const char* kRouteProbeKey = "0123456789abcdef";
constexpr const char* kSlotTestSave = "target/state-slot-legacy.sav";

}  // namespace

StateHarnesses::StateHarnesses() = default;
StateHarnesses::~StateHarnesses() = default;
StateHarnesses::StateHarnesses(StateHarnesses&&) noexcept = default;
StateHarnesses& StateHarnesses::operator=(StateHarnesses&&) noexcept = default;

Result<StateHarnesses> StateHarnesses::from_env(const core::Bus& bus) {
    namespace fs = std::filesystem;
    StateHarnesses harnesses;
    harnesses.debug_win_frame_ = frame_switch("QORV_DEBUG_WIN_FRAME");
    harnesses.roundtrip_frame_ = frame_switch("QORV_STATE_ROUNDTRIP");
    harnesses.manual_load_frame_ = frame_switch("QORV_MANUAL_LOAD_FRAME");
    harnesses.manual_load_slot_ = frame_switch("QORV_MANUAL_LOAD_SLOT").value_or(0);
    if (env::is_set("QORV_ROUTE_SAVE_MENU")) {
        const fs::path save = kRouteProbeSave;
        const fs::path parent = save.has_parent_path() ? save.parent_path() : fs::path(".");
        harnesses.route_probe_ =
            session::AutosaveManager::create(save, kRouteProbeKey, parent / "Saves");
    }
    harnesses.slot_save_frame_ = frame_switch("QORV_STATE_SLOT_SAVE_FRAME");
    harnesses.slot_load_frame_ = frame_switch("QORV_STATE_SLOT_LOAD_FRAME");
    if (const std::optional<std::string> dir = env::get("QORV_STATE_SLOTS_DIR")) {
        harnesses.slot_test_ =
            session::AutosaveManager::create(kSlotTestSave, sha256_hex(bus.rom), *dir);
    }
    return harnesses;
}

Status StateHarnesses::before_frame(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    // Each check reads the counter anew: a reload earlier in the iteration
    // may have moved it.
    if (route_probe_) route_probe_->poll_save_entry(machine);
    if (slot_test_) {
        slot_test_->tick(machine);
        if (slot_save_frame_ == bus.frame_count) {
            if (Status queued = slot_test_->request_save(0); !queued) return queued;
            fmt::print(stderr, "QORV_STATE_SLOT_TEST saved_frame={}\n", bus.frame_count);
        }
        if (slot_load_frame_ == bus.frame_count) {
            if (Status loaded = slot_test_->load_slot(machine, 1); !loaded) return loaded;
            fmt::print(stderr, "QORV_STATE_SLOT_TEST restored_frame={} callback={:08x}\n",
                       bus.frame_count, session::screen_routine(bus));
            // The slot test ends here; closing the manager waits for its
            // queued writes.
            slot_test_.reset();
        }
    }
    if (manual_load_frame_ == bus.frame_count) {
        if (Status driven = session::manual_save_load(machine, manual_load_slot_); !driven) {
            return driven;
        }
    }
    if (!roundtrip_done_ && roundtrip_frame_ == bus.frame_count) {
        const std::vector<u8> state = core::save_state(machine);
        if (Status loaded = core::load_state(machine, state); !loaded) return loaded;
        fmt::print(stderr, "QORV_STATE_ROUNDTRIP frame={} bytes={}\n", bus.frame_count,
                   state.size());
        roundtrip_done_ = true;
    }
    if (debug_win_frame_ == bus.frame_count) {
        const Status result = game::debug_force_battle_result(bus);
        fmt::print(stderr, "{}", game::debug_win_line(bus.frame_count, result));
    }
    game::debug_win_follow_up(bus);
    return {};
}

}  // namespace zolvak::app::runc
