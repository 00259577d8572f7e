// The sprite patch: producers of host sprites at the game's sprite routines,
// their publication when the game copies its OAM buffer into OAM, and the
// visibility routine's widened answer.
#include "game/qorv_sprites.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/machine.hpp"
#include "core/oam.hpp"
#include "core/trace.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::game {

SpritePatch SpritePatch::create(const core::ImageIdentity& identity, const GameSwitches& switches) {
    // Without a layout for the image both parts stay off.
    SpritePatch patch;
    patch.layout = find_patch_layout(identity);
    patch.layout_found = patch.layout.has_value();
    // Each part needs both a layout and its own switch: with `patch_vis` set but no layout,
    // `vis_on` stays false. `code_a_ok` and `code_b_ok` start false and are set only by the code
    // checks at hook time.
    patch.spr_on = patch.layout_found && switches.patch_spr;
    patch.vis_on = patch.layout_found && switches.patch_vis;
    return patch;
}

SpritePatch SpritePatch::create(std::span<const u8> image, const core::IdentityTable& table,
                                const GameSwitches& switches) {
    // The whole image is hashed against `table` here, and the result goes through the identity
    // overload, so both overloads apply the same switch rules.
    return create(core::ImageIdentity::of(image, table), switches);
}

namespace qorv_sprites {

namespace {

using core::kOamBase;
constexpr u32 kOamSlotBits = 0x3F8;  // bits 3-9: an 8-aligned entry inside OAM
// OAM comparisons cover only the three 16-bit attributes of an entry, not the entry's remaining
// two bytes.
constexpr u64 kAttrBytes = 6;
constexpr u64 kMaxSlots = core::kOamEntryCount;

// The object size table (game::kSizeTableRomA, game::kSizeTableIwram):
// (width, height) u16 pairs by shape * 4 + size.
constexpr u64 kDataBlockBytes = kDataBlockCSize;
// The owner pointer on the stack points 30 bytes into the owning object.
constexpr u32 kOwnerBias = 30;

// Frame data: a 16-bit part count, then 6 bytes per part.
constexpr u64 kPartBytes = 6;
constexpr u16 kEndOfList = 0x8000;  // count bit of the second list routine

// A stats-panel background piece: semi-transparent, palette 11, one of
// four tiles, in a four-part frame that starts at the release's mark.
constexpr u16 kObjModeMask = 0x0C00;
constexpr u16 kObjModeSemi = 0x0400;
constexpr u32 kStatsPalette = 11;
constexpr std::array<u32, 4> kStatsTiles{0x1F0, 0x1F8, 0x200, 0x208};
// The piece drawn stretched to the screen's edge, behind the others.
constexpr u32 kStatsStretchedTile = 0x208;
constexpr u16 kStatsParts = 4;

// Both flip bits sit in the high half of routine A's flags word; shifted right by 16 they land on
// attribute 1's horizontal and vertical flip bits (12 and 13).
constexpr u32 kFlipH = 1u << 28;
constexpr u32 kFlipV = 1u << 29;
constexpr u32 kFlipBits = kFlipH | kFlipV;

// The last visible column and row of the 240 by 160 screen; culling compares against these
// inclusive bounds.
constexpr s32 kScreenRight = 239;
constexpr s32 kScreenBottom = 159;

// Half-open range: `end` itself is outside.
bool in(u32 a, u32 first, u32 end) {
    return a >= first && a < end;
}

bool second_release(const PatchLayout& layout) {
    // The second release is recognised by its routine A address matching the layout entry for
    // `ImageRelease::B`.
    return layout.routine_a ==
           kPatchLayouts[static_cast<std::size_t>(core::ImageRelease::B)].routine_a;
}

bool widened_for_visibility(const core::Bus& bus) {
    // A horizontal margin always counts as widening; a vertical margin counts only when
    // `patch_zoom_spr` is on.
    return bus.margins().x != 0 || (game_switches(bus).patch_zoom_spr && bus.margins().y != 0);
}

// One part of the game's sprite frame data.
struct Part {
    std::array<u8, kPartBytes> b{};

    // Byte 0 read as a signed byte, so 0xF8 gives -8.
    s32 offset_y() const { return static_cast<s8>(b[0]); }
    // Signed 9 bits: byte 2 and bit 0 of byte 3.
    s32 offset_x() const {
        const s32 v = b[2] | ((b[3] & 1) << 8);
        // For example, byte 2 = 0xF0 with bit 0 of byte 3 set gives 0x1F0 = 496, which is 496 -
        // 512 = -16.
        return v >= 256 ? v - 512 : v;
    }
    // Shape is the top two bits of byte 1 and size the top two bits of byte 3; together they index
    // the size table.
    u32 shape() const { return b[1] >> 6; }
    u32 size() const { return b[3] >> 6; }
    // Little-endian 16 bits from bytes 4 and 5; `attr2_of` keeps only its low 10 bits after adding
    // the tile base.
    u32 tile_offset() const { return b[4] | (u32{b[5]} << 8); }
};

struct Frame {
    u32 address = 0;
    std::span<const u8> bytes;  // the count and every part

