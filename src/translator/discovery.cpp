/*
 * Finds guest code by a breadth-first walk: Discovery fills a deque with the cartridge entry and
 * the seeds, decodes one block per unvisited entry key, and queues the targets each block names.
 * Coverage counts decoded instructions against distinct halfwords, so the walk can end when blocks
 * overlap too much. CodeImage maps an address to a span of its region, so reads are
 * bounds-checked. insn_flow decides, for the decoder loop and for other callers, which
 * instructions end a block and which fall through.
 */
#include "translator/discovery.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "arm/decoder.hpp"
#include "common/assert.hpp"
#include "core/bytes.hpp"
#include "core/memory_map.hpp"

namespace zolvak::translator {

namespace {

using core::kTopBios;
using core::kTopCart;
using core::kTopEwram;
using core::kTopIwram;

// Worklist entries taken between two looks at a build's stop.
constexpr u64 kStopLookEntries = 1024;

// Work RAM repeats through its 16 MiB region: a mirror reads the bytes of
// its offset in the one copy.
u32 ewram_offset(u32 addr) {
    return addr & core::kEwramMask;
}
u32 iwram_offset(u32 addr) {
    return addr & core::kIwramMask;
}

// An offset past the region's end gives an empty span, which callers read as unreadable.
std::span<const u8> tail(std::span<const u8> region, u32 offset) {
    if (offset >= region.size()) return {};
    return region.subspan(offset);
}

// The code addresses decoded so far, one bit per halfword of each readable
// region, against the instructions decoded: the measure of overlap.
class Coverage {
public:
    // One bit per halfword; an ARM instruction marks only its first halfword.
    explicit Coverage(const CodeImage& image) {
        bits_[kSlotBios].resize(image.bios.size() / 2);
        bits_[kSlotEwram].resize(image.ewram.size() / 2);
        bits_[kSlotIwram].resize(image.iwram.size() / 2);
        bits_[kSlotRom].resize(image.rom.size() / 2);
    }

    // decoded_ counts every instruction, even one already marked by another block, while mark
    // raises covered_ only on a first visit; their ratio is the overlap.
    void add(const CodeBlock& block) {
        for (const arm::DecodedInsn& insn : block.insns) mark(insn.addr);
        decoded_ += block.insns.size();
    }

    // Example: 300000 decoded over 9000 covered stops, since 300000 > 262144 and 300000 > 32 ×
    // 9000 = 288000. Below 262144 decoded it never stops, whatever the ratio.
    bool overlaps_too_much() const {
        return decoded_ > kOverlapFloor && decoded_ > kOverlapLimit * covered_;
    }

    std::size_t decoded() const { return decoded_; }
    std::size_t covered() const { return covered_; }

private:
    enum Slot : std::size_t { kSlotBios, kSlotEwram, kSlotIwram, kSlotRom, kSlotCount };

    // Decoded addresses are readable; a work RAM mirror counts as its copy.
    void mark(u32 addr) {
        std::size_t slot = kSlotCount;
        u32 offset = 0;
        // BIOS offsets are the address itself; other regions are not counted.
        switch (addr >> 24) {
            case kTopBios:
                slot = kSlotBios;
                offset = addr;
                break;
            case kTopEwram:
                slot = kSlotEwram;
                offset = ewram_offset(addr);
                break;
            case kTopIwram:
                slot = kSlotIwram;
                offset = iwram_offset(addr);
                break;
            case kTopCart:
                slot = kSlotRom;
                offset = addr & core::kCartMask;
                break;
            default:
                return;
        }
        std::vector<bool>& bits = bits_[slot];
        const std::size_t bit = offset / 2;
        // Halfwords past the region's size, or already marked, leave covered_ unchanged.
        if (bit >= bits.size() || bits[bit]) return;
        bits[bit] = true;
        ++covered_;
    }

    std::array<std::vector<bool>, kSlotCount> bits_;
    std::size_t decoded_ = 0;
    std::size_t covered_ = 0;
};

class Discovery {
public:
    // The seeds are copied and sorted for binary_search in follow; the worklist takes them in the
    // caller's order, after the cartridge entry.
    Discovery(const CodeImage& image, std::span<const u32> seeds)
        : image_(image), seeds_(seeds.begin(), seeds.end()), coverage_(image) {
        std::sort(seeds_.begin(), seeds_.end());
        worklist_.push_back(kCartridgeEntry);
        worklist_.insert(worklist_.end(), seeds.begin(), seeds.end());
    }

