/*
 * Stores and reads the process-wide trace switches, writes whole diagnostic lines to standard
 * error, and summarises a sampled frame's object attribute memory, object tile bytes and
 * background registers through that one writer.
 */
#include "core/trace.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "core/machine.hpp"
#include "core/oam.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::core {
namespace trace {
namespace {

inline constexpr std::size_t kObjVramFirst = 0x10000;
inline constexpr std::size_t kObjVramEnd = core::kVramSize;
inline constexpr s32 kScreenW = static_cast<s32>(kScreenWidth);
inline constexpr s32 kScreenH = static_cast<s32>(kScreenHeight);
// Y is 8 bits and X 9 bits wide: values past the screen wrap to negative.
inline constexpr s32 kObjYWrap = 256;
inline constexpr s32 kObjXWrap = 512;
// The report counts an object as outside when it starts this far left of
// the screen or anywhere right of it.
inline constexpr s32 kOutsideLeft = -16;

}  // namespace

// Each switch is stored separately, so a concurrent reader could see a mix of old and new values;
// this relies on running before other threads read them.
void set_switches(const TraceSwitches& switches) {
    detail::iow.store(switches.iow, std::memory_order_relaxed);
    detail::sdma.store(switches.sdma, std::memory_order_relaxed);
    detail::oam_log.store(switches.oam_log, std::memory_order_relaxed);
    detail::oam_log_from.store(switches.oam_log_from, std::memory_order_relaxed);
}

TraceSwitches switches() {
    return TraceSwitches{iow(), sdma(), oam_log(), oam_log_from()};
}

void line(std::string_view text) {
    // The text and its newline are joined first so that one fwrite carries the whole line; the
    // fwrite result is ignored.
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
}

void oam_report(const Bus& bus) {
    u32 enabled = 0, visible = 0, outside_x = 0, vertical = 0;
    for (std::size_t i = 0; i < kOamEntryCount; ++i) {
        const u16 attr0 = load_le16(bus.oam, i * kOamEntryBytes);
        const u16 attr1 = load_le16(bus.oam, i * kOamEntryBytes + 2);
        const u32 shape = attr0 >> kObjShapeShift;
        const bool affine = (attr0 & kObjAffine) != 0;
        const bool double_or_hidden = (attr0 & kObjDoubleOrHidden) != 0;
        // Skips entries with the unused shape, and non-affine entries that have the double/hidden
        // bit set.
        if (shape == kObjShapeUnused || (double_or_hidden && !affine)) continue;
        ++enabled;
        s32 y = attr0 & kObjYMask;
        // With Y 8 bits wide, y = 250 wraps to 250 − 256 = −6, an object above the top edge.
        if (y >= kScreenH) y -= kObjYWrap;
        s32 x = attr1 & kObjXMask;
        // x = 0x1F0 (496) has the sign bit set and wraps to 496 − 512 = −16.
        if (attr1 & kObjXSign) x -= kObjXWrap;
        const auto& size = kObjSizes[shape][attr1 >> kObjSizeShift];
        s32 w = size[0], h = size[1];
        if (affine && double_or_hidden) {
            w *= 2;
            h *= 2;
        }
        // x = −16 is not counted as outside, while x = −17 is.
        if (x < kOutsideLeft || x >= kScreenW) ++outside_x;
        // After the wrap, y is always below the screen height, so only the top edge is tested: y =
        // −6 with h = 8 counts. Visible also needs an overlap in x, so x = −16 with w = 16 ends at
        // 0 and does not count.
        if (y + h > 0) {
            ++vertical;
            if (x < kScreenW && x + w > 0) ++visible;
        }
    }
    // Counts the non-zero bytes from VRAM offset 0x10000 to the end of VRAM, the object tile area.
    const auto nonzero = std::count_if(bus.vram.begin() + kObjVramFirst,
                                       bus.vram.begin() + kObjVramEnd, [](u8 b) { return b != 0; });
    line(fmt::format(
        "QORV_OAM frame={} enabled={} visible_bbox_240x160={} outside_x={} "
        "vertical={} obj_vram_nonzero_bytes={} extra={}",
        bus.frame_count, enabled, visible, outside_x, vertical, nonzero, bus.margins().x));
    const IoRegs regs = bus.io_regs();
    for (u32 bg = 0; bg < 4; ++bg) {
        line(fmt::format("QORV_BG frame={} bg={} control=0x{:04X} hofs={} vofs={} dispcnt=0x{:04X}",
                         bus.frame_count, bg, regs.bgcnt(bg), regs.bg_hofs(bg) & kBgScrollMask,
                         regs.bg_vofs(bg) & kBgScrollMask, regs.dispcnt()));
    }
}

}  // namespace trace

}  // namespace zolvak::core