    u16 count() const { return core::load_le16(bytes, 0); }
    // Part `i` starts at byte 2 + 6 * i. `i` must be below the part count passed to `frame_at`,
    // because the span holds only that many parts.
    Part part(std::size_t i) const {
        Part p;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(2 + i * kPartBytes), kPartBytes,
                    p.b.begin());
        return p;
    }
};

std::optional<u16> frame_count_at(const core::Bus& bus, u32 address) {
    // Null when the two count bytes are outside EWRAM, IWRAM and ROM.
    const auto b = guest_slice(bus, address, 2);
    if (!b) return std::nullopt;
    return core::load_le16(*b, 0);
}

// The count and `parts` parts at `address`.
std::optional<Frame> frame_at(const core::Bus& bus, u32 address, u64 parts) {
    // Two count bytes plus six per part; for example, four parts need 26 readable bytes.
    const auto b = guest_slice(bus, address, 2 + parts * kPartBytes);
    if (!b) return std::nullopt;
    return Frame{address, *b};
}

struct Size {
    s32 w = 0;
    s32 h = 0;
};

std::optional<Size> size_entry(const core::Bus& bus, u32 table, u32 shape, u32 size) {
    // Each entry is four bytes and the index is shape * 4 + size; for example, shape 1 and size 2
    // reads entry 6, at byte 24 of the table.
    const auto b = guest_slice(bus, table + (shape * 4 + size) * 4, 4);
    if (!b) return std::nullopt;
    return Size{core::load_le16(*b, 0), core::load_le16(*b, 2)};
}

// Position of a part and whether the game's routine would cull it; with
// the position taken as the routine's signed 16-bit values.
struct Placed {
    s32 x = 0;
    s32 y = 0;
    bool on_screen = false;
};

s32 flipped(s32 base, bool flip, s32 offset, s32 extent) {
    // Unflipped, the part's offset is added to the base. Flipped, the part is mirrored about the
    // base by adding -(offset + extent): offset 4 with width 16 lands at base - 20. The sum is
    // formed unsigned, so it wraps instead of overflowing.
    const u32 delta = flip ? static_cast<u32>(-(offset + extent)) : static_cast<u32>(offset);
    return static_cast<s32>(static_cast<u32>(base) + delta);
}

bool off_axis(s32 v, s32 extent, s32 last) {
    // The position is truncated to 16 bits as the routine's values are. A part is off only when
    // both its start and its end lie beyond the same edge: p = -16 with extent 16 ends at 0 and
    // stays on screen, while p = -17 ends at -1 and is culled.
    const s32 p = static_cast<s16>(v);
    return (p < 0 && p + extent < 0) || (p > last && p + extent > last);
}

Placed place(const Part& part, Size size, u32 base_x, u32 base_y, bool flip_h, bool flip_v) {
    Placed p;
    p.x = flipped(static_cast<s32>(base_x), flip_h, part.offset_x(), size.w);
    p.y = flipped(static_cast<s32>(base_y), flip_v, part.offset_y(), size.h);
    // A part is on screen only when neither axis culls it.
    p.on_screen = !off_axis(p.x, size.w, kScreenRight) && !off_axis(p.y, size.h, kScreenBottom);
    return p;
}

// Hands out OAM slots the way the game's routines do: culled parts keep
// the current slot without taking it, and the entry limit stops writes.
struct SlotCursor {
    u64 current = 0;
    u64 limit = 0;

    void assign(ppu::HostSprite& s, bool on_screen) {
        // Every sprite gets the current slot, even a culled one or one past the limit. Only a
        // sprite that replaces advances the cursor. For example, with first 3 and limit 5, the
        // parts on, off, on, on get slots 3, 4, 4, 5, and only the first and third replace.
        s.slot = current;
        s.replaces = on_screen && current < limit;
        if (s.replaces) ++current;
    }
};

// Attribute 1's position and size bits, and attribute 2, as both kinds of
// routine compose them from a part.
u32 attr1_position(const Part& part, u32 x) {
    // The low nine bits of x, plus bits 1-7 of byte 3 moved to attribute bits 9-15 (flip and
    // size). Bit 0 of byte 3 belongs to the part's x offset and is left out.
    return (x & 0x1FF) | ((u32{part.b[3]} << 8) & 0xFE00);
}
u32 attr2_of(const Part& part, u32 tile_base, u32 priority, u32 palette_base) {
    // The tile wraps to 10 bits, and the priority sums byte 5's bits 2-3 with the base modulo 4.
    // The palette sum is not masked here; the callers' 16-bit cast drops any carry past bit 15.
    return ((part.tile_offset() + tile_base) & 0x3FF) |
           ((((part.b[5] >> 2) + priority) & 3) << 10) | (((part.b[5] >> 4) + palette_base) << 12);
}

// Places the first `count` parts of a frame as the game's routines do and
// has `attributes` (part, index, x, y, sprite) fill in each sprite's
// attributes. False when a size table entry cannot be read.
template <class Attributes>
bool place_parts(const core::Bus& bus, const Frame& frame, std::size_t count, u32 table,
                 Registers regs, bool flip_h, bool flip_v, SlotCursor slots,
                 std::vector<ppu::HostSprite>& out, Attributes&& attributes) {
    // The cursor arrives by value, so the caller's copy never advances. Culled sprites are still
    // pushed, in part order, with `replaces` false. On a false return `out` may hold some sprites,
    // and both callers then discard the production.
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Part part = frame.part(i);
        const auto size = size_entry(bus, table, part.shape(), part.size());
        if (!size) return false;
        // r1 and r2 are the frame's base x and y, as the routine receives them.
        const Placed at = place(part, *size, regs[1], regs[2], flip_h, flip_v);
        ppu::HostSprite s;
        s.x = at.x;
        s.y = at.y;
        slots.assign(s, at.on_screen);
        attributes(part, i, static_cast<u32>(at.x), static_cast<u32>(at.y), s);
        out.push_back(s);
    }
    return true;
}

