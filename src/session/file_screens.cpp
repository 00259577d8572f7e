/*
 * Drives the game's own save and load file screens from the emulator. The helpers find the
 * selector record through the pointer at `kFileSelectorWord`, and `file_screen` tells which screen
 * runs. `run_screen_handler` calls that screen's routine once with a chosen input value on a
 * scratch stack. `manual_save_load` and `poll_save_entry` set the record's file choice and
 * presence bits before that call, and judge the result by the screen state byte afterwards.
 * `archive_legacy_save` works on disk only, scanning the cartridge save for game file headers.
 */
#include "session/file_screens.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "core/bytes.hpp"
#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_game_call.hpp"
#include "game/qorv_state.hpp"
#include "session/autosave.hpp"
#include "session/game_controls.hpp"
#include "session/save_location.hpp"
#include "session/save_slots.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

using game::kFileSelectorWord;
using game::kFileStateEntry;
using game::kFileStateLoadReady;
using game::kFileStateSaveReady;
using game::kScreenStateByte;
using game::kSelectorEnd;
using game::kSelectorFileChoice;
using game::kSelectorHeaders;
using game::kSelectorPresenceBits;

// The driven call's stack; its base is the call's return address.
constexpr u32 kScratchStackTop = game::kScratchStackBase + game::kScratchStackSize;
// The call returns within this many instructions or counts as hung.
constexpr u32 kHandlerStepLimit = 100'000;

// The cartridge save's game files: a header with the magic whose byte at
// +16 is the file number 0 or 1.
constexpr std::size_t kHeaderFileNumber = 16;
// Files 0 and 1: this bounds the indexes accepted by `game_header_offset` and `manual_save_load`,
// and sizes `archive_legacy_save`'s present array.
constexpr std::size_t kGameFileCount = 2;

// These expect an address at or above the region's base; the result indexes that region's byte
// array directly.
u32 iwram_offset(u32 address) {
    return address - core::kIwramBase;
}
u32 ewram_offset(u32 address) {
    return address - core::kEwramBase;
}

// A ROM too short to hold either value is refused, so the driven call only runs a routine whose
// bytes at both offsets match the mark.
bool handler_marked(std::span<const u8> rom, const game::RoutineMark& mark) {
    if (rom.size() < mark.offset32 + 4u || rom.size() < mark.offset16 + 2u) return false;
    return core::load_le32(rom, mark.offset32) == mark.value32 &&
           core::load_le16(rom, mark.offset16) == mark.value16;
}

// The selector record's EWRAM offset when the record lies inside EWRAM.
std::optional<u32> selector_record(const core::Bus& bus) {
    // The whole record, up to `kSelectorEnd`, must fit in EWRAM. The u64 arithmetic keeps the sum
    // from wrapping: for example, with `kSelectorEnd` 16, a pointer 8 bytes below EWRAM's end is
    // refused.
    const u32 p = core::load_le32(bus.iwram, iwram_offset(kFileSelectorWord));
    if (p < core::kEwramBase) return std::nullopt;
    const u64 offset = u64{p} - core::kEwramBase;
    if (offset + kSelectorEnd > core::kEwramSize) return std::nullopt;
    return static_cast<u32>(offset);
}

}  // namespace

bool release_b(const core::Bus& bus) {
    return game::qorv_state(bus).movement.release_b == 1;
}

std::optional<FileScreen> file_screen(const core::Bus& bus) {
    // Only the second release's addresses are known, so any other release shows no file screen.
    if (!release_b(bus)) return std::nullopt;
    switch (screen_routine(bus)) {
        case game::kSaveScreen:
            return FileScreen::Save;
        case game::kLoadScreen:
            return FileScreen::Load;
        default:
            return std::nullopt;
    }
}

// The header sits at record + `kSelectorHeaders` + `kGameHeaderSize` * index, and only that header
// has to fit in EWRAM, not the whole record.
std::optional<u32> game_header_offset(const core::Bus& bus, u64 index) {
    if (index >= kGameFileCount) return std::nullopt;
    const u32 p = core::load_le32(bus.iwram, iwram_offset(kFileSelectorWord));
    if (p < core::kEwramBase) return std::nullopt;
    const u64 offset = u64{p} - core::kEwramBase + kSelectorHeaders + kGameHeaderSize * index;
    if (offset + kGameHeaderSize > core::kEwramSize) return std::nullopt;
    return static_cast<u32>(offset);
}

