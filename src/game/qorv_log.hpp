#pragma once
// Game diagnostics log: a development aid that watches how the game moves
// its map and sprites. It never changes emulation results.
//
// core::Bus holds it as an optional owned box (`Bus::qorv_log`), created
// empty at bus construction when QORV_OAM_LOG is "1"; without it every hook
// does nothing. The bus reports every write (`on_bus_access`), raises
// `dma_depth` around each DMA transfer, copies the CPU context into
// `dma_callers` when a DMA channel is enabled, and calls `sample` at the
// start of line 160 of every 30th frame. Emulation thread only.
//
// This is the empty form: it keeps the CPU context and the hook marker that
// the core reads, and the per-routine counters, write statistics and map
// snapshots are not kept yet.
#include <array>
#include <span>

#include "common/types.hpp"

namespace zolvak::core {
struct Machine;
}

namespace zolvak::game {

// The CPU context of an instruction, as the log last saw it.
struct InsnContext {
    u32 pc = 0;
    u32 lr = 0;
    std::array<u32, 4> args{};  // r0-r3
    bool thumb = false;
};

struct QorvLog {
    // The current hook call. `hook_native` doubles as the one-shot marker a
    // translated block's guard leaves for the interpreter (see take_marker).
    u64 frame = 0;
    u8 hook_native = 0;
    u32 hook_pc = 0;
    InsnContext last_insn;
    u64 dma_depth = 0;  // DMA transfers in progress
    // Context recorded when each DMA channel was enabled.
    std::array<InsnContext, 4> dma_callers{};

    // True when the guard already ran the hook for `pc`; clears the marker
    // whatever the answer.
    bool take_marker(u32 pc);

    void on_instruction(u32 pc, std::span<const u32, 16> regs, u32 cpsr);
    void on_bus_access(u64 frame_count, u32 address, u32 width, u32 value);
    void on_native_write(u64 frame_count, u32 address, std::span<const u32, 16> regs, u32 cpsr);
    void sample(u64 frame_count, std::span<const u8> io, std::span<const u8> ewram,
                std::span<const u8> iwram, std::span<const u8> vram);
    void report();
};

// Before each interpreted instruction (native = false) and from the
// "QORVLOG2" guard of translated code (native = true).
void qorv_log_hook(core::Machine& machine, u32 pc, bool native);

}  // namespace zolvak::game