    CodeMap run(DiscoveryStop* bound, StopFn stop) {
        // taken also counts skipped entries, so the stop is asked at entries 0, 1024, 2048 and so
        // on.
        for (u64 taken = 0; !worklist_.empty(); ++taken) {
            if (taken % kStopLookEntries == 0 && stop_asked(stop)) break;
            const u32 entry = worklist_.front();
            worklist_.pop_front();
            // Keys are deduplicated here, not when pushed, so the worklist may hold a key many
            // times.
            if (!visited_.insert(entry).second) continue;
            if ((entry >> 24) > kTopCart) continue;
            const u32 start = entry & ~1u;
            if (!image_.decodable(start)) continue;
            CodeBlock block = decode_block(entry);
            if (block.insns.empty()) continue;
            coverage_.add(block);
            // Keyed by entry, so ARM and Thumb decodings of one address are separate blocks.
            blocks_.emplace(entry, std::move(block));
            // The rest of the worklist stays to the interpreter.
            if (coverage_.overlaps_too_much()) {
                // The block that crossed the bound is kept and returned with the rest.
                if (bound != nullptr) *bound = {coverage_.decoded(), coverage_.covered()};
                break;
            }
        }
        CodeMap map;
        map.reserve(blocks_.size());
        // Moving out of the map in key order gives the ascending order the result promises.
        for (auto& [key, block] : blocks_) map.push_back(std::move(block));
        return map;
    }

private:
    CodeBlock decode_block(u32 entry) {
        CodeBlock block;
        block.start = entry & ~1u;
        block.thumb = (entry & 1u) != 0;
        const bool ram = is_ram_code(entry);
        // RAM blocks stop at 512 instructions, BIOS and ROM blocks at 4096.
        const u32 limit = ram ? kRamBlockLimit : kRomBlockLimit;
        const u32 thumb_bit = block.thumb ? 1u : 0u;

        u32 a = block.start;
        while (image_.decodable(a) && block.insns.size() < limit) {
            const arm::DecodedInsn insn = block.thumb ? arm::decode_thumb(image_.read16(a), a)
                                                      : arm::decode_arm(image_.read32(a), a);
            // Runs before push_back, so block.insns.back() is still the instruction before a BL
            // low half.
            follow_targets(block, insn, ram, thumb_bit);
            block.insns.push_back(insn);
            a += block.insn_size();
            if (insn_flow(insn).ends_block) break;
        }
        // A block cut by the length limit queues the address after it, so the run goes on as a new
        // block. A block cut by unreadable bytes queues an address that is later dropped.
        if (!block.insns.empty() && insn_flow(block.insns.back()).falls_through) {
            follow(a | thumb_bit, ram);
        }
        return block;
    }

    void follow_targets(const CodeBlock& block, const arm::DecodedInsn& insn, bool ram,
                        u32 thumb_bit) {
        // A branch target keeps the block's Thumb bit. A BL pair queues its callee as Thumb and
        // its return address, two bytes past the low half, as Thumb.
        if (const auto* b = insn.get_if<arm::Branch>()) {
            follow(b->target | thumb_bit, ram);
        } else if (const auto* low = insn.get_if<arm::ThumbBlLow>()) {
            if (block.insns.empty()) return;
            const auto* high = block.insns.back().get_if<arm::ThumbBlHigh>();
            if (high == nullptr) return;
            follow(arm::bl_pair_target(*high, *low) | 1u, ram);
            follow((insn.addr + 2u) | 1u, ram);
        } else if (const auto* t = insn.get_if<arm::SingleTransfer>()) {
            // Literal pools are followed only from BIOS and ROM code.
            if (!ram) follow_literal(insn, *t);
        }
    }

    // A PC-relative load in BIOS or ROM code often fetches a code pointer.
    void follow_literal(const arm::DecodedInsn& insn, const arm::SingleTransfer& t) {
        const auto* imm = std::get_if<arm::OffsetImm>(&t.offset);
        if (!t.load || t.rn != arm::kPc || imm == nullptr || !t.pre_index) return;
        // The PC reads as the address plus 8 in ARM, or plus 4 after rounding down to a word in
        // Thumb. Example: a Thumb load at 0x08000102 with offset 8 reads 0x08000100 + 4 + 8 =
        // 0x0800010C.
        const u32 base = insn.thumb ? (insn.addr & ~3u) + 4u : insn.addr + 8u;
        const u32 literal = t.up ? base + imm->value : base - imm->value;
        if (!image_.decodable(literal)) return;
        const u32 value = image_.read32(literal);
        if ((value >> 24) > kTopCart || !image_.readable(value & ~1u)) return;
        // Bit 0 set means a Thumb entry and a word-aligned value an ARM one; a value whose low two
        // bits are 10 is dropped. It is followed as from non-RAM code, so a RAM pointer is queued
        // only if it is a seed.
        if ((value & 1u) != 0 || (value & 3u) == 0) follow(value, false);
    }