Status run_screen_handler(core::Machine& machine, u16 input) {
    core::Bus& bus = machine.bus;
    // The scratch stack must lie inside IWRAM, since its bytes are addressed as IWRAM offsets.
    static_assert(core::kIwramSize >= kScratchStackTop - core::kIwramBase);
    const u32 input_at = iwram_offset(game::kInputWord);
    // The full 32-bit input word is saved so the game's own input survives the driven call.
    const u32 saved_input = core::load_le32(bus.iwram, input_at);

    // The routine sees `input` in the input word for this one call; the clear word is set to 0 and
    // is not put back afterwards.
    bus.write16(game::kInputWord, input);
    bus.write16(game::kInputClearWord, 0);

    // The routine is the one the screen runs, identified by its marks.
    game::GameCall call{screen_routine(bus),
                        {0, kScreenStateByte, 0},
                        kScratchStackTop,
                        iwram_offset(game::kScratchStackBase),
                        iwram_offset(kScratchStackTop),
                        kHandlerStepLimit};
    call.needs_prologue = false;
    const bool returned = game::run_game_routine(bus, call);

    // The saved word is put back little-endian, byte i taking bits 8i to 8i+7, whether or not the
    // call returned.
    for (u32 i = 0; i < 4; ++i) bus.iwram[input_at + i] = static_cast<u8>(saved_input >> (8 * i));
    // A call that reached `kHandlerStepLimit` yields this error; whatever it wrote to game memory
    // stays.
    if (!returned) return Error{"Load confirmation did not return"};
    return {};
}

Status manual_save_load(core::Machine& machine, u64 index) {
    core::Bus& bus = machine.bus;
    const std::optional<FileScreen> screen = file_screen(bus);
    const u8 state = bus.iwram[iwram_offset(kScreenStateByte)];
    // With no screen shown, `ready` holds the load value, but `!screen` fails the next check
    // first.
    const u8 ready = screen == FileScreen::Save ? kFileStateSaveReady : kFileStateLoadReady;
    if (!screen || index >= kGameFileCount || state != ready) {
        return Error{"File selector is not ready"};
    }
    // A pointer below EWRAM is reported apart from a record that runs past EWRAM's end, which
    // reads as no save data.
    if (core::load_le32(bus.iwram, iwram_offset(kFileSelectorWord)) < core::kEwramBase) {
        return Error{"Invalid save manager"};
    }
    const std::optional<u32> record = selector_record(bus);
    if (!record) return Error{"This file has no save data"};
    // Only a load needs the file's header magic; a save may go into an empty file.
    if (*screen == FileScreen::Load) {
        const u32 header = *record + kSelectorHeaders + static_cast<u32>(kGameHeaderSize * index);
        if (!has_game_header_magic(std::span<const u8>(bus.ewram).subspan(header))) {
            return Error{"This file has no save data"};
        }
    }
    const game::RoutineMark& mark =
        *screen == FileScreen::Save ? game::kSaveRoutineMark : game::kLoadRoutineMark;
    if (!handler_marked(bus.rom, mark)) return Error{"Unsupported load handler"};

    // The choice is written before the call with input 1, which then acts on file `index`.
    bus.ewram[*record + kSelectorFileChoice] = static_cast<u8>(index);
    if (Status called = run_screen_handler(machine, 1); !called) return called;
    const u8 after = bus.iwram[iwram_offset(kScreenStateByte)];
    fmt::print(stderr, "QORV_MANUAL_{} slot={} state={} next={}\n",
               *screen == FileScreen::Save ? "SAVE" : "LOAD", index + 1, after,
               bus.ewram[ewram_offset(game::kFileNextByte)]);
    // A state still at ready means the routine did not move on, which is taken as the game
    // refusing the file.
    if (after == ready) return Error{"The game rejected this save"};
    return {};
}

