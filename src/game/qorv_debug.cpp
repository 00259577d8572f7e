/*
 * Forces a won battle for testing. debug_force_battle_result gates on the debug switch, release B
 * and fixed code words in the image, then calls write_battle_result. That function checks the live
 * battle, sets the result-pending flag bit, stores a result code and writes two controller fields,
 * all directly into EWRAM. It raises battle_result_flag last, and debug_win_follow_up polls that
 * flag each frame to request cleanup.
 */
#include "game/qorv_debug.hpp"

#include <fmt/format.h>

#include "core/bus.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

// Bit 3 of the battle flags: a result is pending (the result screen is
// still busy with it).
constexpr u8 kResultBusyBit = 0x08;
// Written to the battle exit byte: the result screen cleans up and the game
// returns to the map.
constexpr u8 kCleanupRequest = 8;
constexpr u64 kControllerSize = 0x1C0;

// The battle-end code this result rides on, as the second release has it.
constexpr u64 kMinImageSize = 0x125D0C;
// The minimum image size is kEndCodeOffset plus eight, so the u64 comparison at that offset reads
// inside the image.
constexpr u64 kEndCodeOffset = 0x125D04;
constexpr u64 kEndCode = 0x8001210130961C20;
constexpr u64 kResultCodeOffset = 0x960D2;
constexpr u64 kResultCodeWords = 0x1C07880130DC4640;
constexpr u64 kResultTableOffset = 0x96298;

// Little-endian halfword; address must be an EWRAM address with both bytes inside the array.
void store16(core::Bus& bus, u32 address, u16 value) {
    const u32 o = address - core::kEwramBase;
    bus.ewram[o] = static_cast<u8>(value);
    bus.ewram[o + 1] = static_cast<u8>(value >> 8);
}

void store32(core::Bus& bus, u32 address, u32 value) {
    store16(bus, address, static_cast<u16>(value));
    store16(bus, address + 2, static_cast<u16>(value >> 16));
}

}  // namespace

Status debug_force_battle_result(core::Bus& bus) {
    if (!game_switches(bus).debug) return fail("debug disabled (QORV_DEBUG=1 required)");
    const GuestMem mem(bus);
    if (qorv_state(bus).release != core::ImageRelease::B || bus.rom.size() < kMinImageSize ||
        !mem.rom_u64_is(kEndCodeOffset, kEndCode) ||
        !mem.rom_u64_is(kResultCodeOffset, kResultCodeWords) ||
        !mem.rom_u32_is(kResultTableOffset, kBattleResultTable)) {
        return fail("unsupported ROM or battle-result code");
    }
    return write_battle_result(bus);
}

Status write_battle_result(core::Bus& bus) {
    const GuestMem mem(bus);
    // A missing flags halfword reads as 0, which then fails the battle-running bit 2 test.
    const u16 flags = mem.u16_at(kBattleFlags).value_or(0);
    if (mem.u32_at(kScreenRoutineWord) != kBattleScreen || (flags & 4) == 0 ||
        mem.u8_at(kBattleExitByte) == 8) {
        return fail("no active battle");
    }
    if ((flags & 8) != 0 || mem.u16_at(kBattleResultCode).value_or(0) != 0) {
        return fail("battle result already pending");
    }
    const std::optional<u32> controller =
        mem.ewram_pointer_at(kBattleControllerWord, kControllerSize);
    if (!controller || (*controller & 3) != 0) return fail("invalid battle controller");

    // Clears bits 0, 3 and 7 and sets bit 3. For example, flags 0x0085 become 0x000C, or 0x001C
    // when the end-variant halfword reads 0. An unreadable variant never equals 0, so bit 4 then
    // stays clear.
    u16 next = static_cast<u16>((flags & 0xFF76) | 8);
    if (mem.u16_at(kBattleEndVariant) == 0) next |= 0x10;
    store16(bus, kBattleFlags, next);
    store16(bus, kBattleResultCode, 1);
    store32(bus, *controller + 0xDC, 0x0001006A);
    store16(bus, *controller + 0xE0, 7);
    qorv_state(bus).battle_result_flag = true;
    return {};
}

void debug_win_follow_up(core::Bus& bus) {
    if (!qorv_state(bus).battle_result_flag) return;
    const GuestMem mem(bus);
    if (mem.u32_at(kScreenRoutineWord) != kBattleScreen) {
        qorv_state(bus).battle_result_flag = false;
        return;
    }
    // Only the low flags byte is read. While its busy bit is set, the request waits for a later
    // frame and the flag stays raised.
    if ((mem.u8_at(kBattleFlags).value_or(0) & kResultBusyBit) != 0) return;
    bus.ewram[kBattleExitByte - core::kEwramBase] = kCleanupRequest;
    qorv_state(bus).battle_result_flag = false;
    fmt::print(stderr,
               "QORV_DEBUG_WIN frame={} result_screen_finished=true cleanup_requested=true\n",
               bus.frame_count);
}

std::string debug_win_line(u64 frame, const Status& result) {
    const std::string shown =
        result ? std::string("Ok(())") : fmt::format("Err(\"{}\")", result.error_text());
    return fmt::format("QORV_DEBUG_WIN frame={} result={}\n", frame, shown);
}

}  // namespace zolvak::game