// ---- Code checks -------------------------------------------------------------

// The IWRAM bytes at `iwram_address` equal the image bytes [start, end),
// which must be `length` long.
bool iwram_copy_matches(const core::Bus& bus, u32 iwram_address, u64 start, u64 end, u64 length) {
    // Inverted ranges, a wrong length or a range past the ROM's end are rejected before any read.
    // An unmapped IWRAM range also gives false.
    if (end < start || end - start != length || end > bus.rom.size()) return false;
    const auto live = guest_slice(bus, iwram_address, length);
    if (!live) return false;
    return std::equal(live->begin(), live->end(),
                      bus.rom.begin() + static_cast<std::ptrdiff_t>(start));
}

bool data_block_matches(const core::Bus& bus, const PatchLayout& layout) {
    // The size table in IWRAM must match its ROM source byte for byte, since the IWRAM producers
    // and the visibility answer read sizes from it.
    return iwram_copy_matches(bus, kSizeTableIwram, layout.data_c_rom,
                              layout.data_c_rom + kDataBlockBytes, kDataBlockBytes);
}

bool check_code_b(const core::Bus& bus, const PatchLayout& layout) {
    // Code block B counts as intact only when both its IWRAM copy and the shared data block match
    // the ROM.
    return iwram_copy_matches(bus, layout.code_b_iwram, layout.code_b_rom, layout.code_b_rom_end,
                              kCodeBlockBSize) &&
           data_block_matches(bus, layout);
}

bool check_code_a(const core::Bus& bus, const PatchLayout& layout) {
    // The same check for code block A, which the IWRAM producer path depends on.
    return iwram_copy_matches(bus, layout.code_a_iwram, layout.code_a_rom, layout.code_a_rom_end,
                              kCodeBlockASize) &&
           data_block_matches(bus, layout);
}

bool hooked_entry(const PatchLayout& layout, u32 pc) {
    // These three addresses are the producer entries: routine A, the second list routine at
    // `routine_a_end`, and the IWRAM routine.
    return pc == layout.routine_a || pc == layout.routine_a_end || pc == layout.code_a_iwram;
}

// ---- Diagnostics ---------------------------------------------------------------

bool log_active(const core::Bus& bus) {
    return core::trace::oam_log_active(bus.frame_count);
}

// The owning object of an IWRAM routine call: the stack word at SP + 20
// minus 30, when the word is at least 30 and the object lies in EWRAM.
std::optional<u32> call_owner(const core::Bus& bus, Registers regs) {
    const auto word = guest_word(bus, regs[core::kRegSp] + 20);
    // A word below the bias is rejected so that subtracting 30 cannot wrap.
    if (!word || *word < kOwnerBias) return std::nullopt;
    const u32 owner = *word - kOwnerBias;
    if (core::region_of(owner) != core::Region::Ewram) return std::nullopt;
    return owner;
}

std::string hex_words(std::span<const u32> words) {
    // Eight hex digits per word, comma-separated, in brackets.
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) out += ',';
        out += fmt::format("{:08x}", words[i]);
    }
    return out + "]";
}

std::string stack_words(const core::Bus& bus, u32 sp) {
    std::string out = "[";
    // Sixteen words from SP upward; an unmapped word prints as "none" rather than ending the line.
    for (u32 i = 0; i < 16; ++i) {
        if (i != 0) out += ',';
        const auto w = guest_word(bus, sp + 4 * i);
        out += w ? fmt::format("{:08x}", *w) : std::string("none");
    }
    return out + "]";
}

void print_producer(const core::Bus& bus, Registers r) {
    core::trace::line(fmt::format(
        "QORV_PRODUCER frame={} pc={:08x} lr={:08x} list={:08x} x={} y={} regs={} stack={}",
        bus.frame_count, r[core::kRegPc], r[core::kRegLr], r[0], static_cast<s32>(r[1]),
        static_cast<s32>(r[2]), hex_words(r), stack_words(bus, r[core::kRegSp])));
}

void print_production(const core::Bus& bus, Registers r, const Production& p) {
    const u32 pc = r[core::kRegPc];
    core::trace::line(
        fmt::format("QORV_PRODUCER_LIST frame={} pc={:08x} lr={:08x} buffer={:08x} "
                    "received={}",
                    bus.frame_count, pc, r[core::kRegLr], p.buffer, p.sprites.size()));
    // One line per sprite, culled ones included, with the slot relative to the transfer that will
    // copy the buffer.
    for (std::size_t i = 0; i < p.sprites.size(); ++i) {
        const ppu::HostSprite& s = p.sprites[i];
        core::trace::line(fmt::format(
            "QORV_PRODUCER_OBJ frame={} pc={:08x} list={:08x} index={} slot={} x={} y={} "
            "attrs=[{:04x},{:04x},{:04x}] replaces={}",
            bus.frame_count, pc, r[0], i, s.slot, s.x, s.y, s.attrs[0], s.attrs[1], s.attrs[2],
            s.replaces));
    }
}

