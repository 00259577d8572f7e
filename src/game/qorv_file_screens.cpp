/*
 * Drives the game's own file screens from outside. It reads the screen routine word and the state
 * byte in IWRAM, follows a pointer word into EWRAM to reach the selector record, and checks header
 * magic either in memory or in a cartridge save. manual_save_load checks the screen, the record
 * and the ROM's routine marks, while confirm_entry_step checks only the record and its presence
 * bits. Both write into the record and then hand off to run_screen_handler, which runs one call of
 * the screen routine with a chosen input and then restores the input word. Callers read the state
 * byte again after the call to see whether the game moved on.
 */
#include "game/qorv_file_screens.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_game_call.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

constexpr std::string_view kGameHeaderMagic = "QORVX000";

// The driven call's stack; its base is the call's return address.
constexpr u32 kScratchStackTop = kScratchStackBase + kScratchStackSize;
// The call returns within this many instructions or counts as hung.
constexpr u32 kHandlerStepLimit = 100'000;

// The header's byte holding its file's number.
constexpr std::size_t kHeaderFileNumber = 16;

// The input values of the load screen's entry step: its first confirmation
// and every later one.
constexpr u16 kEntryFirst = 1;
constexpr u16 kEntryAgain = 2;
// The game's save-file presence bits in the selector record.
constexpr u8 kPresenceBits = 3;

// Assumes the address lies in IWRAM; every caller in this file passes one of the fixed addresses
// of the game's table.
u32 iwram_offset(u32 address) {
    return address - core::kIwramBase;
}
u32 ewram_offset(u32 address) {
    return address - core::kEwramBase;
}

// The ROM must hold the expected 32-bit and 16-bit little-endian values at the mark's two offsets
// before the screen routine may be called. The size checks come first, so a ROM too short for
// either offset reports unmarked instead of being read past its end.
bool handler_marked(std::span<const u8> rom, const RoutineMark& mark) {
    if (rom.size() < mark.offset32 + 4u || rom.size() < mark.offset16 + 2u) return false;
    return core::load_le32(rom, mark.offset32) == mark.value32 &&
           core::load_le16(rom, mark.offset16) == mark.value16;
}

// A guest pointer to the selector record in EWRAM, read from IWRAM; it may hold any value, so
// every user range-checks it.
u32 selector_word(const core::Bus& bus) {
    return core::load_le32(bus.iwram, iwram_offset(kFileSelectorWord));
}

// The selector record's EWRAM offset when the record lies inside EWRAM.
std::optional<u32> selector_record(const core::Bus& bus) {
    const u32 p = selector_word(bus);
    if (p < core::kEwramBase) return std::nullopt;
    // Done in 64 bits so adding kSelectorEnd cannot wrap; the whole record up to kSelectorEnd must
    // fit, not just its start.
    const u64 offset = u64{p} - core::kEwramBase;
    if (offset + kSelectorEnd > core::kEwramSize) return std::nullopt;
    return static_cast<u32>(offset);
}

}  // namespace

bool has_game_header_magic(std::span<const u8> bytes) {
    return bytes.size() >= kGameHeaderMagic.size() &&
           std::equal(kGameHeaderMagic.begin(), kGameHeaderMagic.end(), bytes.begin(),
                      [](char a, u8 b) { return static_cast<u8>(a) == b; });
}

// Tries every byte offset, not just multiples of the header size, so a header is found wherever
// the save places it. A repeated file number just sets its flag again, and a number of 2 or more
// is ignored.
std::array<bool, kGameFileCount> game_files_held(std::span<const u8> cartridge_save) {
    std::array<bool, kGameFileCount> held{};
    for (std::size_t k = 0; k + kGameHeaderSize <= cartridge_save.size(); ++k) {
        if (!has_game_header_magic(cartridge_save.subspan(k))) continue;
        const u8 number = cartridge_save[k + kHeaderFileNumber];
        if (number < kGameFileCount) held[number] = true;
    }
    return held;
}

u32 screen_routine(const core::Bus& bus) {
    return core::load_le32(bus.iwram, iwram_offset(kScreenRoutineWord));
}

bool release_b(const core::Bus& bus) {
    return qorv_state(bus).movement.release_b == 1;
}

std::optional<FileScreen> file_screen_routine(const core::Bus& bus) {
    switch (screen_routine(bus)) {
        case kSaveScreen:
            return FileScreen::Save;
        case kLoadScreen:
            return FileScreen::Load;
        default:
            return std::nullopt;
    }
}

std::optional<FileScreen> file_screen(const core::Bus& bus) {
    if (!release_b(bus)) return std::nullopt;
    return file_screen_routine(bus);
}

std::optional<u32> game_header_offset(const core::Bus& bus, u64 index) {
    if (index >= kGameFileCount) return std::nullopt;
    const u32 p = selector_word(bus);
    if (p < core::kEwramBase) return std::nullopt;
    // Example: a pointer at EWRAM base + 0x100 with index 1 gives 0x100 + kSelectorHeaders + 128.
    const u64 offset = u64{p} - core::kEwramBase + kSelectorHeaders + kGameHeaderSize * index;
    if (offset + kGameHeaderSize > core::kEwramSize) return std::nullopt;
    return static_cast<u32>(offset);
}

