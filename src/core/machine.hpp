#pragma once
// The whole emulated console in one flat record: the CPU, the bus with all
// memory and devices, and the interpreter's decode cache, in that order.
//
// Contract with translated code: a pointer to the Machine is handed to every
// translated block and doubles as its register array (32-bit words 0-15 are
// r0-r15, word 16 the CPSR). So the Machine begins with the Cpu and the Cpu
// with its registers; nothing may be placed before them. The Machine is
// several megabytes and always lives on the heap (`create`,
// `create_with_bios`). Emulation thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "arm/insn.hpp"
#include "common/types.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/decode_cache.hpp"
#include "core/exec.hpp"

namespace zolvak::core {

// The address in the BIOS region through which the game's interrupt handler
// returns while the BIOS runs in software: the step that finds r15 there in
// IRQ mode restores the interrupted context instead of executing. Whatever
// else dispatches guest code must leave that address to `Machine::step`.
inline constexpr u32 kSoftIrqReturn = 0x138;

// Translated code goes from one block to another without the dispatcher (a
// jump inside a group function, a native call or the return from one) only
// between blocks at these addresses, the cartridge's first 16 MB: code
// anywhere else, RAM code above all, is entered through the dispatcher.
constexpr bool chained_address(u32 address) {
    return (address >> 24) == 0x08;
}

// What translated code reads straight from the machine, so that the clock
// charge, the chaining gate and the calls between translated functions cost
// a compare instead of a callback. The runtime keeps it current: the
// dispatcher refreshes it before every block and every callback that may
// have changed its inputs (a slow memory access, an interpreted instruction,
// a tick that ran events) refreshes it before returning, so only plain
// memory stores happen without a refresh, and those change none of them.
struct NativeGate {
    // min(next event, next audio sample), or the next event alone while the
    // samples ahead are all alike (see `Machine::refresh_gate`): a charge
    // that reaches it calls `tick`.
    u64 event_limit = 0;
    // `event_limit` while blocks may chain freely; 0 while a frame is
    // ready, the CPU is halted, an interrupt is due or a hook that must see
    // every chaining point is armed (`Machine::chaining_watched`), so that
    // every chaining point asks `chain_gate`.
    u64 gate_limit = 0;
    // How many more translated calls the function entered next may nest on
    // the host stack: a translated caller writes its own budget less one
    // before each call (and keeps its own in a local), the dispatcher the
    // full depth before each entry.
    u32 call_budget = kNativeCallDepth;
    // Nonzero when stores to work RAM may bypass the bus (no game log sees
    // them).
    u32 plain_stores = 0;

    static constexpr u32 kNativeCallDepth = 64;
};

struct Machine {
    Cpu cpu;
    Bus bus;
    DecodeCache cache;
    NativeGate gate;
    // Set while `gate` lets translated code pass sample times (see
    // `refresh_gate`).
    bool samples_deferred = false;

    // A machine whose BIOS runs in software: System mode at 0x08000000.
    // `game` is consulted when it accepts the image (see game_hooks.hpp).
    // `image_sha256` is the image's digest when its loader already took it
    // (see `Bus::image_digest`).
    // `switches` are the command's (see core/switches.hpp).
    static std::unique_ptr<Machine> create(std::vector<u8> image, const GameHooks& game = {},
                                           std::string image_sha256 = {},
                                           const Switches& switches = {});
    // A machine that executes the given BIOS image (its first 16 KB; a short
    // image leaves the rest zero) from the reset vector.
    static std::unique_ptr<Machine> create_with_bios(std::vector<u8> image,
                                                     std::span<const u8> bios,
                                                     const GameHooks& game = {},
                                                     std::string image_sha256 = {},
                                                     const Switches& switches = {});

    // Starts this machine afresh on `image`, as `create(image)` makes one,
    // in the memory it already holds: for a caller that runs many short
    // images in a row. Nothing of the previous run survives.
    void restart(std::vector<u8> image) noexcept;

    // One unit of guest work on the interpreter: wait out a halt, return
    // from the software interrupt dispatcher, enter an interrupt, or execute
    // one instruction; then charge its cycles and run the due bus events.
    // Returns the executed instruction, none for the other three.
    std::optional<arm::DecodedInsn> step() {
        const arm::DecodedInsn* insn = step_once();
        return insn != nullptr ? std::optional(*insn) : std::nullopt;
    }
    // `step` answering with the decode cache's copy of the instruction (valid
    // until the next step), null when no instruction ran: for loops that only
    // count or look at the address.
    const arm::DecodedInsn* step_once() {
        catch_up_samples();
        // The common case asks one question: nothing waits, nothing is
        // hooked, and the code is outside the BIOS.
        if (!quiet()) return step_with_checks();
        return exec_step_outside_bios(cpu, bus, cache);
    }

