#pragma once
// The game's own save and load file screens, as the save slots use them:
// which screen the game shows, one driven call of its screen routine on a
// scratch CPU, the game's load or save of one of its two files, and the
// retirement of the cartridge save once both of its files live on as slot
// files.
//
// Everything here reads and writes fixed addresses of the second supported
// release (the game's table, game/qorv_addresses.hpp); each operation first checks the machine's
// release byte and every address against the memory it lies in. Emulation thread only, between
// frames, except `archive_legacy_save`, which the slot writer thread runs.
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

enum class FileScreen : u8 { Save, Load };

// True on the second supported release, the one whose addresses these are.
bool release_b(const core::Bus& bus);
// The file screen the game shows, only on the second supported release.
std::optional<FileScreen> file_screen(const core::Bus& bus);
// The EWRAM offset of the game's header of its file `index` (0 or 1), when
// the selector record is valid and the header lies inside EWRAM.
std::optional<u32> game_header_offset(const core::Bus& bus, u64 index);

// One call of the current screen routine with input value `input`, run on a
// scratch CPU (the machine's own CPU is untouched) over the game's unused
// 1 KiB of IWRAM as its stack (`game::kScratchStackBase`). The routine counts as returned when it
// reaches its return address within 99,999 instructions; the scratch stack
// and the input word are restored in every case. Error: "Load confirmation
// did not return". What else the routine wrote to game memory stays.
Status run_screen_handler(core::Machine& machine, u16 input);

// Makes the game save into or load its own file `index` + 1 (index 0 or 1)
// on its current file screen, printing "QORV_MANUAL_{SAVE|LOAD} slot={}
// state={} next={}" on standard error. Errors: "File selector is not ready",
// "Invalid save manager", "This file has no save data", "Unsupported load
// handler", "The game rejected this save", and those of
// `run_screen_handler`.
Status manual_save_load(core::Machine& machine, u64 index);

// Renames the cartridge save to "{name}.legacy-backup" once every game file
// it holds exists as a valid "Save{n}" beside `quick_path`. Prints
// "QORV_IMPORT archived={}" or "QORV_IMPORT archive_error={}" on standard
// error when it renames or fails to.
void archive_legacy_save(const std::filesystem::path& cart_save_path,
                         const std::filesystem::path& quick_path);

}  // namespace zolvak::session