// The OBJ VRAM tiles a host sprite's picture is made of.
void collect_tiles(const core::Bus& bus, const ppu::HostSprite& s, std::set<u32>& tiles) {
    const u32 shape = s.attrs[0] >> core::kObjShapeShift;
    // The prohibited shape value has no picture, so it adds no tiles.
    if (shape == core::kObjShapeUnused) return;
    const auto& dims = core::kObjSizes[shape][s.attrs[1] >> core::kObjSizeShift];
    const bool eight_bit = (s.attrs[0] & 0x2000) != 0;
    const bool one_d = (ppu::dispcnt(bus) & ppu::kDispObj1D) != 0;
    // An 8bpp tile spans two 4bpp tile numbers, so the column count doubles. With 1D mapping, rows
    // follow one another at that count; with 2D mapping, the tile map is 32 tiles wide. For
    // example, a 16x16 4bpp sprite at tile 0x10 uses 0x10, 0x11, 0x30 and 0x31 in 2D, but 0x10
    // through 0x13 in 1D.
    const u32 cols = dims[0] / 8u * (eight_bit ? 2u : 1u);
    const u32 stride = one_d ? cols : 32u;
    const u32 base = s.attrs[2] & 0x3FFu;
    for (u32 row = 0; row < dims[1] / 8u; ++row) {
        for (u32 col = 0; col < cols; ++col) tiles.insert((base + row * stride + col) & 0x3FFu);
    }
}

// The producer of the routine at r15 (the IWRAM routine or a list routine).
std::optional<Production> produce_at(const core::Bus& bus, const PatchLayout& layout,
                                     Registers regs) {
    // Only the IWRAM routine's entry goes to `produce_iwram`; both list routines share
    // `produce_list`, which tells them apart by r15.
    return regs[core::kRegPc] == layout.code_a_iwram ? produce_iwram(bus, regs)
                                                     : produce_list(bus, regs);
}

Registers registers_of(const core::Machine& machine) {
    return Registers(machine.cpu.regs);
}

}  // namespace

// ---- Guest access ----------------------------------------------------------------

std::optional<std::span<const u8>> guest_slice(const core::Bus& bus, u32 address, u64 length) {
    std::span<const u8> array;
    u64 offset = 0;
    // Only EWRAM, IWRAM and the two cartridge pages are readable. For RAM, the low 24 bits are the
    // offset and are not mirrored, so an address past the array fails the bounds check.
    switch (address >> 24) {
        case 0x02:
            array = bus.ewram;
            offset = address & 0x00FFFFFF;
            break;
        case 0x03:
            array = bus.iwram;
            offset = address & 0x00FFFFFF;
            break;
        case 0x08:
        case 0x09:
            array = bus.rom;
            offset = address - core::kCartBase;
            break;
        default:
            return std::nullopt;
    }
    // Written as two comparisons so that offset + length cannot overflow. A zero length at the
    // array's end gives an empty span.
    if (offset > array.size() || length > array.size() - offset) return std::nullopt;
    return array.subspan(offset, length);
}

std::optional<u32> guest_word(const core::Bus& bus, u32 address) {
    const auto b = guest_slice(bus, address, 4);
    if (!b) return std::nullopt;
    // Little-endian, with no alignment requirement.
    return core::load_le32(*b, 0);
}

// ---- Producers -----------------------------------------------------------------

