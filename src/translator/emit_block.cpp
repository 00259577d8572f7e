#include "translator/emit_block.hpp"

#include <iterator>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "arm/insn.hpp"
#include "core/exec.hpp"
#include "core/runtime.hpp"
#include "core/trace.hpp"
#include "translator/c_interface.hpp"
#include "translator/emit_insn.hpp"

namespace zolvak::translator {

namespace {

using arm::Cond;
using arm::DecodedInsn;
using arm::InsnKind;

constexpr u32 kRegionBios = 0x0;

constexpr std::string_view kIndent4 = "    ";
constexpr std::string_view kIndent8 = "        ";

// Flags of the CPSR as the condition texts name them. The casts keep the
// compiler quiet about the flags a condition does not look at.
constexpr std::string_view kFlagLocals =
    "    { uint32_t s_ = c[16]; uint32_t cn = s_ >> 31, cz = (s_ >> 30) & 1u, "
    "cc = (s_ >> 29) & 1u, cv = (s_ >> 28) & 1u; (void)cn; (void)cz; (void)cc; (void)cv;\n";

constexpr std::string_view kConditionText[16] = {
    "(cz)",
    "(!cz)",
    "(cc)",
    "(!cc)",
    "(cn)",
    "(!cn)",
    "(cv)",
    "(!cv)",
    "(cc && !cz)",
    "(!cc || cz)",
    "(cn == cv)",
    "(cn != cv)",
    "(!cz && cn == cv)",
    "(cz || cn != cv)",
    "(1)",
    "(0)",
};

std::string_view condition_text(Cond cond) {
    return kConditionText[static_cast<u32>(cond) & 15u];
}

template <class... Args>
void put(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// The guest bytes of a RAM block as the translation saw them, when present.
std::optional<std::span<const u8>> ram_code_bytes(const CodeImage& image, u32 start, u32 length) {
    const std::span<const u8> from_start = image.bytes_at(start);
    if (from_start.size() < length) return std::nullopt;
    return from_start.first(length);
}

bool in_any(std::span<const AddrRange> ranges, u32 a) {
    for (const AddrRange& r : ranges) {
        if (r.contains(a)) return true;
    }
    return false;
}

bool is_store(const DecodedInsn& insn) {
    if (const auto* t = insn.get_if<arm::SingleTransfer>()) return !t->load;
    if (const auto* t = insn.get_if<arm::BlockTransfer>()) return !t->load;
    return false;
}

bool needs_game_log(const DecodedInsn& insn) {
    return in_any(kGameLogRanges, insn.addr) || is_store(insn) || insn.is<arm::Swi>();
}

// LDMIA Rn!, {..., pc}: the usual function return, translated as an exit.
bool is_return_form(const DecodedInsn& insn, bool bios_block) {
    const auto* b = insn.get_if<arm::BlockTransfer>();
    return b != nullptr && !bios_block && b->load && !b->pre_index && b->up && b->writeback &&
           !b->user_or_psr && insn.cond == Cond::Al && (b->registers & 0x8000u) != 0 &&
           b->rn != arm::kPc;
}

class BlockEmitter {
public:
    BlockEmitter(std::string& out, const CodeBlock& block, const CodeImage& image,
                 const EntrySet* group)
        : out_(out), block_(block), image_(image), group_(group) {}

    void run() {
        open();
        if (!code_check()) return;
        if (block_.thumb && in_any(kSpriteHookRanges, block_.start)) {
            emit_sprite_hook(out_, block_.start);
        }
        const bool game_log = core::trace::oam_log();
        const auto& insns = block_.insns;
        for (std::size_t i = 0; i < insns.size(); ++i) {
            const DecodedInsn& insn = insns[i];
            if (game_log && needs_game_log(insn)) emit_game_log_notify(out_, insn.addr);
            const DecodedInsn* next = i + 1 < insns.size() ? &insns[i + 1] : nullptr;
            if (translate(insn, next, i + 1 == insns.size())) return;
        }
        flush();
        put(out_, "    c[15] = 0x{:08x}u;\n", block_.end());
        emit_exit(out_, group_, block_.start, continuation(block_.insns.back()), kIndent4);
        close();
    }

private:
    // Returns true when emission of the block has ended (exit or final
    // hand-over, close written).
    bool translate(const DecodedInsn& insn, const DecodedInsn* next, bool last) {
        const u32 cost = core::step_cycles(insn.addr, insn);
        const bool bios_block = region_of(block_.start) == kRegionBios;
        switch (insn.kind()) {
            case InsnKind::Branch:
                return branch(insn, cost);
            case InsnKind::BranchExchange:
                if (bios_block || insn.cond != Cond::Al) break;
                return branch_exchange(insn, cost);
            case InsnKind::ThumbBlHigh:
                if (next == nullptr || !next->is<arm::ThumbBlLow>()) break;
                return bl_pair(insn, *next, cost + core::step_cycles(next->addr, *next));
            case InsnKind::DataProc:
                return statement(insn, emit_data_proc(insn, block_.thumb), cost, false, last);
            case InsnKind::Multiply:
                return statement(insn, emit_multiply(insn, block_.thumb), cost, false, last);
            case InsnKind::MultiplyLong:
                return statement(insn, emit_multiply_long(insn, block_.thumb), cost, false, last);
            case InsnKind::SingleTransfer:
                return statement(insn, emit_single_transfer(insn, block_.thumb), cost, true, last);
            case InsnKind::BlockTransfer:
                if (is_return_form(insn, bios_block)) return return_form(insn, cost);
                return statement(insn, emit_block_transfer(insn, block_.thumb), cost, true, last);
            default:
                break;
        }
        return fallback(insn, last);
    }

    void open() {
        if (group_ == nullptr) {
            open_block_function(out_, block_.start, block_.thumb);
        } else {
            put(out_, "L_{:08x}_{}:;\n", block_.start, state_letter(block_.thumb));
        }
    }

    void close() { out_ += group_ == nullptr ? "}\n\n" : "\n"; }

    // RAM code runs natively only while it still holds the bytes it was
    // translated from; without those bytes the entry always interprets.
    bool code_check() {
        if ((region_of(block_.start) & 7u) == 0) return true;
        const u32 length = block_.byte_length();
        if (const auto bytes = ram_code_bytes(image_, block_.start, length)) {
            emit_code_check(out_, block_.start, length, core::code_hash(*bytes));
            return true;
        }
        put(out_, "    c[15] = 0x{:08x}u; return a->interp_one(m);\n", block_.start);
        close();
        return false;
    }

    u32 thumb_bit() const { return block_.thumb ? 1u : 0u; }
    u32 continuation(const DecodedInsn& insn) const {
        return (insn.addr + block_.insn_size()) | thumb_bit();
    }

    void flush() {
        if (pending_ == 0) return;
        put(out_, "    a->tick(m, {}u);\n", pending_);
        pending_ = 0;
    }

    bool branch(const DecodedInsn& insn, u32 cost) {
        const auto& b = insn.as<arm::Branch>();
        pending_ += cost;
        flush();
        const u32 target = b.target | thumb_bit();
        if (insn.cond == Cond::Al) {
            if (b.link) put(out_, "    c[14] = 0x{:08x}u;\n", insn.addr + 4u);
            put(out_, "    c[15] = 0x{:08x}u;\n", b.target);
            emit_exit(out_, group_, block_.start, target, kIndent4);
            close();
            return true;
        }
        out_ += kFlagLocals;
        put(out_, "      if {} {{ ", condition_text(insn.cond));
        if (b.link) put(out_, "c[14] = 0x{:08x}u; ", insn.addr + 4u);
        put(out_, "c[15] = 0x{:08x}u;\n", b.target);
        emit_exit(out_, group_, block_.start, target, kIndent8);
        out_ += "      } }\n";
        return false;
    }

    bool branch_exchange(const DecodedInsn& insn, u32 cost) {
        pending_ += cost;
        flush();
        put(out_, "    {{ uint32_t t = {};\n",
            register_text(insn.as<arm::BranchExchange>().rm, insn));
        out_ += "      if (t & 1u) { c[16] |= 0x20u; c[15] = t & ~1u; return (t & ~1u) | 1u; }\n";
        out_ += "      c[16] &= ~0x20u; c[15] = t & ~3u; return t & ~3u; }\n";
        close();
        return true;
    }

    bool bl_pair(const DecodedInsn& high, const DecodedInsn& low, u32 cost) {
        pending_ += cost;
        flush();
        const u32 target =
            (high.as<arm::ThumbBlHigh>().lr_value + 2u * low.as<arm::ThumbBlLow>().offset) & ~1u;
        put(out_, "    c[14] = 0x{:08x}u;\n", (low.addr + 2u) | 1u);
        put(out_, "    c[15] = 0x{:08x}u;\n", target);
        emit_exit(out_, group_, block_.start, target | 1u, kIndent4);
        close();
        return true;
    }

    bool return_form(const DecodedInsn& insn, u32 cost) {
        const auto& b = insn.as<arm::BlockTransfer>();
        // The loads see the clock as the interpreter's would: before this
        // instruction's own cost, which is charged just before the return.
        flush();
        put(out_, "    {{ uint32_t addr = c[{}];\n", b.rn);
        u32 loaded = 0;
        for (u32 r = 0; r < 15; ++r) {
            if (((b.registers >> r) & 1u) == 0) continue;
            put(out_, "      c[{}] = a->read32(m, addr & ~3u); addr += 4u;\n", r);
            ++loaded;
        }
        // A listed base keeps the loaded value, as in the interpreter.
        if (((b.registers >> b.rn) & 1u) == 0) {
            put(out_, "      c[{}] = c[{}] + {}u;\n", b.rn, b.rn, 4u * (loaded + 1u));
        }
        put(out_,
            "      c[15] = a->read32(m, addr & ~3u) & {}; a->tick(m, {}u); return c[15] | {}u; "
            "}}\n",
            block_.thumb ? "~1u" : "~3u", cost, block_.thumb ? "1" : "0");
        close();
        return true;
    }

    bool statement(const DecodedInsn& insn, const Body& body, u32 cost, bool memory, bool last) {
        if (!body) return fallback(insn, last);
        // Memory accesses see an up-to-date clock.
        if (memory) flush();
        pending_ += cost;
        if (insn.cond == Cond::Al) {
            out_ += "    {\n";
            out_ += *body;
            out_ += "    }\n";
        } else {
            out_ += kFlagLocals;
            put(out_, "      if {} {{\n", condition_text(insn.cond));
            out_ += *body;
            out_ += "      } }\n";
        }
        return false;
    }

    // The interpreter runs this one instruction and charges its cost itself.
    bool fallback(const DecodedInsn& insn, bool last) {
        flush();
        put(out_, "    c[15] = 0x{:08x}u;\n", insn.addr);
        if (last) {
            out_ += "    return a->interp_one(m);\n";
            close();
            return true;
        }
        put(out_, "    pc = a->interp_one(m); if (pc != 0x{:08x}u) return pc;\n",
            continuation(insn));
        return false;
    }

    std::string& out_;
    const CodeBlock& block_;
    const CodeImage& image_;
    const EntrySet* group_;
    u64 pending_ = 0;
};

}  // namespace

void emit_block(std::string& out, const CodeBlock& block, const CodeImage& image,
                const EntrySet* group) {
    BlockEmitter(out, block, image, group).run();
}

void emit_exit(std::string& out, const EntrySet* group, u32 from, u32 target,
               std::string_view indent) {
    if (group != nullptr && group->contains(target)) {
        if ((target & ~1u) <= from) {
            put(out, "{}if (a->chain_gate(m)) return 0x{:08x}u;\n", indent, target);
        }
        put(out, "{}goto L_{:08x}_{};\n", indent, target & ~1u, state_letter((target & 1u) != 0));
        return;
    }
    put(out, "{}return 0x{:08x}u;\n", indent, target);
}

}  // namespace zolvak::translator