    void follow(u32 target, bool from_ram) {
        if (!image_.readable(target & ~1u)) return;
        const u32 top = target >> 24;
        // BIOS and cartridge targets are always queued; RAM targets only from RAM code, or when
        // they equal a seed exactly, bit 0 included.
        if (top == kTopBios || top == kTopCart || from_ram ||
            std::binary_search(seeds_.begin(), seeds_.end(), target)) {
            worklist_.push_back(target);
        }
    }

    const CodeImage& image_;
    std::vector<u32> seeds_;  // sorted
    Coverage coverage_;
    std::set<u32> visited_;
    std::deque<u32> worklist_;
    std::map<u32, CodeBlock> blocks_;
};

}  // namespace

std::span<const u8> CodeImage::bytes_at(u32 addr) const noexcept {
    switch (addr >> 24) {
        case kTopBios:
            // Checked against kBiosSize as well as the span, so BIOS addresses past it are
            // unreadable however large the span.
            return addr < core::kBiosSize ? tail(bios, addr) : std::span<const u8>{};
        case kTopEwram:
            return tail(ewram, ewram_offset(addr));
        case kTopIwram:
            return tail(iwram, iwram_offset(addr));
        case kTopCart:
            return tail(rom, addr & core::kCartMask);
        default:
            return {};
    }
}

u16 CodeImage::read16(u32 addr) const {
    const std::span<const u8> b = bytes_at(addr);
    ZOLVAK_ASSERT(b.size() >= 2, "code image read outside its regions");
    return core::load_le16(b, 0);
}

u32 CodeImage::read32(u32 addr) const {
    const std::span<const u8> b = bytes_at(addr);
    ZOLVAK_ASSERT(b.size() >= 4, "code image read outside its regions");
    return core::load_le32(b, 0);
}

InsnFlow insn_flow(const arm::DecodedInsn& insn) noexcept {
    const bool conditional = insn.cond != arm::Cond::Al;
    // Ends the block; falls through only when the condition may fail.
    const auto ends_if = [conditional](bool ends) { return InsnFlow{ends, !ends || conditional}; };
    switch (insn.kind()) {
        case arm::InsnKind::DataProc:
            return ends_if(insn.as<arm::DataProc>().rd == arm::kPc);
        case arm::InsnKind::SingleTransfer: {
            const auto& t = insn.as<arm::SingleTransfer>();
            return ends_if(t.load && t.rd == arm::kPc);
        }
        case arm::InsnKind::BlockTransfer: {
            const auto& t = insn.as<arm::BlockTransfer>();
            return ends_if(t.load && (t.registers & 0x8000u) != 0);
        }
        case arm::InsnKind::BranchExchange:
            // BX always ends the block; only a conditional one may fall through.
            return {true, conditional};
        case arm::InsnKind::Branch:
            // BL falls through even when unconditional, since the callee returns to the next
            // instruction; B falls through only when conditional.
            return {true, conditional || insn.as<arm::Branch>().link};
        case arm::InsnKind::ThumbBlLow:
        case arm::InsnKind::Swi:
            // A BL low half and an SWI always end the block and fall through to the return
            // address.
            return {true, true};
        case arm::InsnKind::Undefined:
            return {true, false};
        case arm::InsnKind::Multiply:
        case arm::InsnKind::MultiplyLong:
        case arm::InsnKind::Swap:
        case arm::InsnKind::Mrs:
        case arm::InsnKind::MsrRegister:
        case arm::InsnKind::MsrImmediate:
        // A BL high half keeps the block open, so a low half right after it joins the same block
        // and can be paired.
        case arm::InsnKind::ThumbBlHigh:
            return {false, true};
    }
    // A kind outside the switch is treated as undefined: it ends the block with no fall-through.
    return {true, false};
}

CodeMap discover_code(const CodeImage& image, std::span<const u32> seeds, DiscoveryStop* bound,
                      StopFn stop) {
    // Each call builds its own Discovery, so concurrent calls share only the image, read through a
    // const reference.
    return Discovery(image, seeds).run(bound, stop);
}

}  // namespace zolvak::translator