std::optional<Production> produce_list(const core::Bus& bus, Registers regs) {
    const auto& layout = qorv_state(bus).sprite_patch.layout;
    // Null until a layout is present.
    if (!layout) return std::nullopt;
    const bool routine_a = regs[core::kRegPc] == layout->routine_a;
    const u32 sp = regs[core::kRegSp];
    // Routine A passes six stack words and its flags in r3; the second list
    // routine passes the tile base in r3 and five stack words.
    std::array<u32, 6> args{};
    // With routine A, args[i] comes from SP + 4i. With the second routine, args[0] is r3 and
    // args[i] comes from SP + 4(i - 1), so in both cases the buffer (args[3]) is the sixth...
    // rather, the fourth argument, read at SP + 12 and SP + 8 respectively.
    const u32 first_word = routine_a ? 0 : 1;
    if (!routine_a) args[0] = regs[3];
    for (u32 i = first_word; i < args.size(); ++i) {
        const auto w = guest_word(bus, sp + 4 * (i - first_word));
        if (!w) return std::nullopt;
        args[i] = *w;
    }
    const u32 tile_base = args[0];
    const u32 priority_base = args[1];
    const u32 palette_base = args[2];
    const u32 buffer = args[3];
    const u32 limit = args[4];
    const u32 first = args[5];
    const u32 flags = routine_a ? regs[3] : 0;
    // The buffer must be word-aligned and in EWRAM; `limit` and `first` may not exceed the OAM
    // entry count.
    if (core::region_of(buffer) != core::Region::Ewram || (buffer & 3) != 0) return std::nullopt;
    if (limit > kMaxSlots || first > kMaxSlots) return std::nullopt;
    // The whole buffer, `limit` entries long, must be readable, or nothing is produced.
    if (!guest_slice(bus, buffer, u64{limit} * core::kOamEntryBytes)) return std::nullopt;

    const auto count = frame_count_at(bus, regs[0]);
    if (!count) return std::nullopt;
    Production out{buffer, {}};
    // The second routine's end-of-list bit gives an empty production rather than null, so the
    // caller still caches an empty list for this buffer. Routine A does not test the bit.
    if (!routine_a && (*count & kEndOfList) != 0) return out;
    const auto frame = frame_at(bus, regs[0], *count);
    if (!frame) return std::nullopt;

    // Release B reads sizes from the IWRAM copy, and the other release from its ROM table.
    const u32 table = second_release(*layout) ? kSizeTableIwram : kSizeTableRomA;
    const bool flip_h = (flags & kFlipH) != 0;
    const bool flip_v = (flags & kFlipV) != 0;
    // The stats test applies only to a four-part frame read from the release's `rom_mark` address.
    const bool stats_frame = *count == kStatsParts && regs[0] == layout->rom_mark;
    const bool second = second_release(*layout);
    const bool placed = place_parts(
        bus, *frame, *count, table, regs, flip_h, flip_v, SlotCursor{first, limit}, out.sprites,
        [&](const Part& part, std::size_t, u32 x, u32 y, ppu::HostSprite& s) {
            // The y position fills the low byte and part byte 1 the high byte; routine A's low
            // flag bits are then ORed in.
            const u32 attr0 = (y & 0xFF) | (u32{part.b[1]} << 8) | (flags & 0xFFFF);
            // The non-flip high flag bits are ORed into attribute 1, while the flip bits are
            // XORed, so a flag flip toggles a part's own flip. For example, a part already flipped
            // horizontally and drawn with `kFlipH` comes out unflipped.
            const u32 attr1 = (attr1_position(part, x) | ((flags >> 16) & ~(kFlipBits >> 16))) ^
                              ((flags >> 16) & (kFlipBits >> 16));
            const u32 attr2 = attr2_of(part, tile_base, priority_base, palette_base);
            s.attrs = {static_cast<u16>(attr0), static_cast<u16>(attr1), static_cast<u16>(attr2)};
            const u32 tile = s.attrs[2] & 0x3FF;
            // A piece counts only when it is semi-transparent, uses palette 11 and has one of the
            // four listed tiles, all inside the stats frame.
            const bool stats_piece =
                stats_frame && (s.attrs[0] & kObjModeMask) == kObjModeSemi &&
                (s.attrs[2] >> 12) == kStatsPalette &&
                std::find(kStatsTiles.begin(), kStatsTiles.end(), tile) != kStatsTiles.end();
            // Without the `patch_stats` switch, stats pieces are published as ordinary sprites.
            if (stats_piece && game_switches(bus).patch_stats) {
                s.stats_background = 1;
                s.stats_inner_padding = second ? 1 : 0;
                s.stats_stretched = tile == kStatsStretchedTile ? 1 : 0;
            }
        });
    if (!placed) return std::nullopt;
    return out;
}

std::optional<Production> produce_iwram(const core::Bus& bus, Registers regs) {
    const auto index_byte = guest_slice(bus, kSpriteBufferIndex, 1);
    // The buffer index byte must be 0 or 1; it selects both the first-slot word and the buffer
    // address.
    if (!index_byte || (*index_byte)[0] > 1) return std::nullopt;
    const u32 index = (*index_byte)[0];
    const auto first = guest_word(bus, kSpriteFirstSlots + 4 * index);
    if (!first || *first > kMaxSlots) return std::nullopt;
    const u32 sp = regs[core::kRegSp];
    // Stack arguments: mosaic, 256 colours, flip h, flip v, tile base, owner
    // pointer, palette base, slot budget.
    std::array<u32, 8> args{};
    for (u32 i = 0; i < args.size(); ++i) {
        const auto w = guest_word(bus, sp + 4 * i);
        if (!w) return std::nullopt;
        args[i] = *w;
    }
    const u32 budget = args[7];
    // A budget of 0 means no budget, so the cap is the entry count. Otherwise the limit is first +
    // budget, capped: first 10 with budget 5 gives limit 15.
    const u64 limit = budget == 0 ? kMaxSlots : std::min<u64>(u64{*first} + budget, kMaxSlots);
    Production out{kSpriteBuffers + kSpriteBufferStride * index, {}};

    const auto count_word = frame_count_at(bus, regs[0]);
    if (!count_word) return std::nullopt;
    // The count is read signed, so zero or a count with bit 15 set gives an empty production.
    const s32 count = static_cast<s16>(*count_word);
    if (count < 1) return out;

    const u32 owner_pointer = args[5];
    if (owner_pointer < kOwnerBias) return std::nullopt;
    // One priority byte per part is read starting at the owner pointer itself. The owner is taken
    // 30 bytes below it.
    const auto priorities = guest_slice(bus, owner_pointer, static_cast<u64>(count));
    const auto frame = frame_at(bus, regs[0], static_cast<u64>(count));
    if (!priorities || !frame) return std::nullopt;

    const u32 mosaic = args[0] & 1;
    const u32 colours256 = args[1] & 1;
    // Placement mirrors when any bit of an argument's low byte is set, but only bit 0 of each
    // argument goes into attribute 1's flip bits.
    const bool flip_h = (args[2] & 0xFF) != 0;
    const bool flip_v = (args[3] & 0xFF) != 0;
    const u32 flip_bits = ((args[2] & 1) << 12) | ((args[3] & 1) << 13);
    const u32 tile_base = args[4];
    const u32 palette_base = args[6];
    // The low two bits of r3 become attribute 0's mode field (bits 10-11).
    const u32 mode = regs[3] & 3;
    const u32 owner = owner_pointer - kOwnerBias;
    const bool placed = place_parts(
        bus, *frame, static_cast<std::size_t>(count), kSizeTableIwram, regs, flip_h, flip_v,
        SlotCursor{*first, limit}, out.sprites,
        [&](const Part& part, std::size_t i, u32 x, u32 y, ppu::HostSprite& s) {
            // From part byte 1, only the shape bits (6-7) and bits 0-1 are kept. Mode, mosaic and
            // colour depth come from the call's arguments instead.
            const u32 attr0 = (y & 0xFF) | ((u32{part.b[1]} & 0xC3) << 8) | (mosaic << 12) |
                              (colours256 << 13) | (mode << 10);
            const u32 attr1 = attr1_position(part, x) ^ flip_bits;
            // The priority is taken per part from the owner's bytes, not from one base as in the
            // list routines.
            const u32 attr2 = attr2_of(part, tile_base, (*priorities)[i], palette_base);
            s.attrs = {static_cast<u16>(attr0), static_cast<u16>(attr1), static_cast<u16>(attr2)};
            s.owner = owner;
        });
    if (!placed) return std::nullopt;
    return out;
}