    // `step_once` until a frame is finished, at most `limit` times: the
    // steps that run quietly one after another run in one call. Answers
    // with the number of steps (instructions and the other units alike).
    u64 run(u64 limit) {
        u64 done = 0;
        while (done < limit && !bus.frame_ready()) {
            catch_up_samples();
            if (quiet()) {
                done += exec_run_outside_bios(cpu, bus, cache, limit - done);
                continue;
            }
            if (bus.halted) {
                done += sleep_through_events(limit - done);
                if (done == limit || bus.frame_ready()) break;
            }
            step_with_checks();
            ++done;
        }
        return done;
    }

    // For a caller that follows where the code goes (the translator's
    // profile run): `step_once` while the machine is not quiet, a halted CPU
    // asleep until something wakes it or the frame ends, and otherwise one
    // chain of at most `limit` quiet steps, which comes back at the first
    // arrival `cache.landing_watch` does not know. Adds the steps taken to
    // `steps` and answers with the instruction that ran last, none when no
    // instruction did (as `step_once`). `limit` is at least 1.
    const arm::DecodedInsn* step_chain(u64 limit, u64& steps) {
        catch_up_samples();
        if (quiet()) {
            const arm::DecodedInsn* insn = exec_chain_outside_bios(cpu, bus, cache, limit);
            steps += limit - cache.chain_left;
            return insn;
        }
        if (bus.halted) {
            const u64 slept = sleep_through_events(limit);
            steps += slept;
            if (slept != 0) return nullptr;
        }
        ++steps;
        return step_with_checks();
    }

    // The entry key of the instruction at r15: r15 | T.
    u32 entry_key() const { return cpu.regs[kRegPc] | (cpu.thumb() ? 1u : 0u); }
    // An interrupt is taken before the next instruction: IME on, an enabled
    // flag raised and CPSR.I clear.
    bool irq_due() const {
        return (bus.irq_master & 1u) != 0 && (bus.irq_enable & bus.irq_flags) != 0 &&
               (cpu.cpsr & kIrqDisable) == 0;
    }
    // Whether a sound-driver shadow that may run has a pin at `key`.
    bool pin_at(u32 key) const;
    // Whether an armed hook must see every address translated code goes on
    // at: one of `kHooksWatchChaining`, or a pin where translated code may
    // chain to (see `chained_address`). A pin elsewhere is only ever reached
    // through the dispatcher or the interpreter, which fire it.
    // Inline: asked at every refresh of the gate, mostly with nothing armed.
    bool chaining_watched() const {
        if ((bus.hooks_armed & (kHooksWatchChaining | kHooksPins)) == 0) return false;
        return armed_chaining_watched();
    }
    // Runs the step of every sound-driver shadow pinned at `key`. Called once
    // per arrival at the key: by `step` before an interpreted instruction, by
    // the dispatcher before a translated block.
    void fire_pins(u32 key);
    // Recomputes `gate` from the bus and the CPU. While blocks chain freely
    // and the samples ahead are all alike, the limit ignores sample times,
    // so translated code stops at events only; the samples it passes are
    // made at the next event or by `catch_up_samples`.
    void refresh_gate() {
        catch_up_samples();
        const bool stop = gate_stops();
        set_gate(stop, !stop && bus.next_sample > bus.cycles && bus.samples_alike());
    }

    // Translated code's clock charge once it reached the gate's event limit
    // (the runtime's `tick`): runs the due events and refreshes the gate.
    // Samples the gate let the code pass stay owed across the line events
    // while those leave the sound alone: they were alike when deferred, no
    // bus access came between (each catches up first), and no such event
    // changes what they are made of, so they come out the same later, in
    // one piece, rather than a few at every event. Only the frame's end may
    // change whether they are alike (it arms hooks), and it stops the gate,
    // so the samples are then made at once and the gate asked again.
    void tick(u64 cost) {
        if (samples_deferred && bus.line_events_leave_sound()) {
            bus.cycles += cost;
            bus.run_line_events(true);
            if (!gate_stops()) return set_gate(false, true);
        } else {
            bus.advance(cost);
        }
        refresh_gate();
    }

