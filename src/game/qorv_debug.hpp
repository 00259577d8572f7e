#pragma once
// Debug battle result: ends the battle in progress as if it had been won, by
// writing the game's battle-end flags and its battle controller's result
// fields. A testing aid only: it refuses to act unless QORV_DEBUG is exactly
// "1" (read at each call) and only on the second supported release, whose
// battle code it checks first. Every refusal leaves game memory untouched.
// Emulation thread only.
#include <string>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// Checks the switch, the release and its code, then `write_battle_result`.
// On success `qorv_state(bus).battle_result_flag` is set; the caller watches the
// result screen afterwards.
Status debug_force_battle_result(core::Bus& bus);

// The writes themselves, after checking that a battle is running, that no
// result is pending and that the controller pointer is usable.
Status write_battle_result(core::Bus& bus);

// Once per frame, before it runs, after a forced result: when the game's
// result screen has run and is idle, asks it to clean up (the game returns
// to the map) and prints "QORV_DEBUG_WIN frame={} result_screen_finished=true
// cleanup_requested=true"; while it is busy the request waits; when the game
// has left the battle routine the request is dropped.
void debug_win_follow_up(core::Bus& bus);

// The line both the headless harness and the overlay menu print for an
// attempt: "QORV_DEBUG_WIN frame={} result=Ok(())" or
// "... result=Err(\"{text}\")", with its newline.
std::string debug_win_line(u64 frame, const Status& result);

}  // namespace zolvak::game