std::optional<bool> sprite_visible_wide(const core::Bus& bus, Registers regs, u64 margin_x,
                                        u64 margin_y) {
    const auto count_word = frame_count_at(bus, regs[0]);
    if (!count_word) return std::nullopt;
    const s32 count = static_cast<s16>(*count_word);
    // A frame with no parts is answered as not visible rather than left to the game.
    if (count < 1) return false;
    // For this routine, vertical flip is the byte at SP and horizontal flip is r3's low byte.
    const auto flip_v_byte = guest_slice(bus, regs[core::kRegSp], 1);
    const auto frame = frame_at(bus, regs[0], static_cast<u64>(count));
    if (!flip_v_byte || !frame) return std::nullopt;
    const bool flip_h = (regs[3] & 0xFF) != 0;
    const bool flip_v = (*flip_v_byte)[0] != 0;
    const s64 mx = static_cast<s64>(margin_x);
    const s64 my = static_cast<s64>(margin_y);
    // The same test as `off_axis`, but between arbitrary bounds: a part is hidden only when both
    // its ends fall beyond one bound.
    auto overlaps = [](s64 v, s64 extent, s64 low, s64 high) {
        const bool below = v < low && v + extent < low;
        const bool above = v > high && v + extent > high;
        return !below && !above;
    };
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const Part part = frame->part(i);
        const auto size = size_entry(bus, kSizeTableIwram, part.shape(), part.size());
        if (!size) return std::nullopt;
        const s64 x =
            static_cast<s16>(flipped(static_cast<s32>(regs[1]), flip_h, part.offset_x(), size->w));
        const s64 y =
            static_cast<s16>(flipped(static_cast<s32>(regs[2]), flip_v, part.offset_y(), size->h));
        // The screen is widened by the margin on both sides. With margin 16, a part at x = -30 and
        // width 16 ends at -14, which is not below -16, so it is visible where the game's routine
        // would cull it. The answer is true at the first overlapping part.
        if (overlaps(x, size->w, -mx, kScreenRight + mx) &&
            overlaps(y, size->h, -my, kScreenBottom + my)) {
            return true;
        }
    }
    return false;
}

// ---- Hooks -----------------------------------------------------------------------

bool native_guard(core::Machine& machine, u32 a) {
    core::Bus& bus = machine.bus;
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    // False outside Thumb state, without the sprite patch, or without a layout.
    if (!patch.spr_on || !machine.cpu.thumb() || !patch.layout) return false;
    const PatchLayout& layout = *patch.layout;
    // Code block B is accepted only while the visibility patch is on and the screen is widened.
    // Its copy is rechecked only at the block's entry, and the cached result covers every other
    // address in the block.
    if (in(a, layout.code_b_iwram, layout.code_b_iwram_end)) {
        if (!patch.vis_on || !widened_for_visibility(bus)) return false;
        if (a == layout.code_b_iwram) patch.code_b_ok = check_code_b(bus, layout);
        return patch.code_b_ok;
    }
    // The same pattern for code block A: a check at its entry, with the cached result used inside
    // the block.
    if (a == layout.code_a_iwram) patch.code_a_ok = check_code_a(bus, layout);
    if (in(a, layout.code_a_iwram, layout.code_a_iwram_end)) return patch.code_a_ok;
    return core::in_any(kGuardedCode, a);
}

void on_guard_hook(core::Machine& machine, u32 a) {
    core::Bus& bus = machine.bus;
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    // This path runs only when a layout was found, the sprite patch is off and OAM logging is
    // active; its records feed the owner tags.
    if (!patch.layout || patch.spr_on || !patch.layout_found || !log_active(bus)) return;
    if (!hooked_entry(*patch.layout, a)) return;
    // The translated block has not stored its entry address in r15.
    std::array<u32, 16> regs;
    std::copy_n(machine.cpu.regs, 16, regs.begin());
    regs[core::kRegPc] = a;
    auto produced = produce_at(bus, *patch.layout, regs);
    if (!produced) return;
    // Records append per OAM buffer address; nothing here clears them.
    auto& records = patch.owner_records[produced->buffer];
    records.insert(records.end(), produced->sprites.begin(), produced->sprites.end());
}

