#include "game/qorv_log.hpp"

#include "core/machine.hpp"

namespace zolvak::game {

bool QorvLog::take_marker(u32 pc) {
    const bool hit = hook_native != 0 && hook_pc == pc;
    hook_native = 0;
    return hit;
}

void QorvLog::on_instruction(u32 pc, std::span<const u32, 16> regs, u32 cpsr) {
    last_insn.pc = pc;
    last_insn.lr = regs[14];
    for (std::size_t i = 0; i < last_insn.args.size(); ++i) last_insn.args[i] = regs[i];
    last_insn.thumb = (cpsr & core::kThumbBit) != 0;
}

void QorvLog::on_bus_access(u64, u32, u32, u32) {}

void QorvLog::on_native_write(u64, u32, std::span<const u32, 16>, u32) {}

void QorvLog::sample(u64, std::span<const u8>, std::span<const u8>, std::span<const u8>,
                     std::span<const u8>) {}

void QorvLog::report() {}

void qorv_log_hook(core::Machine& machine, u32 pc, bool native) {
    QorvLog* log = machine.bus.qorv_log.get();
    if (log == nullptr) return;
    log->frame = machine.bus.frame_count;
    log->hook_native = native ? 1 : 0;
    log->hook_pc = pc;
    log->on_instruction(pc, machine.cpu.regs, machine.cpu.cpsr);
}

}  // namespace zolvak::game
