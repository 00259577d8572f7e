// The callbacks translated code reaches the console through. Each one is a
// thin forward: the read, write and tick callbacks run for every memory
// access and cycle charge of translated code.
#include "core/runtime.hpp"

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/exec.hpp"
#include "core/exec_wait.hpp"
#include "core/machine.hpp"

namespace zolvak::core {

namespace {

Machine& machine_of(void* m) {
    return *static_cast<Machine*>(m);
}

// Only the game log hears of translated code's writes through the bus.
void note_native_write(Machine& machine, u32 addr) {
    Bus& bus = machine.bus;
    if ((bus.hooks_armed & kHookGameWrites) != 0) bus.game_hooks.native_write(machine, addr);
}

// The code hash over live guest memory: straight from the RAM array when the
// range fits inside it, else byte by byte through the bus (mirrors wrap).
u64 hash_guest(Bus& bus, u32 addr, u32 length) {
    const Region region = region_of(addr);
    if (region == Region::Ewram && u64{addr & kEwramMask} + length <= bus.ewram.size()) {
        return code_hash(std::span<const u8>(bus.ewram).subspan(addr & kEwramMask, length));
    }
    if (region == Region::Iwram && u64{addr & kIwramMask} + length <= bus.iwram.size()) {
        return code_hash(std::span<const u8>(bus.iwram).subspan(addr & kIwramMask, length));
    }
    u64 hash = kCodeHashSeed;
    for (u32 i = 0; i < length; ++i) hash = code_hash_byte(hash, bus.read8(addr + i));
    return hash;
}

// A read that goes through the bus may run events (timers caught up, a
// device answering), so the gate is recomputed after it.
template <class Read>
u32 slow_read(Machine& machine, Read read) {
    machine.catch_up_samples();
    const u32 value = read();
    machine.refresh_gate();
    return value;
}

// The back edge of a translated waiting loop, taken: fast-forwarded as the
// interpreter's quiet step does it, while nothing would make the
// interpreter look at each instruction (a hook, a halt, an interrupt due).
void wait_loop_edge(Machine& machine, u32 key, u32 tag) {
    Bus& bus = machine.bus;
    if (bus.hooks_armed != 0 || bus.halted || machine.irq_due()) return;
    skip_waiting_passes(machine.cpu, bus, machine.cache, wait_loop_of_tag(tag), key,
                        wait_owed_of_tag(tag), nullptr);
}

}  // namespace

extern "C" {

u32 rt_interp_one(void* m) noexcept {
    Machine& machine = machine_of(m);
    machine.catch_up_samples();
    Cpu& cpu = machine.cpu;
    Bus& bus = machine.bus;
    if ((bus.hooks_armed & kHooksGame) != 0) bus.game_hooks.handover(machine);
    // Translated code around this instruction fetches nothing, so the
    // interpreter's prefetch neither comes from it nor carries over into it.
    machine.cache.drop_prefetch();
    const u32 cycles = exec_step_cached(cpu, bus, !bus.real_bios, machine.cache).cycles;
    machine.cache.drop_prefetch();
    bus.advance(cycles);
    machine.refresh_gate();
    return cpu.regs[kRegPc] | (cpu.thumb() ? 1u : 0u);
}

u32 rt_read8(void* m, u32 addr) noexcept {
    Bus& bus = machine_of(m).bus;
    if (const u8* p = bus.plain_read(addr, 1)) return *p;
    return slow_read(machine_of(m), [&] { return bus.read8(addr); });
}
u32 rt_read16(void* m, u32 addr) noexcept {
    Bus& bus = machine_of(m).bus;
    const u32 aligned = addr & ~1u;
    if (const u8* p = bus.plain_read(aligned, 2)) return load_plain<u16>(p);
    return slow_read(machine_of(m), [&] { return bus.read16(cpu_access_address(addr, 2)); });
}
u32 rt_read32(void* m, u32 addr) noexcept {
    Bus& bus = machine_of(m).bus;
    const u32 aligned = addr & ~3u;
    if (const u8* p = bus.plain_read(aligned, 4)) return load_plain<u32>(p);
    return slow_read(machine_of(m), [&] { return bus.read32(cpu_access_address(addr, 4)); });
}

// Without the game log a write to plain memory is a store; with it, every
// write goes through the log and the bus.
void rt_write8(void* m, u32 addr, u32 value) noexcept {
    Machine& machine = machine_of(m);
    Bus& bus = machine.bus;
    if (!bus.writes_watched()) {
        if (u8* p = bus.plain_write(addr, 1)) {
            *p = static_cast<u8>(value);
            return;
        }
    }
    machine.catch_up_samples();
    note_native_write(machine, addr);
    bus.write8(addr, static_cast<u8>(value));
    machine.refresh_gate();
}

void rt_write16(void* m, u32 addr, u32 value) noexcept {
    Machine& machine = machine_of(m);
    Bus& bus = machine.bus;
    if (!bus.writes_watched()) {
        if (u8* p = bus.plain_write(addr & ~1u, 2)) {
            store_plain<u16>(p, static_cast<u16>(value));
            return;
        }
    }
    const u32 bus_addr = cpu_access_address(addr, 2);
    machine.catch_up_samples();
    note_native_write(machine, bus_addr);
    bus.write16(bus_addr, static_cast<u16>(value));
    machine.refresh_gate();
}

void rt_write32(void* m, u32 addr, u32 value) noexcept {
    Machine& machine = machine_of(m);
    Bus& bus = machine.bus;
    if (!bus.writes_watched()) {
        if (u8* p = bus.plain_write(addr & ~3u, 4)) {
            store_plain<u32>(p, value);
            return;
        }
    }
    const u32 bus_addr = cpu_access_address(addr, 4);
    machine.catch_up_samples();
    note_native_write(machine, bus_addr);
    bus.write32(bus_addr, value);
    machine.refresh_gate();
}

void rt_tick(void* m, u32 cycles) noexcept {
    machine_of(m).tick(cycles);
}

u32 rt_guard(void* m, u32 addr, u32 length, u64 hash_or_tag) noexcept {
    Machine& machine = machine_of(m);
    machine.catch_up_samples();
    u32 result;
    if (length == 0 && hash_or_tag == kTagGameNotify) {
        machine.bus.game_hooks.guard(machine, addr, hash_or_tag);
        result = 1;
    } else if (length == 0 && hash_or_tag == kTagGameGuard) {
        result = machine.bus.game_hooks.guard(machine, addr, hash_or_tag);
    } else if (length == 0 && (hash_or_tag & kTagWaitLoopMask) == kTagWaitLoop) {
        wait_loop_edge(machine, addr, static_cast<u32>(hash_or_tag));
        result = 1;
    } else {
        result = hash_guest(machine.bus, addr, length) == hash_or_tag ? 1u : 0u;
    }
    // The game hooks may have read or written through the bus.
    machine.refresh_gate();
    return result;
}

u32 chain_gate(void* m) noexcept {
    const Machine& machine = machine_of(m);
    const Bus& bus = machine.bus;
    return bus.frame_ready() || bus.halted || machine.irq_due() ? 1u : 0u;
}

}  // extern "C"

const RtApi RT_API = {
    rt_interp_one, rt_read8,   rt_read16, rt_read32, rt_write8,
    rt_write16,    rt_write32, rt_tick,   rt_guard,  chain_gate,
};

}  // namespace zolvak::core
