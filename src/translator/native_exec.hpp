#pragma once
// Running the guest on translated code: the dispatcher of translated blocks.
//
// Contract:
// - `run_native` runs one frame: translated blocks where the table has one,
//   the interpreter (`Machine::step`) everywhere else, until the bus reports
//   a finished frame or the step limit's number of dispatches has run.
// - Before entering translated code at an address it decides whether the
//   address must run on the interpreter whatever the table holds: a halt
//   wait, the software BIOS's interrupt return, an interrupt entry, or a
//   game hook that must observe the instruction there. The same decision is
//   taken at every chained entry while a hook keeps the gate shut: a jump
//   inside a group function, a native call and its return (through the
//   `chain_gate` of `dispatch_api()`), so translation never hides an address
//   from a hook; the sound-driver entry pins likewise fire wherever a block
//   begins, chained or not.
// - Emulation thread only; nothing persists between calls except the
//   process-wide flags below.
#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/types.hpp"
#include "core/machine.hpp"
#include "core/runtime.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator {

// Set by the play session when its package allows no interpreter: an address
// without a block is then a packaging defect, which stops the dispatch and is
// reported in `NativeCounts::missing_entry`.
extern std::atomic<bool> FULL_TRANSLATION;
// Set by play and runc for --record-labels: entries into interpreted code are
// reported to the emulation thread's label recorder (so are they with
// ZOLVAK_TRACE_FALLBACK, for its census).
extern std::atomic<bool> RECORD_LABELS;

struct NativeCounts {
    u64 native = 0;     // blocks called
    u64 fallbacks = 0;  // interpreter steps taken for want of a block
    // With FULL_TRANSLATION: the entry key (address | Thumb bit) that had no
    // block. Dispatch stopped before running it; the caller ends the run with
    // `missing_block_text`.
    std::optional<u32> missing_entry;
};

// The packaging defect report for an entry key without a block.
std::string missing_block_text(u32 key);

// Guest cycles per entry address (r15 at the entry), summed over dispatches.
using DispatchCost = std::unordered_map<u32, u64>;

// Begins a frame (`Bus::begin_frame`), then dispatches until it is set again or
// `step_limit` iterations have run (0 runs nothing). With `cost`, each
// dispatch's cycles are added to the address it began at.
NativeCounts run_native(core::Machine& machine, const BlockTable& table, u64 step_limit,
                        DispatchCost* cost = nullptr);

// The runtime's table followed by its copies of the shared helpers
// (`kHostedHelpers`), which code TinyCC compiled reaches through it: what
// every translated function is handed.
const core::RtApi& translated_api();

// The callback table handed to blocks by `run_native`: the runtime's table
// with a `chain_gate` that also answers 1 when the entry at r15 needs the
// dispatcher (an interpreter-only situation, a hook that must observe the
// address, or a sound-driver pin there). Like `translated_api`, the table
// goes on past `core::RtApi` with the shared helpers.
const core::RtApi& dispatch_api();

}  // namespace zolvak::translator
