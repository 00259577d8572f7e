/*
 * A diagnostic log of the game's sprite and map code, fed from the emulator's instruction and bus
 * hooks. qorv_log_hook runs per instruction: it prints a few OAM-log lines, then stores the frame
 * and the native marker in QorvLog and calls on_instruction. on_instruction records the current
 * pc, lr, argument registers and mode in last_insn, which on_bus_access then uses to attribute
 * each write to an instruction. on_instruction also counts events at fixed points of the two
 * sprite-list routines. sample prints and resets those counters, keeps the battle-map tilemap at
 * its lowest and highest scroll, and accumulates sums correlating work-RAM halfwords with the
 * scroll; report prints the kept tilemaps and also runs from the destructor.
 */
#include "game/qorv_log.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/trace.hpp"
#include "game/qorv_map_layers.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

// Routine 0's address range pairs with point set 0 and routine 1's with point set 1;
// on_instruction and print_counters rely on that pairing.
constexpr core::GuestRange kRoutine0 = kSpriteListRoutines[0];
constexpr core::GuestRange kRoutine1 = kSpriteListRoutines[1];
constexpr const SpriteCountPoints& kPoints0 = kSpriteCountPoints[0];
constexpr const SpriteCountPoints& kPoints1 = kSpriteCountPoints[1];

// Writes traced by address.
constexpr core::GuestRange kMovementMaps{kStageMapFirst, kStageMapSecond + kStageMapBytes};
// Half-open range of OBJ tile VRAM: writes from 0x06010000 up to but not including 0x06018000,
// i.e. 32 KiB.
constexpr u32 kObjTiles = 0x06010000, kObjTilesEnd = 0x06018000;
// Per-frame caps on the distinct (pc, lr) writers that get a line.
constexpr std::size_t kMovementWriters = 32;
constexpr std::size_t kShadowWriters = 20;
// Shadow writes are traced from frame 960 on, and then only on frames divisible by 30: 960, 990,
// 1020 and so on.
constexpr u64 kShadowFromFrame = 960;
constexpr u64 kShadowEvery = 30;

// Camera search: at most 12 candidates per axis, printed only after 8 samples, and only when |r|
// >= 0.9.
constexpr std::size_t kCandidates = 12;
constexpr u64 kMinSamples = 8;
constexpr double kMinCorrelation = 0.9;

// True both for the listed work-RAM OAM shadows and for OAM itself.
bool shadow_address(u32 address) {
    return core::in_any(kOamShadows, address) || core::region_of(address) == core::Region::Oam;
}

// A halfword of guest memory for the log's lines; absent in any other area
// or past an array's end.
std::optional<u16> halfword(u32 address, std::span<const u8> ewram, std::span<const u8> iwram,
                            std::span<const u8> rom) {
    std::span<const u8> area;
    u32 offset = 0;
    // The region mask turns the bus address into an offset within the area, but the span can be
    // shorter than the mask allows, hence the size check below.
    if (core::region_of(address) == core::Region::Ewram) {
        area = ewram, offset = address & core::kEwramMask;
    } else if (core::region_of(address) == core::Region::Iwram) {
        area = iwram, offset = address & core::kIwramMask;
    } else if (core::region_of(address) == core::Region::Cart) {
        area = rom, offset = address & core::kCartMask;
    } else {
        return std::nullopt;
    }
    // Both bytes must lie inside the span, so an offset of size - 1 gives nullopt rather than
    // reading one byte past the end.
    if (u64{offset} + 2 > area.size()) return std::nullopt;
    return core::load_le16(area, offset);
}

// Eight-digit zero-padded lowercase hex; upper_args below prints uppercase without padding.
std::string regs_text(std::span<const u32> regs) {
    return fmt::format("[{:08x}]", fmt::join(regs, ", "));
}

std::string upper_args(std::span<const u32> regs) {
    return fmt::format("[{:X}]", fmt::join(regs, ", "));
}

std::string halfwords_text(const std::vector<std::optional<u16>>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        // Unreadable halfwords stay visible in the line as None, so positions keep their index.
        out += values[i] ? fmt::format("Some({:04x})", *values[i]) : std::string("None");
    }
    return out + "]";
}

