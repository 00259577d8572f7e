// Single and block data transfers and the swap.
//
// The Bus serves the exact offset it is given, so the CPU-side alignment
// lives here (`cpu_access_address`: words at address & ~3, halfwords at
// address & ~1, except on the backup chips' 8-bit bus), with the ARM7TDMI's
// rotation of misaligned loads.
#include <array>
#include <bit>
#include <cstdlib>
#include <utility>

#include "common/assert.hpp"
#include "core/bus.hpp"
#include "core/exec_ops.hpp"

namespace zolvak::core::exec {

namespace {

using arm::DecodedInsn;

constexpr u32 kWordAlign = ~3u;
constexpr u32 kEmptyListBytes = 0x40;

// How many registers a 16-bit list names. std::popcount is a library call
// on a host build without the count instruction, and every block transfer
// asks.
constexpr u32 registers_in(u32 list) {
    list = list - ((list >> 1) & 0x5555u);
    list = (list & 0x3333u) + ((list >> 2) & 0x3333u);
    list = (list + (list >> 4)) & 0x0F0Fu;
    return (list + (list >> 8)) & 0x1Fu;
}
static_assert([] {
    for (u32 list = 0; list <= 0xFFFF; ++list) {
        if (registers_in(list) != static_cast<u32>(std::popcount(list))) return false;
    }
    return true;
}());

// A misaligned word load returns the aligned word rotated so that the
// addressed byte lands in bits 0-7.
inline u32 load_word(Bus& bus, u32 address) {
    return std::rotr(read_aligned<u32>(bus, cpu_access_address(address, 4)),
                     static_cast<int>(8 * (address & 3)));
}

template <arm::TransferSize size, bool kSigned>
u32 load_as(Bus& bus, u32 address) {
    if constexpr (size == arm::TransferSize::Byte) {
        const u32 b = read_aligned<u8>(bus, address);
        return kSigned ? static_cast<u32>(static_cast<s32>(static_cast<s8>(b))) : b;
    } else if constexpr (size == arm::TransferSize::Half) {
        if constexpr (!kSigned) {
            const u32 h = read_aligned<u16>(bus, cpu_access_address(address, 2));
            return std::rotr(h, static_cast<int>(8 * (address & 1)));
        } else {
            // A signed halfword at an odd address loads the signed byte.
            if (address & 1) {
                return static_cast<u32>(
                    static_cast<s32>(static_cast<s8>(read_aligned<u8>(bus, address))));
            }
            return static_cast<u32>(
                static_cast<s32>(static_cast<s16>(read_aligned<u16>(bus, address))));
        }
    } else {
        return load_word(bus, address);
    }
}

// The `size` bytes from the word address `start` in place when they lie in
// one run of plain memory, null otherwise. The stack lives in IWRAM, so that
// is asked first, without the bus's region switch.
const u8* plain_block_read(const Bus& bus, u32 start, u32 size) {
    if ((start & ~kIwramMask) == kIwramBase && (start & kIwramMask) + size <= kIwramSize) {
        return bus.iwram.data() + (start & kIwramMask);
    }
    const u8* first = bus.plain_read(start, 4);
    if (first == nullptr || bus.plain_read(start + size - 4, 4) != first + (size - 4))
        return nullptr;
    return first;
}
// The same for stores; null also while the game log watches stores.
u8* plain_block_write(Bus& bus, u32 start, u32 size) {
    if (bus.writes_watched()) return nullptr;
    if ((start & ~kIwramMask) == kIwramBase && (start & kIwramMask) + size <= kIwramSize) {
        return bus.iwram.data() + (start & kIwramMask);
    }
    u8* first = bus.plain_write(start, 4);
    if (first == nullptr || bus.plain_write(start + size - 4, 4) != first + (size - 4))
        return nullptr;
    return first;
}

u32 load(Bus& bus, const arm::SingleTransfer& t, u32 address) {
    using arm::TransferSize;
    switch (t.size) {
        case TransferSize::Byte:
            return t.is_signed ? load_as<TransferSize::Byte, true>(bus, address)
                               : load_as<TransferSize::Byte, false>(bus, address);
        case TransferSize::Half:
            return t.is_signed ? load_as<TransferSize::Half, true>(bus, address)
                               : load_as<TransferSize::Half, false>(bus, address);
        case TransferSize::Word:
            return load_word(bus, address);
    }
    return 0;
}

template <arm::TransferSize size>
void store_as(Bus& bus, u32 address, u32 value) {
    if constexpr (size == arm::TransferSize::Byte) {
        write_aligned<u8>(bus, address, static_cast<u8>(value));
    } else if constexpr (size == arm::TransferSize::Half) {
        write_aligned<u16>(bus, cpu_access_address(address, 2), static_cast<u16>(value));
    } else {
        write_aligned<u32>(bus, cpu_access_address(address, 4), value);
    }
}

void store(Bus& bus, arm::TransferSize size, u32 address, u32 value) {
    switch (size) {
        case arm::TransferSize::Byte:
            return store_as<arm::TransferSize::Byte>(bus, address, value);
        case arm::TransferSize::Half:
            return store_as<arm::TransferSize::Half>(bus, address, value);
        case arm::TransferSize::Word:
            return store_as<arm::TransferSize::Word>(bus, address, value);
    }
}

// Where User mode keeps register `r` while the current mode is something
// else: the other r8-r12 copy while in FIQ, bank 0 of r13/r14 while in an
// exception mode, the visible register otherwise.
u32& user_reg(Cpu& cpu, u32 r) {
    const ModeInfo& info = mode_info(cpu.cpsr);
    if (r >= 8 && r <= 12 && info.fiq) return cpu.usr_r8_r12[r - 8];
    if (r == kRegSp && info.has_spsr) return cpu.banked_sp[kBankUser];
    if (r == kRegLr && info.has_spsr) return cpu.banked_lr[kBankUser];
    return cpu.regs[r];
}

}  // namespace

void swap(Cpu& cpu, Bus& bus, const DecodedInsn& insn, bool) {
    const auto& s = insn.as<arm::Swap>();
    const u32 address = cpu.regs[s.rn];
    u32 old;
    if (s.byte) {
        old = bus.read8(address);
        bus.write8(address, static_cast<u8>(cpu.regs[s.rm]));
    } else {
        old = load_word(bus, address);
        bus.write32(cpu_access_address(address, 4), cpu.regs[s.rm]);
    }
    cpu.write_reg(s.rd, old);
}

void single_transfer(Cpu& cpu, Bus& bus, const DecodedInsn& insn, bool) {
    const auto& t = insn.as<arm::SingleTransfer>();
    const TransferBases bases = transfer_bases(cpu, insn, t);
    const u32 new_base = bases.moved;
    const u32 address = t.pre_index ? new_base : bases.base;
    const bool writeback = t.writeback || !t.pre_index;

    if (t.load) {
        const u32 value = load(bus, t, address);
        // A load into the base register keeps the loaded value.
        if (writeback && t.rd != t.rn) cpu.write_reg(t.rn, new_base);
        cpu.write_reg(t.rd, value);
    } else {
        store(bus, t.size, address, reg_or_pc(cpu, t.rd, pc_ahead2(insn)));
        if (writeback) cpu.write_reg(t.rn, new_base);
    }
}

void block_transfer(Cpu& cpu, Bus& bus, const DecodedInsn& insn, bool) {
    const auto& b = insn.as<arm::BlockTransfer>();
    // An empty list transfers r15 alone but moves the base by 16 words.
    u32 list = b.registers;
    u32 size = 4 * registers_in(list);
    if (list == 0) {
        list = 1u << kRegPc;
        size = kEmptyListBytes;
    }
    const u32 base = cpu.regs[b.rn];
    const u32 new_base = b.up ? base + size : base - size;
    u32 address = b.up ? (b.pre_index ? base + 4 : base) : (b.pre_index ? new_base : new_base + 4);
    const u32 base_bit = 1u << b.rn;

    // The words in place when they all lie in one run of plain memory (a
    // stack in work RAM): one look at the region for the whole block.
    const u32 start = address & kWordAlign;
    u8* plain = b.load ? const_cast<u8*>(plain_block_read(bus, start, size))
                       : plain_block_write(bus, start, size);

    if (!b.load) {
        const bool base_first = (list & (base_bit - 1)) == 0;
        for (; list != 0; list &= list - 1) {
            const u32 r = static_cast<u32>(std::countr_zero(list));
            u32 value;
            if (r == kRegPc) {
                value = block_stored_pc(insn);
            } else if (r == b.rn) {
                // Only a base that is not stored first and is written back
                // shows its new value; without writeback it never changes.
                value = (!base_first && b.writeback) ? new_base : base;
            } else if (b.user_or_psr) {
                value = user_reg(cpu, r);
            } else {
                value = cpu.regs[r];
            }
            if (plain != nullptr) {
                store_plain(plain + ((address & kWordAlign) - start), value);
            } else {
                write_aligned<u32>(bus, address & kWordAlign, value);
            }
            address += 4;
        }
        if (b.writeback) cpu.write_reg(b.rn, new_base);
        return;
    }

    if (b.writeback && (list & base_bit) == 0) cpu.write_reg(b.rn, new_base);
    const bool restore_psr = b.user_or_psr && (list >> kRegPc) != 0;
    const bool to_user = b.user_or_psr && !restore_psr;
    for (; list != 0; list &= list - 1) {
        const u32 r = static_cast<u32>(std::countr_zero(list));
        const u32 value = plain != nullptr
                              ? load_plain<u32>(plain + ((address & kWordAlign) - start))
                              : read_aligned<u32>(bus, address & kWordAlign);
        address += 4;
        if (to_user) {
            user_reg(cpu, r) = value;
        } else {
            cpu.write_reg(r, value);
        }
    }
    // LDM with r15 and ^ returns from an exception: the mode's SPSR comes
    // back, and the branch is aligned for the restored state.
    if (restore_psr) cpu.set_cpsr(cpu.current_spsr());
}

namespace {

// The offset forms with a handler of their own: an immediate, and a register
// as it is.
enum class OffsetForm : u8 { Immediate, Register };

// `single_transfer` for one size, direction and offset form, for the
// pre-indexed, upward, non-writeback transfers (all Thumb immediate and
// register forms) where neither the base, the offset nor the data is r15.
template <arm::TransferSize size, bool kLoad, bool kSigned, OffsetForm form>
[[gnu::always_inline]] inline void single_transfer_as(Cpu& cpu, Bus& bus, const DecodedInsn& insn,
                                                      bool) {
    const auto& t = known_operands<arm::SingleTransfer>(insn);
    u32 offset;
    if constexpr (form == OffsetForm::Immediate) {
        offset = known_alternative<arm::OffsetImm>(t.offset).value;
    } else {
        offset = cpu.regs[known_alternative<arm::ShiftedReg>(t.offset).rm];
    }
    const u32 address = cpu.regs[t.rn] + offset;
    if constexpr (kLoad) {
        cpu.regs[t.rd] = load_as<size, kSigned>(bus, address);
    } else {
        store_as<size>(bus, address, cpu.regs[t.rd]);
    }
}

// A word load from the literal pool: r15 as its base, read as the pipeline
// sees it (word-aligned in Thumb state), an immediate offset, no write-back,
// and a register other than r15 loaded. The address is the same on every
// pass, but the word is read each time: the pool may lie in writable memory.
template <bool kUp>
[[gnu::always_inline]] inline void load_literal(Cpu& cpu, Bus& bus, const DecodedInsn& insn, bool) {
    const auto& t = known_operands<arm::SingleTransfer>(insn);
    const u32 base = insn.thumb ? pc_ahead1(insn) & kWordAlign : pc_ahead1(insn);
    const u32 offset = known_alternative<arm::OffsetImm>(t.offset).value;
    const u32 address = kUp ? base + offset : base - offset;
    // The pool of code in the cartridge image lies there too.
    if ((address & 3) == 0) {
        if (const u8* plain = fixed_code(bus, address, 4)) {
            cpu.regs[t.rd] = load_plain<u32>(plain);
            return;
        }
    }
    cpu.regs[t.rd] = load_word(bus, address);
}

constexpr std::size_t kTransferSizes = 3;
constexpr std::size_t kOffsetForms = 2;

// Handler index: size, then load, then signed, then offset form.
constexpr std::size_t single_transfer_index(arm::TransferSize size, bool load, bool is_signed,
                                            OffsetForm form) {
    return ((static_cast<std::size_t>(size) * 2 + (load ? 1 : 0)) * 2 + (is_signed ? 1 : 0)) *
               kOffsetForms +
           static_cast<std::size_t>(form);
}

// None of these reads or writes r15.
template <std::size_t... I>
constexpr auto make_single_transfer_table(std::index_sequence<I...>) {
    return std::array<InsnRoutines, sizeof...(I)>{routines_of<
        &single_transfer_as<static_cast<arm::TransferSize>(I / (4 * kOffsetForms)),
                            (I / (2 * kOffsetForms)) % 2 != 0, (I / kOffsetForms) % 2 != 0,
                            static_cast<OffsetForm>(I % kOffsetForms)>,
        false>()...};
}

constexpr auto kSingleTransferHandlers =
    make_single_transfer_table(std::make_index_sequence<kTransferSizes * 4 * kOffsetForms>());
static_assert(kSingleTransferHandlers[single_transfer_index(arm::TransferSize::Half, true, true,
                                                            OffsetForm::Register)]
                  .handler ==
              &single_transfer_as<arm::TransferSize::Half, true, true, OffsetForm::Register>);

// `block_transfer` for the stack's two forms, a descending push (STMDB with
// write-back) and an ascending pop (LDMIA with write-back), without the S
// bit, with a list that does not name the base, and for a push not r15:
// the block is looked up once, and only the named registers are visited.
template <bool kLoad>
[[gnu::always_inline]] inline void stack_transfer(Cpu& cpu, Bus& bus, const DecodedInsn& insn,
                                                  bool) {
    const auto& b = known_operands<arm::BlockTransfer>(insn);
    u32 list = b.registers;
    const u32 size = 4 * registers_in(list);
    const u32 base = cpu.regs[b.rn];
    const u32 new_base = kLoad ? base + size : base - size;
    // The words lie at the lower end's word address and on.
    const u32 start = (kLoad ? base : new_base) & kWordAlign;
    cpu.regs[b.rn] = new_base;
    if constexpr (kLoad) {
        const u8* first = plain_block_read(bus, start, size);
        const bool plain = first != nullptr;
        for (u32 offset = 0; list != 0; list &= list - 1, offset += 4) {
            const u32 value =
                plain ? load_plain<u32>(first + offset) : read_aligned<u32>(bus, start + offset);
            cpu.write_reg(static_cast<u32>(std::countr_zero(list)), value);
        }
    } else {
        u8* first = plain_block_write(bus, start, size);
        const bool plain = first != nullptr;
        for (u32 offset = 0; list != 0; list &= list - 1, offset += 4) {
            const u32 value = cpu.regs[std::countr_zero(list)];
            if (plain) {
                store_plain(first + offset, value);
            } else {
                write_aligned<u32>(bus, start + offset, value);
            }
        }
    }
}

}  // namespace

const InsnRoutines& block_transfer_routines(const arm::BlockTransfer& b) {
    const bool stack = !b.user_or_psr && b.writeback && b.registers != 0 && b.rn != kRegPc &&
                       (b.registers & (1u << b.rn)) == 0;
    const bool pop = b.load && b.up && !b.pre_index;
    const bool push = !b.load && !b.up && b.pre_index && (b.registers >> kRegPc) == 0;
    if (stack && pop) {
        // A pop into r15 branches.
        return (b.registers >> kRegPc) != 0 ? routines_of<stack_transfer<true>>()
                                            : routines_of<stack_transfer<true>, false>();
    }
    if (stack && push) return routines_of<stack_transfer<false>, false>();
    return routines_of<block_transfer>();
}

const InsnRoutines& single_transfer_routines(const arm::SingleTransfer& t) {
    const bool literal = t.load && t.size == arm::TransferSize::Word && t.pre_index &&
                         !t.writeback && t.rn == kRegPc && t.rd != kRegPc &&
                         std::holds_alternative<arm::OffsetImm>(t.offset);
    if (literal)
        return t.up ? routines_of<load_literal<true>, false>()
                    : routines_of<load_literal<false>, false>();
    const bool simple = t.pre_index && t.up && !t.writeback && t.rn != kRegPc && t.rd != kRegPc;
    if (!simple) return routines_of<single_transfer>();
    OffsetForm form = OffsetForm::Immediate;
    if (const auto* reg = std::get_if<arm::ShiftedReg>(&t.offset)) {
        const bool plain = !reg->shift.by_register && reg->shift.type == arm::ShiftType::Lsl &&
                           reg->shift.amount == 0;
        if (!plain || reg->rm == kRegPc) return routines_of<single_transfer>();
        form = OffsetForm::Register;
    }
    return kSingleTransferHandlers[single_transfer_index(t.size, t.load, t.load && t.is_signed,
                                                         form)];
}

}  // namespace zolvak::core::exec
