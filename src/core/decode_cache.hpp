#pragma once
// Direct-mapped cache of decoded instructions for the interpreter.
//
// Contract: owned by `Machine` (after `Cpu` and `Bus`), created fresh with the
// machine and replaced by a fresh one after a state load. An entry is reused
// only when both its tag (the address, bit 0 set for Thumb) and the opcode
// fetched this time match, so code that rewrites itself is caught without any
// explicit invalidation: the interpreter always fetches through the Bus.
// ARM and Thumb entries share the table; the tag keeps them apart. An entry
// also holds what the step does with the instruction, chosen once when it is
// filled (exec.cpp): the handler to call and the step's cycle cost.
// Emulation thread only. Move-only (the table is one heap block).
#include <array>
#include <memory>

#include "arm/decoder.hpp"
#include "arm/insn.hpp"
#include "common/types.hpp"

namespace zolvak::core {

struct Cpu;
struct Bus;

// Executes one decoded instruction; `hle` matters only to the software
// interrupt (BIOS services run in software).
using InsnHandler = void (*)(Cpu& cpu, Bus& bus, const arm::DecodedInsn& insn, bool hle);

struct DecodeEntry;
class DecodeCache;

// The machine's whole step of a cached instruction in code no store can
// rewrite, outside the BIOS, with nothing waiting: the condition, the
// handler, r15 moved on and the cost charged to the bus; then, while `left`
// (this step included) allows and the machine stays quiet, straight on to
// the next instruction's own quiet step. Such a chain keeps r15 and the count
// in host registers and writes both back only where it ends: on its way out
// r15 holds the next instruction and `DecodeCache::chain_left` what is left
// of `left`. Answers with the instruction of the step that ran last.
// `cache` is the cache that holds the entry.
using QuietStep = const arm::DecodedInsn* (*)(Cpu& cpu, Bus& bus, const DecodeEntry& entry,
                                              DecodeCache& cache, u64 left);

// What runs one decoded instruction: its handler, and the quiet steps built
// around that handler (where the handler is inlined), one for each state
// and for whether the condition needs a test.
struct InsnRoutines {
    InsnHandler handler;
    QuietStep quiet_step[2][2];  // [Thumb state][condition tested]

    QuietStep quiet_step_for(const arm::DecodedInsn& insn) const {
        return quiet_step[insn.thumb ? 1 : 0][insn.cond == arm::Cond::Al ? 0 : 1];
    }
};

// One cache line per entry.
struct alignas(64) DecodeEntry {
    u32 tag;     // ARM: word-aligned PC; Thumb: PC | 1; kEmptyTag when fresh
    u32 opcode;  // the word (Thumb: halfword, zero-extended) that was decoded
    InsnHandler handler;
    QuietStep quiet_step;  // for the entry's state and condition
    // The tag when the entry's address lies in the cartridge image, read in
    // place, and kEmptyTag otherwise. No store reaches those bytes, and the
    // image is the one the machine was built with, so a quiet step that
    // finds its address here alone knows the entry holds what is there: it
    // fetches no opcode to compare and asks nothing about the region.
    u32 quiet_tag;
    u16 cycles;  // what the step costs: `step_cycles` at the entry's address
    // A backward branch: what one pass of the loop it closes costs when
    // that loop only waits (see exec_wait.hpp), 0 when it does more,
    // kWaitUnknown until the branch is first taken. Filled in by the step,
    // hence mutable: the entry is otherwise read-only to it.
    mutable u32 wait_cost;
    arm::DecodedInsn insn;
};
inline constexpr u32 kWaitUnknown = 0xFFFFFFFF;
static_assert(sizeof(DecodeEntry) == 64);

// Fills `e` with the instruction decoded from `opcode` at the address `tag`
// names, its routines and its cost (exec.cpp owns the handler table);
// `fixed`: whether the address lies in the cartridge image read in place
// (see `DecodeEntry::quiet_tag`). Kept out of line: the step's fast path is
// the hit.
void refill_arm(DecodeEntry& e, u32 pc, u32 word, bool fixed);
void refill_thumb(DecodeEntry& e, u32 pc, u16 half, bool fixed);

class DecodeCache {
public:
    // One entry per instruction of 1 MB of Thumb code (2 MB of ARM): a
    // cartridge-sized program that runs through all of its code keeps it
    // decoded instead of refilling entries its other half took. Only the
    // entries code reaches are ever touched (see the constructor).
    static constexpr u32 kEntries = 0x80000;
    static constexpr u32 kIndexMask = kEntries - 1;
    static constexpr u32 kEmptyTag = 0xFFFFFFFF;

    // Every entry empty. The table is zeroed pages the system maps only
    // when first touched, so a fresh cache costs nothing for the code its
    // program never reaches. A zeroed entry's tags, 0, name ARM address 0,
    // which only entry 0 can hold: entry 0 is therefore filled with what it
    // claims, word 0 decoded at address 0 (outside the cartridge image, so
    // with no quiet tag). A failed mapping ends the process
    // (std::bad_alloc).
    DecodeCache();
    static DecodeCache create() { return DecodeCache(); }

    DecodeCache(DecodeCache&&) noexcept = default;
    DecodeCache& operator=(DecodeCache&&) noexcept = default;
    DecodeCache(const DecodeCache&) = delete;
    DecodeCache& operator=(const DecodeCache&) = delete;