const char* mode_text(bool thumb) {
    return thumb ? "Thumb" : "ARM";
}

// Counts at most one limit hit per routine call: limit_seen is cleared only at the entry points,
// so several limit points reached in one call add 1.
void count_limit(SpriteRoutineCounters& c) {
    if (c.limit_seen) return;
    c.limit_seen = 1;
    ++c.limit_hits;
}

struct StageBg {
    u32 bg;
    u16 control;
    u16 hofs;
    u16 vofs;
};

// Only mode 0 is considered. A BG is taken when its display-enable bit (0x100 << n) is set and its
// BGCNT equals one of the two battle-map values; scrolls are stored masked.
std::vector<StageBg> stage_backgrounds(const core::IoRegs& io) {
    std::vector<StageBg> out;
    const u16 dispcnt = io.dispcnt();
    if ((dispcnt & 7) != 0) return out;
    for (u32 n = 0; n < 4; ++n) {
        const u16 control = io.bgcnt(n);
        if ((dispcnt & (0x100u << n)) == 0) continue;
        if (control != kBattleMapLayerA && control != kBattleMapLayerB) continue;
        out.push_back({n, control, static_cast<u16>(io.bg_hofs(n) & core::kBgScrollMask),
                       static_cast<u16>(io.bg_vofs(n) & core::kBgScrollMask)});
    }
    return out;
}

// The screen base block is BGCNT bits 8-12 times 0x800. The map is read as 64x32 tiles with
// columns 32-63 in the next 2 KiB block. For example, row 1, column 33 is at base + 0x800 + 64 +
// 2. Entries past the end of VRAM read as 0.
MapSnapshot snapshot(const StageBg& bg, u64 frame, std::span<const u8> vram) {
    MapSnapshot s;
    s.frame = frame, s.bg = bg.bg, s.control = bg.control, s.hofs = bg.hofs, s.vofs = bg.vofs;
    const u32 base = ((bg.control >> 8) & 0x1F) * 0x800u;
    for (u32 r = 0; r < 32; ++r) {
        for (u32 c = 0; c < 64; ++c) {
            const u32 at = base + (c < 32 ? 0 : 0x800) + r * 64 + (c % 32) * 2;
            s.entries[r * 64 + c] = at + 2 <= vram.size() ? core::load_le16(vram, at) : u16{0};
        }
    }
    return s;
}

void print_snapshot(const char* endpoint, const MapSnapshot& s) {
    // u and w are the first and last tile columns under the 240-pixel-wide view. For example, hofs
    // = 12 gives u = 1 and w = (12 + 239) / 8 = 31; the rows use the 160-pixel height the same
    // way.
    const u32 u = s.hofs / 8, w = (s.hofs + 239u) / 8;
    fmt::print(stderr,
               "QORV_MAP_SNAPSHOT endpoint={} frame={} bg={} cnt=0x{:04x} hofs={} vofs={} "
               "width_tiles=64 height_tiles=32 visible_cols={}..{} visible_rows={}..{} "
               "status=CONTENTS_ONLY\n",
               endpoint, s.frame, s.bg, s.control, s.hofs, s.vofs, u, w, s.vofs / 8,
               (s.vofs + 159u) / 8);
    for (u32 c = 0; c < 64; ++c) {
        // The neighbouring columns wrap around the 64-column map, so u = 0 makes column 63
        // adjacent_left.
        const char* zone = (u <= c && c <= w)   ? "visible"
                           : c == (u + 63) % 64 ? "adjacent_left"
                           : c == (w + 1) % 64  ? "adjacent_right"
                                                : "outside";
        std::string cells;
        for (u32 r = 0; r < 32; ++r) {
            if (r) cells += ',';
            cells += fmt::format("{:04x}", s.entries[r * 64 + c]);
        }
        fmt::print(stderr, "QORV_MAP_COLUMN endpoint={} cnt=0x{:04x} column={} zone={} cells={}\n",
                   endpoint, s.control, c, zone, cells);
    }
}

