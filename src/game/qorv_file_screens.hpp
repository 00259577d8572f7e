#pragma once
// The game's own save and load file screens: which of them the game shows,
// one driven call of its screen routine on a scratch CPU, the game's load or
// save of one of its two files, the load screen's entry step, and the
// header records the game keeps of its files.
//
// Everything here reads and writes fixed addresses of the second supported
// release (the game's table, game/qorv_addresses.hpp); each operation first
// checks the machine's release and every address against the memory it lies
// in. The play session's save slots use it (through its game door,
// session/game_controls.hpp), as do the headless harnesses. Emulation
// thread only, between frames.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::game {

enum class FileScreen : u8 { Save, Load };

// The game keeps two save files, and a header of each, in memory and in the
// cartridge save: 128 bytes beginning with the magic "QORVX000", whose byte
// at +16 is the file's number (0 or 1).
inline constexpr std::size_t kGameFileCount = 2;
inline constexpr std::size_t kGameHeaderSize = 128;
// The bytes begin with the game's save-file header magic "QORVX000".
bool has_game_header_magic(std::span<const u8> bytes);
// Where the game keeps its progress, as byte offsets: the player's two
// names (at most 20 bytes each, in the game's text), the play-time halfword
// (the hours in bits 0-9) and the level byte.
struct ProgressFields {
    std::size_t name;
    std::size_t name2;
    std::size_t play_time;
    std::size_t level;
};
inline constexpr u16 kPlayHoursMask = 0x3FF;
// In EWRAM while the game runs, which keeps the minutes in a byte of their
// own.
inline constexpr ProgressFields kRunningProgress{
    kPlayerName - core::kEwramBase, kPlayerName2 - core::kEwramBase, kPlayHours - core::kEwramBase,
    kPlayerLevel - core::kEwramBase};
inline constexpr std::size_t kRunningMinutes = kPlayMinutes - core::kEwramBase;
// In the header of a saved file, whose play-time halfword holds the minutes
// in bits 10-15; the header also keeps a halfword and a byte more.
inline constexpr ProgressFields kHeaderProgress{26, 82, 48, 46};
inline constexpr unsigned kHeaderMinutesShift = 10;
inline constexpr std::size_t kHeaderValue16 = 118;
inline constexpr std::size_t kHeaderValue8 = 116;
// Which of the game's files a cartridge save holds: a header at any byte
// offset with a valid file number.
std::array<bool, kGameFileCount> game_files_held(std::span<const u8> cartridge_save);

// The game's current screen routine: which screen runs.
u32 screen_routine(const core::Bus& bus);
// True on the second supported release, the one whose addresses these are.
bool release_b(const core::Bus& bus);
// The file screen whose routine runs, on either release: the one place that
// tells the file screens from the game's other screens.
std::optional<FileScreen> file_screen_routine(const core::Bus& bus);
// The file screen the game shows, only on the second supported release.
std::optional<FileScreen> file_screen(const core::Bus& bus);
// The EWRAM offset of the game's header of its file `index` (0 or 1), when
// the selector record is valid and the header lies inside EWRAM.
std::optional<u32> game_header_offset(const core::Bus& bus, u64 index);

// One call of the current screen routine with input value `input`, run on a
// scratch CPU (the machine's own CPU is untouched) over the game's unused
// 1 KiB of IWRAM as its stack (`kScratchStackBase`). The routine counts as
// returned when it reaches its return address within 100,000 instructions;
// the scratch stack and the input word are restored in every case. Error:
// "Load confirmation did not return". What else the routine wrote to game
// memory stays.
Status run_screen_handler(core::Machine& machine, u16 input);

// Makes the game save into or load its own file `index` + 1 (index 0 or 1)
// on its current file screen, printing "QORV_MANUAL_{SAVE|LOAD} slot={}
// state={} next={}" on standard error. Errors: "File selector is not ready",
// "Invalid save manager", "This file has no save data", "Unsupported load
// handler", "The game rejected this save", and those of
// `run_screen_handler`.
Status manual_save_load(core::Machine& machine, u64 index);

// The load screen's entry step, which the save slots confirm for the game.
// Sets the game's save-file presence bits (its files exist) when the
// selector record's byte lies inside EWRAM.
void mark_game_files_present(core::Bus& bus);
// The screen's state byte says the load screen waits at its entry step.
bool entry_step_waiting(const core::Bus& bus);
// The screen's state byte.
u8 file_screen_state(const core::Bus& bus);
// Confirms the entry step with input 1 (`again` false: the first
// confirmation, which also chooses file 1 and needs the game's presence
// bits) or 2. Nothing (none) without a valid selector record or, the first
// time, without presence bits; otherwise the driven call's result.
std::optional<Status> confirm_entry_step(core::Machine& machine, bool again);

}  // namespace zolvak::game
