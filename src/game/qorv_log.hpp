#pragma once
// Game diagnostics log: a development aid that watches how the game moves
// its map and sprites. It never changes emulation results.
//
// The game's per-machine state holds it as an optional owned box
// (`qorv_state(bus).qorv_log`), created empty when the game attaches and
// QORV_OAM_LOG is "1"; without it every hook
// does nothing. The bus reports every write (`on_bus_access`), raises
// `dma_depth` around each DMA transfer, copies the CPU context into
// `dma_callers` when a DMA channel is enabled, and calls `sample` at the
// end of every 30th frame; dropping the log (with the bus) prints the map
// snapshots. Emulation thread only.
//
// It counts what the game's two sprite-list routines do, traces writes to
// the stage maps, the OAM and interface shadows and one watched EWRAM
// range, and correlates every halfword of work RAM with the stage scroll
// to find the game's camera variables. The RAM sums take about 4.7 MB,
// which is why the log exists only while QORV_OAM_LOG is "1".
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "common/types.hpp"
#include "core/guest_range.hpp"
#include "core/identity.hpp"
#include "core/io_regs.hpp"
#include "game/qorv_addresses.hpp"

namespace zolvak::core {
struct Machine;
}

namespace zolvak::game {

// The game's two sprite-list routines, whose instructions the log's counters
// watch: translated code notifies the log before each of them.
// Release A's, which starts them at its hooked routines.
inline constexpr core::GuestRange kSpriteListRoutines[] = {
    {kSpriteCountPoints[0].entry, kSpriteCountPoints[0].end},
    {kSpriteCountPoints[1].entry, kSpriteCountPoints[1].end},
};

// The CPU context of an instruction, as the log last saw it.
struct InsnContext {
    u32 pc = 0;
    u32 lr = 0;
    std::array<u32, 4> args{};  // r0-r3
    bool thumb = false;
};

// What one of the game's sprite-list routines did since the last sample.
struct SpriteRoutineCounters {
    u64 calls = 0;
    u64 received = 0;
    u64 examined = 0;
    u64 emitted = 0;
    u64 reject_x_gt239 = 0;
    u64 reject_y_gt159 = 0;
    u64 negative_x_evaluated = 0;
    u64 negative_y_evaluated = 0;
    u64 reject_negative_x = 0;
    u64 reject_negative_y = 0;
    u64 limit_hits = 0;
    u8 limit_seen = 0;  // a limit hit counts once per call
};

// Writes into OBJ tile VRAM since the last sample.
struct ObjWriteStats {
    u64 cpu_writes = 0;
    u64 dma_writes = 0;
    u64 byte_writes = 0;  // ignored by the hardware
    std::optional<u32> first;
    u32 last = 0;
    u64 watch_writes = 0;  // into the watched EWRAM range
};

// One writer per key and frame, up to `limit` keys (0: no limit).
template <class Key>
struct FrameFilter {
    u64 frame = ~u64{0};
    std::set<Key> seen;
    // True when `key` is new for `frame` and room is left.
    bool admit(u64 at, const Key& key, std::size_t limit);
};

struct MapSnapshot {
    std::array<u16, 2048> entries{};  // 32 rows of 64, row-major
    u64 frame = 0;
    u32 bg = 0;
    u16 control = 0;
    u16 hofs = 0;
    u16 vofs = 0;
};

struct MapEndpoints {
    MapSnapshot min;
    MapSnapshot max;
};

struct QorvLog {
    QorvLog() = default;
    QorvLog(const QorvLog&) = delete;
    QorvLog& operator=(const QorvLog&) = delete;
    ~QorvLog();  // prints the map snapshots

    // The current hook call. `hook_native` doubles as the one-shot marker a
    // translated block's guard leaves for the interpreter (see take_marker).
    u64 frame = 0;
    // The movement dump's lines (GameSwitches::movement_dump), fixed when
    // the log is made.
    bool movement_dump = false;
    u8 hook_native = 0;
    u32 hook_pc = 0;
    InsnContext last_insn;
    u64 dma_depth = 0;  // DMA transfers in progress
    // Context recorded when each DMA channel was enabled.
    std::array<InsnContext, 4> dma_callers{};
    std::array<SpriteRoutineCounters, 2> routines{};
    ObjWriteStats obj_writes;
    FrameFilter<std::pair<u32, u32>> movement_writers;
    FrameFilter<std::pair<u32, u32>> shadow_writers;
    FrameFilter<std::pair<u32, u32>> native_writers;
    FrameFilter<std::tuple<u32, u32, bool>> watch_writers;
    // RAM sampling: the previous sample and the running sums.
    std::vector<s16> previous;
    std::vector<std::array<double, 4>> sums;  // Σx, Σx², Σx·h, Σx·v
    double sum_h = 0, sum_h2 = 0, sum_v = 0, sum_v2 = 0;
    u64 samples = 0;
    std::map<u16, MapEndpoints> maps;  // by background control value

    // True when the guard already ran the hook for `pc`; clears the marker
    // whatever the answer.
    bool take_marker(u32 pc);

    // `ewram`, `iwram` and `rom` serve the guest reads of the counters and
    // the movement-dump lines.
    void on_instruction(u32 pc, std::span<const u32, 16> regs, u32 cpsr,
                        std::span<const u8> ewram = {}, std::span<const u8> iwram = {},
                        std::span<const u8> rom = {});
    void on_bus_access(u64 frame_count, u32 address, u32 width, u32 value);
    void on_native_write(u64 frame_count, u32 address, std::span<const u32, 16> regs, u32 cpsr);
    void sample(u64 frame_count, const core::IoRegs& io, std::span<const u8> ewram,
                std::span<const u8> iwram, std::span<const u8> vram);
    void report();

private:
    void print_counters(u64 frame_count);
    void sample_ram(u64 frame_count, u16 hofs, u16 vofs, std::span<const u8> ewram,
                    std::span<const u8> iwram);
    void print_camera_candidates(u64 frame_count);
};

// Before each interpreted instruction (native = false) and from the
// "QORVLOG2" guard of translated code (native = true).
void qorv_log_hook(core::Machine& machine, u32 pc, bool native);

}  // namespace zolvak::game