// Guest halfwords as the log reads them: work RAM and the cartridge.
struct GuestHalfwords {
    std::span<const u8> ewram;
    std::span<const u8> iwram;
    std::span<const u8> rom;
    // Reads through halfword(), so any address outside EWRAM, IWRAM and the cartridge, or past the
    // span's end, yields nullopt.
    std::optional<u16> operator()(u32 address) const {
        return halfword(address, ewram, iwram, rom);
    }
};

using Registers = std::span<const u32, 16>;

// The comparisons the counting points test, from the CPSR's flags.
struct PointFlags {
    bool lt = false;
    bool ge = false;
    bool gt = false;

    static PointFlags of(u32 cpsr) {
        // N, Z and V are CPSR bits 31, 30 and 28. lt, ge and gt are the ARM LT, GE and GT
        // conditions, i.e. the outcome of the signed compare just before the point.
        const bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, v = (cpsr >> 28) & 1;
        return {n != v, n == v, !z && n == v};
    }
    // The register's bits are taken as a signed value, so 0xFFFFFFF0 counts as negative.
    static bool negative(Registers regs, u32 r) { return static_cast<s32>(regs[r]) < 0; }
};

// The movement dump's two watched points: the BG writer's descriptor and a
// range cell.
void print_movement_point(u64 frame, u32 pc, Registers regs, const GuestHalfwords& read) {
    // At the BG writer, 24 halfwords are read from the descriptor at r0 and 4 from sp + 76. The
    // other point reads two heights at r9 and prints the low bytes of r0-r4.
    if (pc == kBgWriterPoint) {
        std::vector<std::optional<u16>> descriptor, stack;
        for (u32 i = 0; i < 24; ++i) descriptor.push_back(read(regs[0] + 2 * i));
        for (u32 i = 0; i < 4; ++i) stack.push_back(read(regs[13] + 76 + 2 * i));
        fmt::print(
            "QORV_BG_WRITER frame={} descriptor={:08x} lr={:08x} args={} "
            "descriptor_halfwords={} original_stack={}\n",
            frame, regs[0], regs[14], regs_text(regs.first<4>()), halfwords_text(descriptor),
            halfwords_text(stack));
    } else {
        const std::vector<std::optional<u16>> heights = {read(regs[9]), read(regs[9] + 2)};
        fmt::print(
            "QORV_RANGE_CELL frame={} x={} y={} projected_x={} projected_y={} style={} "
            "heights={} lr={:08x}\n",
            frame, regs[0] & 0xFF, regs[1] & 0xFF, regs[2] & 0xFF, regs[3] & 0xFF, regs[4] & 0xFF,
            halfwords_text(heights), regs[14]);
    }
}

// The counting points of the first sprite-list routine.
void count_routine_0(SpriteRoutineCounters& c, u32 pc, const PointFlags& f, Registers regs,
                     const GuestHalfwords& read) {
    // Entry clears limit_seen and adds the halfword at r0 as the received count, or 0 when it is
    // unreadable. x_negative counts unconditionally, while the other reject points count only when
    // their flag holds.
    switch (pc) {
        case kPoints0.entry:
            c.limit_seen = 0;
            ++c.calls;
            c.received += read(regs[0]).value_or(0);
            break;
        case kPoints0.limit:
            count_limit(c);
            break;
        case kPoints0.examined:
            ++c.examined;
            break;
        case kPoints0.x_evaluated:
            c.negative_x_evaluated += f.negative(regs, 1);
            break;
        case kPoints0.x_negative:
            ++c.reject_negative_x;
            break;
        case kPoints0.x_right:
            c.reject_x_gt239 += f.gt;
            break;
        case kPoints0.y_evaluated:
            c.negative_y_evaluated += f.negative(regs, 1);
            break;
        case kPoints0.y_negative:
            c.reject_negative_y += f.lt;
            break;
        case kPoints0.y_bottom:
            c.reject_y_gt159 += f.gt;
            break;
        case kPoints0.emitted:
            ++c.emitted;
            break;
        case kPoints0.full:
            if (f.ge) count_limit(c);
            break;
        default:
            break;
    }
}