Status run_screen_handler(core::Machine& machine, u16 input) {
    core::Bus& bus = machine.bus;
    // Checks at compile time that the scratch stack, up to its top, lies inside IWRAM.
    static_assert(core::kIwramSize >= kScratchStackTop - core::kIwramBase);
    const u32 input_at = iwram_offset(kInputWord);
    // All four bytes of the input word are saved, though only its low halfword is written, so the
    // restore below puts back the full word.
    const u32 saved_input = core::load_le32(bus.iwram, input_at);

    bus.write16(kInputWord, input);
    bus.write16(kInputClearWord, 0);

    // The routine is the one the screen runs, identified by its marks.
    GameCall call{screen_routine(bus),
                  {0, kScreenStateByte, 0},
                  kScratchStackTop,
                  iwram_offset(kScratchStackBase),
                  iwram_offset(kScratchStackTop),
                  kHandlerStepLimit};
    call.needs_prologue = false;
    const bool returned = run_game_routine(bus, call);

    // Restored byte by byte straight into IWRAM, and before the result is checked, so the input
    // word gets its old value back whether or not the call returned.
    for (u32 i = 0; i < 4; ++i) bus.iwram[input_at + i] = static_cast<u8>(saved_input >> (8 * i));
    if (!returned) return Error{"Load confirmation did not return"};
    return {};
}

Status manual_save_load(core::Machine& machine, u64 index) {
    core::Bus& bus = machine.bus;
    const std::optional<FileScreen> screen = file_screen(bus);
    const u8 state = file_screen_state(bus);
    // The state byte must equal this screen's ready value before the call; the same value after
    // the call means the game stayed put.
    const u8 ready = screen == FileScreen::Save ? kFileStateSaveReady : kFileStateLoadReady;
    if (!screen || index >= kGameFileCount || state != ready) {
        return Error{"File selector is not ready"};
    }
    if (selector_word(bus) < core::kEwramBase) return Error{"Invalid save manager"};
    const std::optional<u32> record = selector_record(bus);
    if (!record) return Error{"This file has no save data"};
    if (*screen == FileScreen::Load) {
        // Only loading needs an existing header for the chosen file; saving may go into a file
        // that has none.
        const u32 header = *record + kSelectorHeaders + static_cast<u32>(kGameHeaderSize * index);
        if (!has_game_header_magic(std::span<const u8>(bus.ewram).subspan(header))) {
            return Error{"This file has no save data"};
        }
    }
    const RoutineMark& mark = *screen == FileScreen::Save ? kSaveRoutineMark : kLoadRoutineMark;
    if (!handler_marked(bus.rom, mark)) return Error{"Unsupported load handler"};

    // The choice is written before the driven call and is not undone, even when the call then
    // fails.
    bus.ewram[*record + kSelectorFileChoice] = static_cast<u8>(index);
    if (Status called = run_screen_handler(machine, 1); !called) return called;
    const u8 after = file_screen_state(bus);
    fmt::print(stderr, "QORV_MANUAL_{} slot={} state={} next={}\n",
               *screen == FileScreen::Save ? "SAVE" : "LOAD", index + 1, after,
               bus.ewram[ewram_offset(kFileNextByte)]);
    // The call returned, but a state byte still at its ready value means the game stayed on its
    // selector.
    if (after == ready) return Error{"The game rejected this save"};
    return {};
}

void mark_game_files_present(core::Bus& bus) {
    const u32 word = selector_word(bus);
    if (word < core::kEwramBase) return;
    const u32 p = word - core::kEwramBase;
    // Only this one byte must lie inside EWRAM, unlike selector_record, which needs the whole
    // record there.
    if (u64{p} + kSelectorPresenceBits < core::kEwramSize) {
        // ORs the bits in, leaving the byte's other bits as they were.
        bus.ewram[p + kSelectorPresenceBits] |= kPresenceBits;
    }
}

bool entry_step_waiting(const core::Bus& bus) {
    return file_screen_state(bus) == kFileStateEntry;
}

u8 file_screen_state(const core::Bus& bus) {
    return bus.iwram[iwram_offset(kScreenStateByte)];
}

std::optional<Status> confirm_entry_step(core::Machine& machine, bool again) {
    core::Bus& bus = machine.bus;
    const std::optional<u32> record = selector_record(bus);
    if (!record) return std::nullopt;
    if (!again) {
        // On the first confirmation, a record with no presence bit set means there is nothing to
        // load, so the call is skipped and none is returned. Later confirmations skip this check
        // and leave the choice byte alone.
        if ((bus.ewram[*record + kSelectorPresenceBits] & kPresenceBits) == 0) return std::nullopt;
        // Writes the value 1 into the record's file choice byte before the first confirmation.
        bus.ewram[*record + kSelectorFileChoice] = 1;
    }
    return run_screen_handler(machine, again ? kEntryAgain : kEntryFirst);
}

}  // namespace zolvak::game