    // Produces the samples up to the clock that `refresh_gate` let
    // translated code run past, before anything reads the bus, writes it or
    // runs an instruction outside translated code: all of them were due
    // before that point, and each comes out as it would have at its time.
    void catch_up_samples() {
        if (!samples_deferred) return;
        samples_deferred = false;
        bus.audio_tick(bus.cycles);
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

private:
    Machine(const Cpu& initial_cpu, std::vector<u8> image, const GameHooks& game,
            std::string image_sha256, const Switches& switches);
    bool quiet() const { return quiet_outside_bios(cpu, bus); }
    // Whether every chaining point must ask `chain_gate`.
    bool gate_stops() const {
        return bus.frame_ready() || bus.halted || chaining_watched() || irq_due();
    }
    // Sets the gate's limits; with `defer`, the owed samples and those
    // ahead wait for `catch_up_samples`, and only events stop the code.
    void set_gate(bool stop, bool defer) {
        samples_deferred = defer;
        u64 due = bus.next_event;
        if (!defer && bus.next_sample < due) due = bus.next_sample;
        gate.event_limit = due;
        gate.gate_limit = stop ? 0 : due;
        gate.plain_stores = bus.writes_watched() ? 0u : 1u;
    }
    // `chaining_watched` once some hook or pin is armed.
    bool armed_chaining_watched() const;
    // The step with every check in order: halt, the software BIOS's
    // interrupt return, interrupt entry, hooks, then the instruction.
    const arm::DecodedInsn* step_with_checks();
    // The steps of a halted CPU that nothing wakes, at most `limit`, each
    // moving the clock to the next event and running it, until a frame is
    // finished: what as many calls of `step_with_checks` do, in one loop.
    // While the samples may wait (`Bus::samples_may_wait`), they are made
    // once, after the loop, rather than at every event.
    u64 sleep_through_events(u64 limit) {
        u64 done = 0;
        const bool samples_wait = bus.samples_may_wait();
        while (done < limit && !bus.frame_ready() && bus.sleeping()) {
            bus.sleep_to_next_event();
            bus.run_line_events(samples_wait);
            ++done;
        }
        bus.audio_tick(bus.cycles);
        return done;
    }
    // The game's hooks and the sound-driver pins before an interpreted
    // instruction (only called when some are armed).
    void run_hooks();
};

static_assert(!std::is_polymorphic_v<Machine>);
// The register words must sit at the very start of the Machine. The Bus holds
// library containers, so the Machine is not formally standard-layout; GCC
// still lays out the first member at offset 0, which is what is checked here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Machine, cpu) == 0);
static_assert(offsetof(Machine, cpu) + offsetof(Cpu, regs) == 0);
static_assert(offsetof(Machine, cpu) + offsetof(Cpu, cpsr) == 64);
// Generated code reads the clock, the gate and work RAM at these offsets
// (the prelude spells them as constants), with word loads and stores.
inline constexpr std::size_t kMachineCyclesOffset = offsetof(Machine, bus) + offsetof(Bus, cycles);
inline constexpr std::size_t kMachineEventLimitOffset =
    offsetof(Machine, gate) + offsetof(NativeGate, event_limit);
inline constexpr std::size_t kMachineGateLimitOffset =
    offsetof(Machine, gate) + offsetof(NativeGate, gate_limit);
inline constexpr std::size_t kMachineCallBudgetOffset =
    offsetof(Machine, gate) + offsetof(NativeGate, call_budget);
inline constexpr std::size_t kMachinePlainStoresOffset =
    offsetof(Machine, gate) + offsetof(NativeGate, plain_stores);
inline constexpr std::size_t kMachineEwramOffset = offsetof(Machine, bus) + offsetof(Bus, ewram);
inline constexpr std::size_t kMachineIwramOffset = offsetof(Machine, bus) + offsetof(Bus, iwram);
static_assert(kMachineCyclesOffset % 8 == 0 && kMachineEventLimitOffset % 8 == 0 &&
              kMachineGateLimitOffset % 8 == 0);
static_assert(kMachineEwramOffset % 4 == 0 && kMachineIwramOffset % 4 == 0,
              "work RAM words are read in place");
#pragma GCC diagnostic pop

}  // namespace zolvak::core