// The counting points of the second sprite-list routine.
void count_routine_1(SpriteRoutineCounters& c, u32 pc, const PointFlags& f, Registers regs,
                     const GuestHalfwords& read) {
    // Unlike routine 0, x is tested in r5 and y in r2, and x_negative depends on lt.
    switch (pc) {
        case kPoints1.entry:
            c.limit_seen = 0;
            ++c.calls;
            c.received += read(regs[0]).value_or(0);
            break;
        case kPoints1.limit:
            count_limit(c);
            break;
        case kPoints1.examined:
            ++c.examined;
            break;
        case kPoints1.x_evaluated:
            c.negative_x_evaluated += f.negative(regs, 5);
            break;
        case kPoints1.x_negative:
            c.reject_negative_x += f.lt;
            break;
        case kPoints1.x_right:
            c.reject_x_gt239 += f.gt;
            break;
        case kPoints1.y_evaluated:
            c.negative_y_evaluated += f.negative(regs, 2);
            break;
        case kPoints1.y_negative:
            c.reject_negative_y += f.lt;
            break;
        case kPoints1.y_bottom:
            c.reject_y_gt159 += f.gt;
            break;
        case kPoints1.emitted:
            ++c.emitted;
            break;
        // The full point reads the limit from sp + 0x44 and compares r12 to it unsigned; an
        // unreadable limit counts nothing.
        case kPoints1.full: {
            const std::optional<u16> limit = read(regs[13] + 0x44);
            if (limit && regs[12] >= *limit) count_limit(c);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Starting a new frame forgets every key. A limit of 0 means no cap. True only for a key's first
// appearance in the frame while under the cap: with limit 20 and 20 keys seen, even a new key gets
// false.
template <class Key>
bool FrameFilter<Key>::admit(u64 at, const Key& key, std::size_t limit) {
    if (at != frame) {
        frame = at;
        seen.clear();
    }
    if (limit != 0 && seen.size() >= limit) return false;
    return seen.insert(key).second;
}

// Explicit instantiations for the two key types the log's filters use.
template struct FrameFilter<std::pair<u32, u32>>;
template struct FrameFilter<std::tuple<u32, u32, bool>>;

// Printing from the destructor makes the min/max snapshots appear even when report is never
// called.
QorvLog::~QorvLog() {
    report();
}

// True only when the last hook call was native at this pc. The marker is cleared either way, so a
// second call for the same hook returns false.
bool QorvLog::take_marker(u32 pc) {
    const bool hit = hook_native != 0 && hook_pc == pc;
    hook_native = 0;
    return hit;
}

void QorvLog::on_instruction(u32 pc, std::span<const u32, 16> regs, u32 cpsr,
                             std::span<const u8> ewram, std::span<const u8> iwram,
                             std::span<const u8> rom) {
    // These fields must be set before the instruction's bus accesses arrive, because on_bus_access
    // attributes every write to last_insn.
    last_insn.pc = pc;
    last_insn.lr = regs[14];
    for (std::size_t i = 0; i < last_insn.args.size(); ++i) last_insn.args[i] = regs[i];
    last_insn.thumb = (cpsr & core::kThumbBit) != 0;
    const GuestHalfwords read{ewram, iwram, rom};

    if ((pc == kBgWriterPoint || pc == kRangeCellPoint) && movement_dump) {
        print_movement_point(frame, pc, regs, read);
    }
    // The ranges are tested in order, so a pc inside both would be counted only for routine 0.
    if (kRoutine0.contains(pc)) {
        count_routine_0(routines[0], pc, PointFlags::of(cpsr), regs, read);
    } else if (kRoutine1.contains(pc)) {
        count_routine_1(routines[1], pc, PointFlags::of(cpsr), regs, read);
    }
}

// Every write is keyed by the (pc, lr) of the last instruction; in_dma marks accesses made while
// dma_depth is above 0.
void QorvLog::on_bus_access(u64 frame_count, u32 address, u32 width, u32 value) {
    const bool in_dma = dma_depth > 0;
    const std::pair<u32, u32> writer{last_insn.pc, last_insn.lr};
    if (kMovementMaps.contains(address) && !in_dma && movement_dump &&
        movement_writers.admit(frame_count, writer, kMovementWriters)) {
        fmt::print(
            "QORV_MOVEMENT_RAM_WRITE frame={} addr={:08x} value={:08x} width={} pc={:08x} "
            "lr={:08x} args={}\n",
            frame_count, address, value, width, last_insn.pc, last_insn.lr,
            regs_text(last_insn.args));
    }
    if (frame_count >= kShadowFromFrame && frame_count % kShadowEvery == 0 && !in_dma &&
        shadow_address(address) && shadow_writers.admit(frame_count, writer, kShadowWriters)) {
        fmt::print(stderr,
                   "QORV_SHADOW_WRITE frame={} addr=0x{:08x} width={} value=0x{:08x} pc=0x{:08x} "
                   "lr=0x{:08x} mode={} args={}\n",
                   frame_count, address, width, value, last_insn.pc, last_insn.lr,
                   mode_text(last_insn.thumb), upper_args(last_insn.args));
    }
    // Byte writes to OBJ tiles are counted apart (printed as ignored8_calls) and leave first and
    // last alone. A width-4 write at 0x06010010 raises last to 0x06010013. Returning here keeps
    // OBJ tile writes out of the watched range below.
    if (address >= kObjTiles && address < kObjTilesEnd) {
        if (width == 1) {
            ++obj_writes.byte_writes;
            return;
        }
        ++(in_dma ? obj_writes.dma_writes : obj_writes.cpu_writes);
        obj_writes.first = std::min(obj_writes.first.value_or(address), address);
        obj_writes.last = std::max(obj_writes.last, address + width - 1);
        return;
    }
    const u64 end = u64{address} + width;
    // Overlap test between the write [address, end) and the watched range: end >= first + 1 means
    // the write's last byte reaches first, so a width-4 write starting 2 bytes before first
    // counts.
    if (address < kTracedBattleWords.end && end >= kTracedBattleWords.first + 1) {
        ++obj_writes.watch_writes;
        // No cap here, and the key includes the DMA flag, so the same pc and lr are logged once
        // for CPU and once for DMA.
        if (watch_writers.admit(frame_count, {last_insn.pc, last_insn.lr, in_dma}, 0)) {
            fmt::print(stderr,
                       "QORV_F3DE_WRITE frame={} addr=0x{:08x} width={} value=0x{:08x} "
                       "pc=0x{:08x} lr=0x{:08x} mode={} dma={}\n",
                       frame_count, address, width, value, last_insn.pc, last_insn.lr,
                       mode_text(last_insn.thumb), in_dma);
        }
    }
}

void QorvLog::on_native_write(u64 frame_count, u32 address, std::span<const u32, 16> regs,
                              u32 cpsr) {
    // Same frame schedule as the shadow writes in on_bus_access. The pc logged is regs[15], the
    // block's pc, as the status field says.
    if (frame_count < kShadowFromFrame || frame_count % kShadowEvery != 0) return;
    if (!shadow_address(address)) return;
    if (!native_writers.admit(frame_count, {regs[15], regs[14]}, kShadowWriters)) return;
    fmt::print(stderr,
               "QORV_NATIVE_SHADOW frame={} addr=0x{:08x} block_pc=0x{:08x} lr=0x{:08x} mode={} "
               "args={} status=BLOCK_PC_NOT_STORE_PC\n",
               frame_count, address, regs[15], regs[14], mode_text((cpsr & core::kThumbBit) != 0),
               upper_args(regs.first<4>()));
}

// The sprite routines' and OAM writes' counters since the last sample,
// printed and reset.
void QorvLog::print_counters(u64 frame_count) {
    // Each line is labelled with the routine's first address. Counters are zeroed after printing,
    // so every line covers only the span since the previous call.
    constexpr std::array<u32, 2> kEntries = {kRoutine0.first, kRoutine1.first};
    for (std::size_t i = 0; i < routines.size(); ++i) {
        const SpriteRoutineCounters& c = routines[i];
        fmt::print(stderr,
                   "QORV_SPRITE_COUNTS frame={} pc=0x{:08x} interval=30 calls={} received={} "
                   "examined={} emitted={} reject_x_gt239={} reject_y_gt159={} "
                   "negative_x_evaluated={} negative_y_evaluated={} reject_negative_x={} "
                   "reject_negative_y={} limit_hits={}\n",
                   frame_count, kEntries[i], c.calls, c.received, c.examined, c.emitted,
                   c.reject_x_gt239, c.reject_y_gt159, c.negative_x_evaluated,
                   c.negative_y_evaluated, c.reject_negative_x, c.reject_negative_y, c.limit_hits);
        routines[i] = {};
    }
    fmt::print(stderr,
               "QORV_OBJ_WRITES frame={} cpu_calls={} dma_calls={} ignored8_calls={} first={} "
               "last=0x{:08x} f3de_write_calls={}\n",
               frame_count, obj_writes.cpu_writes, obj_writes.dma_writes, obj_writes.byte_writes,
               obj_writes.first ? fmt::format("Some({})", *obj_writes.first) : "None",
               obj_writes.last, obj_writes.watch_writes);
    obj_writes = {};
}

// Folds this frame's halfwords of work RAM into the running sums that
// correlate each with the stage's scroll.
void QorvLog::sample_ram(u64 frame_count, u16 hofs, u16 vofs, std::span<const u8> ewram,
                         std::span<const u8> iwram) {
    std::vector<s16> now;
    // Position p indexes EWRAM halfwords first and IWRAM halfwords after them;
    // print_camera_candidates maps positions back to addresses in the same order.
    now.reserve(ewram.size() / 2 + iwram.size() / 2);
    for (std::size_t i = 0; i + 1 < ewram.size(); i += 2)
        now.push_back(static_cast<s16>(core::load_le16(ewram, i)));
    for (std::size_t i = 0; i + 1 < iwram.size(); i += 2)
        now.push_back(static_cast<s16>(core::load_le16(iwram, i)));
    // changed compares only the positions both samples share, so a size change is not counted.
    const std::size_t common = std::min(now.size(), previous.size());
    u64 changed = 0;
    for (std::size_t i = 0; i < common; ++i) changed += now[i] != previous[i];
    const double h = hofs, v = vofs;
    ++samples;
    sum_h += h, sum_h2 += h * h, sum_v += v, sum_v2 += v * v;
    // Per position the sums are [0] Σx, [1] Σx², [2] Σx·hofs and [3] Σx·vofs. The first sample
    // sizes the array; later samples can only shrink it to the shorter snapshot.
    if (sums.empty()) {
        sums.assign(now.size(), {});
    } else {
        sums.resize(std::min(sums.size(), now.size()));
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const double x = now[i];
        sums[i][0] += x, sums[i][1] += x * x, sums[i][2] += x * h, sums[i][3] += x * v;
    }
    // previous ends up holding the latest values, which the candidate lines print.
    previous = std::move(now);
    fmt::print(stderr,
               "QORV_RAM_SUMMARY frame={} changed_halfwords={} samples={} hofs={} vofs={} "
               "encoding=i16 correlation=Pearson_raw_registers status=SUPOSICION\n",
               frame_count, changed, samples, hofs, vofs);
}

// Halfwords whose values follow the scroll closely enough to be the camera.
void QorvLog::print_camera_candidates(u64 frame_count) {
    const double count = static_cast<double>(samples);
    struct Axis {
        const char* name;
        double sum, sum2;
        std::size_t product;
    };
    // product selects sums index 2 for HOFS and 3 for VOFS.
    for (const Axis& axis : {Axis{"HOFS", sum_h, sum_h2, 2}, Axis{"VOFS", sum_v, sum_v2, 3}}) {
        // Pearson's r is (nΣxy − ΣxΣy) / sqrt((nΣx² − (Σx)²)(nΣy² − (Σy)²)). An axis whose scroll
        // never changed has zero variance and is skipped; the !(> 0) form also skips NaN.
        const double var_a = count * axis.sum2 - axis.sum * axis.sum;
        if (!(var_a > 0)) continue;
        std::vector<std::pair<double, std::size_t>> found;  // (r, position)
        for (std::size_t p = 0; p < sums.size(); ++p) {
            const auto& s = sums[p];
            const double var_x = count * s[1] - s[0] * s[0];
            if (!(var_x > 0)) continue;
            const double r = (count * s[axis.product] - s[0] * axis.sum) / std::sqrt(var_x * var_a);
            if (std::fabs(r) >= kMinCorrelation) found.emplace_back(r, p);
        }
        // stable_sort by |r| descending keeps lower positions first among equal strengths.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return std::fabs(a.first) > std::fabs(b.first);
        });
        for (std::size_t i = 0; i < std::min(found.size(), kCandidates); ++i) {
            const std::size_t p = found[i].second;
            // Positions below 0x20000 are EWRAM halfwords. For example, p = 0x20001 maps to
            // kIwramBase + 2, the second IWRAM halfword.
            const u32 address = p < 0x20000 ? core::kEwramBase + 2 * static_cast<u32>(p)
                                            : core::kIwramBase + 2 * static_cast<u32>(p - 0x20000);
            fmt::print(stderr,
                       "QORV_CAMERA_CANDIDATE frame={} axis={} addr=0x{:08x} value={} r={:.6f} "
                       "samples={} status=SUPOSICION\n",
                       frame_count, axis.name, address, previous[p], found[i].first, samples);
        }
    }
}

void QorvLog::sample(u64 frame_count, const core::IoRegs& io, std::span<const u8> ewram,
                     std::span<const u8> iwram, std::span<const u8> vram) {
    // Counters are printed and reset on every call, even when no battle map is shown.
    print_counters(frame_count);
    const std::vector<StageBg> stage = stage_backgrounds(io);
    // RAM sampling stops here without a battle map, so the correlation covers only frames that
    // show one.
    if (stage.empty()) return;
    for (const StageBg& bg : stage) {
        const MapSnapshot s = snapshot(bg, frame_count, vram);
        // The first snapshot of a BGCNT value serves as both min and max. Later ones replace them
        // only on a strictly lower or higher hofs, so ties keep the earliest frame.
        auto [it, fresh] = maps.try_emplace(bg.control, MapEndpoints{s, s});
        if (fresh) continue;
        if (s.hofs < it->second.min.hofs) it->second.min = s;
        if (s.hofs > it->second.max.hofs) it->second.max = s;
    }
    // Only the first listed stage BG, i.e. the lowest-numbered one, provides the scroll correlated
    // with RAM.
    sample_ram(frame_count, stage[0].hofs, stage[0].vofs, ewram, iwram);
    if (samples >= kMinSamples) print_camera_candidates(frame_count);
}

void QorvLog::report() {
    for (const auto& [control, ends] : maps) {
        print_snapshot("min", ends.min);
        print_snapshot("max", ends.max);
    }
    // Clearing makes a second report, such as the destructor's after an explicit call, print
    // nothing.
    maps.clear();
}

void qorv_log_hook(core::Machine& machine, u32 pc, bool native) {
    core::Bus& bus = machine.bus;
    // These lines depend only on the global OAM-log window and are printed even when no QorvLog
    // exists.
    if (core::trace::oam_log_active(bus.frame_count)) {
        const std::span<const u32> regs = machine.cpu.regs;
        if (pc == code_of(kProducerOther)) {
            fmt::print("QORV_OTHER_PRODUCER frame={} pc={:08x} lr={:08x} regs={}\n",
                       bus.frame_count, pc, regs[14], regs_text(regs));
        }
        const u64 f = bus.frame_count;
        if (((f >= 12038 && f <= 12045) || (f >= 12406 && f <= 12413)) &&
            kCullRoutine.contains(pc)) {
            fmt::print("QORV_CULL_INSTR frame={} pc={:08x} native={} cpsr={:08x} regs={}\n", f, pc,
                       native, machine.cpu.cpsr, regs_text(regs));
        }
    }
    QorvLog* log = qorv_state(bus).qorv_log.get();
    // Without a log object, hook_native and hook_pc are not updated, so take_marker keeps
    // returning false.
    if (log == nullptr) return;
    log->frame = bus.frame_count;
    // hook_native and hook_pc are overwritten on every hook call, so take_marker only sees the
    // most recent instruction.
    log->hook_native = native ? 1 : 0;
    log->hook_pc = pc;
    log->on_instruction(pc, machine.cpu.regs, machine.cpu.cpsr, bus.ewram, bus.iwram, bus.rom);
}

}  // namespace zolvak::game