// Steps the load screen's entry on the game's behalf. Outside any file screen it clears the entry
// state. On the load screen it drives the routine while the state byte is `kFileStateEntry`.
void AutosaveManager::poll_save_entry(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    const std::optional<FileScreen> screen = file_screen(bus);
    // The save screen has no entry step.
    if (screen == FileScreen::Save) return;
    if (!screen) {
        save_entry_flag = false;
        entry_failed_ = false;
        entry_error_shown_.clear();
        return;
    }
    const std::optional<u32> p = [&]() -> std::optional<u32> {
        const u32 word = core::load_le32(bus.iwram, iwram_offset(kFileSelectorWord));
        if (word < core::kEwramBase) return std::nullopt;
        return word - core::kEwramBase;
    }();
    // Setting both presence bits when any quick or numbered slot exists lets the input-1 step
    // below proceed even without a file in the cartridge save. Only this one byte is
    // bounds-checked.
    if (p && (quick_exists() || !slot_summaries().empty()) &&
        u64{*p} + kSelectorPresenceBits < core::kEwramSize) {
        bus.ewram[*p + kSelectorPresenceBits] |= 3;
    }
    const u8 state = bus.iwram[iwram_offset(kScreenStateByte)];
    // Leaving the entry state clears the failure latch, so a later entry tries the call again.
    if (state != kFileStateEntry) {
        entry_failed_ = false;
        return;
    }
    const std::optional<u32> record = selector_record(bus);
    // A call that did not return would not return the next time either; it
    // is tried again only once the screen has moved on.
    if (!record || entry_failed_) return;
    // The first call passes 1 after choosing file 1. Once it succeeds, `save_entry_flag` holds and
    // later calls pass 2 until no file screen shows.
    const u16 edge = save_entry_flag ? 2 : 1;
    if (edge == 1) {
        // With no presence bit set there is nothing to choose, so no call is made.
        if ((bus.ewram[*record + kSelectorPresenceBits] & 3) == 0) return;
        bus.ewram[*record + kSelectorFileChoice] = 1;
    }
    if (Status called = run_screen_handler(machine, edge); !called) {
        entry_failed_ = true;
        // Each distinct error text is printed once; repeats stay silent until a success clears the
        // remembered text.
        if (called.error_text() != entry_error_shown_) {
            entry_error_shown_ = called.error_text();
            fmt::print(stderr, "QORV_SAVE_ENTRY error={}\n", entry_error_shown_);
        }
        return;
    }
    entry_error_shown_.clear();
    save_entry_flag = true;
    fmt::print(stderr, "QORV_SAVE_ENTRY edge={} state={}\n", edge,
               bus.iwram[iwram_offset(kScreenStateByte)]);
}

void archive_legacy_save(const fs::path& cart_save_path, const fs::path& quick_path) {
    // Without the file's bytes, the cartridge save stays where it is.
    const auto bytes = read_file(cart_save_path, core::kSaveFileMaxBytes);
    if (!bytes) return;
    const std::span<const u8> save(*bytes);
    std::array<bool, kGameFileCount> present{};
    // Every byte offset is tested for a header magic, not only aligned ones. File numbers other
    // than 0 and 1 are ignored; for example, a header at 0x1000 whose byte at 0x1010 is 1 marks
    // file 1 present.
    for (std::size_t k = 0; k + kGameHeaderSize <= save.size(); ++k) {
        if (!has_game_header_magic(save.subspan(k))) continue;
        const u8 number = save[k + kHeaderFileNumber];
        if (number < kGameFileCount) present[number] = true;
    }
    // A save that holds no game file is left alone.
    if (std::none_of(present.begin(), present.end(), [](bool p) { return p; })) return;
    for (std::size_t i = 0; i < kGameFileCount; ++i) {
        // File i found in the save needs a loadable slot file i + 1 beside `quick_path`; a single
        // missing or unreadable one keeps the cartridge save.
        if (present[i] && !load_slot_summary(slot_path(quick_path.parent_path(), i + 1))) return;
    }
    const fs::path archive = legacy_backup_path(cart_save_path);
    std::error_code ec;
    // An existing archive, or an error while checking for one, stops here, so the rename never
    // replaces a file at the archive path that this check saw.
    if (fs::exists(archive, ec) || ec) return;
    // After a successful rename the cartridge save's path no longer exists, so a later call
    // returns at its first read.
    fs::rename(cart_save_path, archive, ec);
    if (ec) {
        fmt::print(stderr, "QORV_IMPORT archive_error={}\n", os_error(ec).text);
        return;
    }
    fmt::print(stderr, "QORV_IMPORT archived={}\n", archive.string());
}

}  // namespace zolvak::session