void on_step(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    const u32 pc = machine.cpu.regs[core::kRegPc];
    // With the sprite patch off, only the logging path runs.
    if (!patch.spr_on) {
        on_guard_hook(machine, pc);
        return;
    }
    if (!patch.layout || !hooked_entry(*patch.layout, pc)) return;
    // The hooked entry must also pass the guard, so producers run only where the code checks hold.
    if (!native_guard(machine, pc)) return;
    const PatchLayout& layout = *patch.layout;
    const Registers regs = registers_of(machine);
    const bool routine_c = pc == layout.code_a_iwram;
    const bool logging = log_active(bus);

    ++patch.entries;
    if (logging) {
        if (routine_c) {
            if (const auto owner = call_owner(bus, regs)) patch.owners_seen.insert(*owner);
        }
        print_producer(bus, regs);
    }
    // Without a horizontal margin nothing is produced unless logging is on, even when a vertical
    // margin is set.
    if (bus.margins().x == 0 && !logging) return;

    auto produced = produce_at(bus, layout, regs);
    if (!produced) {
        // On failure, the word at SP + 12 for routine A and at SP + 8 otherwise is kept for
        // diagnostics. For both list routines, this is the word read as the buffer address.
        const u32 at = pc == layout.routine_a ? 12 : 8;
        patch.failed_arg = guest_word(bus, regs[core::kRegSp] + at);
        return;
    }
    // The frame count fills the high 32 bits and the entry counter the low 32 bits, so each call
    // in a frame gets its own group. For example, frame 5 with entry 7 gives 0x0000000500000007.
    const u64 group = (bus.frame_count << 32) | (patch.entries & 0xFFFFFFFFu);
    for (ppu::HostSprite& s : produced->sprites) s.group = group;

    if (logging) {
        auto& records = patch.owner_records[produced->buffer];
        records.insert(records.end(), produced->sprites.begin(), produced->sprites.end());
        if (routine_c) {
            if (const auto owner = call_owner(bus, regs)) {
                auto& tiles = patch.owner_tiles[*owner].tiles;
                for (const ppu::HostSprite& s : produced->sprites) collect_tiles(bus, s, tiles);
            }
        }
        print_production(bus, regs, *produced);
    }

    ++patch.productions;
    // Several calls may fill one buffer in a frame: calls in the same frame append, and the first
    // call of a new frame replaces the older list.
    ProducerEntry& entry = patch.producer_cache[produced->buffer];
    if (entry.frame == bus.frame_count) {
        entry.sprites.insert(entry.sprites.end(), produced->sprites.begin(),
                             produced->sprites.end());
    } else {
        entry.frame = bus.frame_count;
        entry.sprites = std::move(produced->sprites);
    }
}

void on_wide_hook(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    // Both parts must be on and the CPU in Thumb state.
    if (!patch.spr_on || !patch.vis_on || !machine.cpu.thumb() || !patch.layout) return;
    const PatchLayout& layout = *patch.layout;
    u32* r = machine.cpu.regs;
    const u32 pc = r[core::kRegPc];
    // Code B's entry computes the widened answer, and the mark address later overwrites r0 with
    // it.
    if (pc != layout.code_b_iwram && pc != layout.code_b_iwram_mark) return;
    if (!widened_for_visibility(bus)) return;
    // The pending answer is keyed by SP and CPU mode, so the mark pairs with the entry of the same
    // call and not with one from another mode or stack depth.
    const std::pair<u32, u32> key{r[core::kRegSp], machine.cpu.mode()};

    if (pc == layout.code_b_iwram) {
        // The copy is rechecked on every entry. A failed check, or an answer that cannot be
        // computed, stores nothing, and the game's own r0 then stands at the mark.
        patch.code_b_ok = check_code_b(bus, layout);
        if (!patch.code_b_ok) return;
        const u64 my = game_switches(bus).patch_zoom_spr ? bus.margins().y : 0;
        const auto v = sprite_visible_wide(bus, registers_of(machine), bus.margins().x, my);
        if (v) patch.vis_returns[key] = VisReturn{*v ? 1u : 0u, r[0], r[1], r[2], r[core::kRegLr]};
        return;
    }
    const auto it = patch.vis_returns.find(key);
    if (it == patch.vis_returns.end()) return;
    const VisReturn ret = it->second;
    // The answer is erased once used, so a later return with the same key cannot pick it up.
    patch.vis_returns.erase(it);
    if (log_active(bus)) {
        core::trace::line(fmt::format(
            "QORV_VIS_RETURN frame={} original={} new={} lr={:08x} list={:08x} x={} y={}",
            bus.frame_count, r[0], ret.result, ret.return_address, ret.list,
            static_cast<s32>(ret.x), static_cast<s32>(ret.y)));
    }
    r[0] = ret.result;
}

// ---- Publication ----------------------------------------------------------------