    static constexpr u32 arm_index(u32 pc) { return (pc >> 2) & kIndexMask; }
    static constexpr u32 thumb_index(u32 pc) { return (pc >> 1) & kIndexMask; }

    // `pc` is the aligned fetch address, `word` / `half` what was just
    // fetched there; `fixed` whether it came from the cartridge image read
    // in place (a property of the address alone, see `DecodeEntry::quiet_tag`).
    const DecodeEntry& lookup_arm(u32 pc, u32 word, bool fixed) {
        DecodeEntry& e = entries_[arm_index(pc)];
        if (e.tag != pc || e.opcode != word) [[unlikely]]
            refill_arm(e, pc, word, fixed);
        return e;
    }
    const DecodeEntry& lookup_thumb(u32 pc, u16 half, bool fixed) {
        DecodeEntry& e = entries_[thumb_index(pc)];
        if (e.tag != (pc | 1u) || e.opcode != half) [[unlikely]]
            refill_thumb(e, pc, half, fixed);
        return e;
    }

    const DecodeEntry& entry(u32 index) const { return entries_[index & kIndexMask]; }
    // The entry of the instruction that follows the one `e` holds, in the
    // same state: the next index, or past the last entry one whose quiet
    // tag matches nothing.
    static const DecodeEntry& entry_after(const DecodeEntry& e) { return (&e)[1]; }

    // The processor's prefetch: while an instruction executes, the two after
    // it have already been fetched, so a store over them is not seen until
    // they have run. Kept only for code in writable memory; `key` is the
    // entry key (bit 0 set for Thumb) of the first of the two, kEmptyTag
    // when nothing is held.
    struct Prefetch {
        u32 key = kEmptyTag;
        u32 op[2]{};
    };
    Prefetch prefetch;
    // Forgets the fetched instructions: whatever ran in between (translated
    // code, a state load) may have moved on.
    void drop_prefetch() { prefetch.key = kEmptyTag; }

    // The last arrival at the back branch of a waiting loop: the branch's
    // tag, and the clock and the next event just after it. The next
    // arrival at the same branch one pass later, with the next event
    // unchanged, knows that pass read what the next passes will read.
    struct WaitWatch {
        u32 key = kEmptyTag;
        u64 cycles = 0;
        u64 next_event = 0;
        // Whether an arrival at the branch `at` at `end`, with the next
        // event at `next`, comes one whole pass of `cost` after this one.
        bool one_pass_before(u32 at, u64 end, u32 cost, u64 next) const {
            return key == at && cycles + cost == end && next_event == next;
        }
    };
    WaitWatch wait_watch;
    // What the last look at a waiting loop's body learned, kept so that the
    // next skip of the same loop does not decode the body again: the loads
    // of the body, in order, of the loop whose back branch has the tag
    // `key`. The body lies in the cartridge image, which never changes, so
    // a record stays true for as long as the machine lives; `in_image`
    // false is a body that is not all there, whose loops are never skipped.
    // A few loops at once, by their address, for code that waits in turn in
    // more than one place.
    struct WaitBody {
        static constexpr u32 kMaxLoads = 8;
        u32 key = kEmptyTag;
        u32 loads = 0;
        bool in_image = false;
        std::array<arm::DecodedInsn, kMaxLoads> load{};
        // The address each load last read that was found idle (see
        // exec_wait.cpp): whether an address is idle hangs on it alone, so
        // a loop that reads where it read before is not asked again. Bit i
        // of `idle_known` says `idle_at[i]` holds one.
        u32 idle_known = 0;
        std::array<u32, kMaxLoads> idle_at{};
    };
    static constexpr u32 kWaitBodies = 4;
    std::array<WaitBody, kWaitBodies> wait_bodies{};
    WaitBody& wait_body_slot(u32 key) { return wait_bodies[(key >> 2) % kWaitBodies]; }
    // How many of the quiet steps the last chain was allowed it left untaken
    // (see `QuietStep`).
    u64 chain_left = 0;
    // Whether waiting loops are fast-forwarded to the next event; cleared,
    // the interpreter steps every pass (the reference the skip is held to).
    bool skip_waiting = true;

    // The cartridge entry keys (address | T) a caller that follows where
    // code goes already knows, one bit per key from `base`: while set, a
    // run of quiet steps comes back to its caller at every arrival other
    // than the next instruction whose key the watch does not know, so that
    // each new landing is seen as a single step shows it, and code that only
    // goes where it went before runs in one piece. Null for every other run.
    struct LandingWatch {
        const u64* bits = nullptr;
        u32 base = 0;
        u32 size = 0;  // keys from `base`
        bool knows(u32 key) const {
            const u32 offset = key - base;
            return offset < size && ((bits[offset >> 6] >> (offset & 63)) & 1u) != 0;
        }
    };
    const LandingWatch* landing_watch = nullptr;
    // How many passes of waiting loops have been fast-forwarded, for the
    // tests and counts that tell a skipped wait from a stepped one.
    u64 passes_skipped = 0;

private:
    struct Unmap {
        void operator()(DecodeEntry* entries) const noexcept;
    };
    std::unique_ptr<DecodeEntry[], Unmap> entries_;
};

}  // namespace zolvak::core