namespace {

bool oam_holds(const core::Bus& bus, u64 at, const std::array<u16, 3>& attrs) {
    // False when the entry would reach past OAM, rather than reading beyond it.
    if (at + kAttrBytes > bus.oam.size()) return false;
    const std::span<const u8> oam = bus.oam;
    for (u64 i = 0; i < 3; ++i) {
        if (core::load_le16(oam, at + 2 * i) != attrs[i]) return false;
    }
    return true;
}

std::array<u16, 3> oam_attrs(const core::Bus& bus, u64 at) {
    std::array<u16, 3> out{};
    const std::span<const u8> oam = bus.oam;
    for (u64 i = 0; i < 3; ++i) {
        // Halfwords past OAM's end stay 0.
        if (at + 2 * i + 2 <= oam.size()) out[i] = core::load_le16(oam, at + 2 * i);
    }
    return out;
}

void update_owner_tags(core::Bus& bus, u32 src, u64 off, u64 n) {
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    // A transfer to OAM's start clears every tag. Otherwise, only the entries the transfer fully
    // covers are cleared, since the end index rounds down.
    if (off == 0) patch.owner_tags.fill(0);
    const u64 end = std::min<u64>((off + n) / core::kOamEntryBytes, kMaxSlots);
    for (u64 e = off / core::kOamEntryBytes; e < end; ++e) patch.owner_tags[e] = 0;
    const auto records = patch.owner_records.find(src);
    if (records == patch.owner_records.end()) return;
    for (const ppu::HostSprite& s : records->second) {
        // Slots are relative to the destination, so off 16 (entry 2) with slot 3 tags entry 5. A
        // sprite is tagged only when it replaced its slot, fits in the transfer and is actually
        // found in OAM.
        if (!s.replaces || s.slot * core::kOamEntryBytes + kAttrBytes > n) continue;
        const u64 entry = off / core::kOamEntryBytes + s.slot;
        if (entry >= kMaxSlots) continue;
        if (oam_holds(bus, entry * core::kOamEntryBytes, s.attrs))
            patch.owner_tags[entry] = s.owner;
    }
}

}  // namespace

void track_oam_dma(core::Bus& bus, u32 src, u32 dst, u64 n, bool widened) {
    // Removing bits 3-9 must leave the OAM base, so only 8-aligned destinations in the first 1024
    // bytes of OAM are tracked.
    if ((dst & ~kOamSlotBits) != kOamBase) return;
    const u64 off = dst - kOamBase;
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    if (core::trace::oam_log()) update_owner_tags(bus, src, off, n);
    if (!widened || !patch.spr_on) return;

    // A transfer to OAM's start drops every earlier publication; any other transfer drops only the
    // entries whose byte ranges overlap its own (half-open).
    if (dst == kOamBase) patch.host_map.clear();
    for (auto it = patch.host_map.begin(); it != patch.host_map.end();) {
        const bool overlaps = it->first < off + n && off < it->first + it->second.span;
        it = overlaps ? patch.host_map.erase(it) : std::next(it);
    }
    // A transfer shorter than one entry publishes nothing new, but the list is still rebuilt
    // below.
    if (n >= core::kOamEntryBytes) {
        const auto cached = patch.producer_cache.find(src);
        if (cached == patch.producer_cache.end()) {
            ++patch.cache_misses;
        } else {
            const auto& sprites = cached->second.sprites;
            // A cached production is accepted only when every replacing sprite fits in the
            // transfer and its attributes are in OAM exactly as produced. The first sprite that
            // fails is recorded as the mismatch.
            const auto bad =
                std::find_if(sprites.begin(), sprites.end(), [&](const ppu::HostSprite& s) {
                    if (!s.replaces) return false;
                    const u64 at = s.slot * core::kOamEntryBytes;
                    return at + kAttrBytes > n || !oam_holds(bus, off + at, s.attrs);
                });
            if (bad == sprites.end()) {
                // The sprites are copied, so the cache entry stays available to later transfers
                // from the same buffer.
                patch.host_map[off] = HostMapEntry{n, sprites};
            } else {
                ++patch.mismatches;
                const u64 at = off + bad->slot * core::kOamEntryBytes;
                patch.last_mismatch = PatchMismatch{bad->slot, bad->attrs[0], bad->attrs[1],
                                                    bad->attrs[2], oam_attrs(bus, at)};
            }
        }
    }
    // The list is rebuilt after every tracked transfer, since entries may have been dropped even
    // when nothing was added.
    publish_host_sprites(bus);
    if (patch.host_list) ++patch.publications;
}

void publish_host_sprites(core::Bus& bus) {
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    if (patch.host_map.empty()) {
        patch.host_list.reset();
        return;
    }
    // Reuse the list's storage: this runs at every OAM transfer.
    std::vector<ppu::HostSprite> list =
        patch.host_list ? std::move(*patch.host_list) : std::vector<ppu::HostSprite>{};
    list.clear();
    for (const auto& [key, entry] : patch.host_map) {
        for (ppu::HostSprite sprite : entry.sprites) {
            // Map keys are byte offsets: key 256 adds 32 to every slot, making it absolute.
            sprite.slot += key / core::kOamEntryBytes;
            list.push_back(sprite);
        }
    }
    // The stable sort keeps production order among equal slots, such as a culled sprite and the
    // next replacing sprite that share a slot.
    std::stable_sort(
        list.begin(), list.end(),
        [](const ppu::HostSprite& a, const ppu::HostSprite& b) { return a.slot < b.slot; });
    patch.host_list = std::move(list);
}

void refresh_host_sprites(core::Bus& bus) {
    SpritePatch& patch = qorv_state(bus).sprite_patch;
    const auto before = patch.host_map.size();
    // An entry is dropped as soon as any of its replacing sprites is no longer in OAM as produced.
    std::erase_if(patch.host_map, [&](const auto& item) {
        // Named members rather than a structured binding: clang before 16
        // cannot capture a binding in the inner lambda.
        const auto& key = item.first;
        const auto& entry = item.second;
        return std::any_of(
            entry.sprites.begin(), entry.sprites.end(), [&](const ppu::HostSprite& s) {
                return s.replaces && !oam_holds(bus, key + s.slot * core::kOamEntryBytes, s.attrs);
            });
    });
    // The list is rebuilt only when something was dropped.
    if (patch.host_map.size() != before) publish_host_sprites(bus);
}

}  // namespace qorv_sprites
}  // namespace zolvak::game
