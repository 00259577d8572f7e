// Picture diagnostics: BG dumps, per-frame captures and report lines.
#include "game/qorv_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "common/ppm.hpp"
#include "core/identity.hpp"
#include "core/oam.hpp"
#include "core/trace.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_bus_view.hpp"
#include "game/qorv_identity.hpp"
#include "game/qorv_sprites.hpp"
#include "game/qorv_state.hpp"
#include "ppu/obj_attrs.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"

namespace zolvak::game {

namespace {

// Frames at which the RAM dumps are taken, and the RAM identity check.
constexpr std::array<u64, 3> kRamDumpFrames{11340, 12042, 12540};
// The single frame at which ram_identity_line compares the visibility routine's IWRAM copy with
// the image.
constexpr u64 kRamIdFrame = 10500;
// QORV_CHARACTERS lines are printed on this frame and every later one.
constexpr u64 kUnitsFromFrame = 11340;
// capture_frame prints QORV_FRAME_HASH on multiples of this (frames 30, 60, 90, and so on) and on
// listed frames.
constexpr u64 kDigestPeriod = 30;
// Picture files are written on multiples of this (frames 120, 240, and so on) and on listed
// frames, only when a capture prefix is set.
constexpr u64 kPicturePeriod = 120;

// The visibility routine's IWRAM copy and its cartridge original, as
// release A places them.
constexpr const PatchLayout& kRamIdLayout =
    kPatchLayouts[static_cast<std::size_t>(core::ImageRelease::A)];
constexpr u32 kRamIdIwram = kRamIdLayout.code_b_iwram;
constexpr std::size_t kRamIdRom = kRamIdLayout.code_b_rom;
constexpr std::size_t kRamIdLength = kCodeBlockBSize;

// The game's nine unit slots (from game::kUnitSlots).
constexpr u32 kUnitSlotSize = 144;
constexpr u32 kUnitSlotCount = 9;
constexpr u32 kUnitMagic = 0x0024616C;
// Byte offsets inside a slot: the object pointer at 92 and the id at 100. The magic word sits at
// offset 0.
constexpr u32 kUnitPointer = 92;
constexpr u32 kUnitId = 100;
constexpr u32 kMaxUnitId = 7;  // ids 0-7 are units; 8 is the non-player slot
constexpr u32 kNpcId = 8;

constexpr u32 kTileBytes = 32;
// Number of 32-byte tiles in OBJ VRAM. instance_line only counts tile indices at or above this,
// because they lie outside.
constexpr u32 kObjTiles = (ppu::kObjVramEnd - ppu::kObjVramBase) / kTileBytes;

// ---- Guest memory by address -------------------------------------------------

using qorv_sprites::guest_slice;
using qorv_sprites::guest_word;

// Little-endian halfword at a guest address, or none when guest_slice cannot supply two bytes
// there.
std::optional<u16> guest16(const core::Bus& bus, u32 address) {
    const auto bytes = guest_slice(bus, address, 2);
    if (!bytes) return std::nullopt;
    return ppu::le16(*bytes, 0);
}

// ---- Text ----------------------------------------------------------------------

template <class T>
std::string hex_list(std::span<const T> values, int digits) {
    // Formats as "[a, b]" with each value in zero-padded lowercase hex of the given width. For
    // example, {0x3, 0x1A} with 4 digits gives "[0003, 001a]", and an empty span gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ", ";
        out += fmt::format("{:0{}x}", static_cast<u64>(values[i]), digits);
    }
    out += "]";
    return out;
}

// Decimal values separated by "|", so {1, 3} gives "1|3". An empty list gives an empty string.
std::string joined(const std::vector<u32>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += "|";
        out += std::to_string(values[i]);
    }
    return out;
}

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// The system's reason from a "{path}: {reason}" file error.
std::string reason_of(const Error& error, const std::string& path) {
    // Strips the leading path and colon so the path is not printed twice: "a.bin: denied" gives
    // "denied". Any other text is returned whole.
    const std::string prefix = path + ": ";
    if (error.text.starts_with(prefix)) return error.text.substr(prefix.size());
    return error.text;
}

// ---- Digests -------------------------------------------------------------------

std::vector<u8> pixel_bytes(std::span<const u16> pixels) {
    // Low byte first, so 0x7FFF becomes FF 7F. The digests below hash this byte order.
    std::vector<u8> bytes;
    bytes.reserve(pixels.size() * 2);
    for (const u16 p : pixels) {
        bytes.push_back(static_cast<u8>(p));
        bytes.push_back(static_cast<u8>(p >> 8));
    }
    return bytes;
}

std::string pixels_sha256(std::span<const u16> pixels) {
    return sha256_hex(pixel_bytes(pixels));
}

// The first 160 rows of the widened frame at this frame's width.
std::span<const u16> wide_rows(const core::Bus& bus) {
    // The span assumes wide_frame holds at least 160 rows of wide_width(bus) pixels.
    return std::span<const u16>(bus.wide_frame).first(ppu::kNativeHeight * ppu::wide_width(bus));
}

// ---- Unit slots --------------------------------------------------------------

struct UnitSlot {
    u32 magic = 0;
    u32 pointer = 0;
    u32 id = 0;
};

// valid starts true and any bad slot clears it. collect_units sorts a, b and c, while present and
// d keep slot order.
struct Units {
    bool valid = true;
    std::vector<u32> present;    // ids 0-7 in slot order
    std::vector<u32> a;          // drawn as host sprites
    std::vector<u32> b;          // composed pixels this frame
    std::vector<u32> c;          // host sprites from more than one routine call
    std::vector<std::string> d;  // present but without host sprites: "id:x:y"
    u32 npc_present = 0;
    u64 npc_pixels = 0;
    u64 auxiliary_pixels = 0;
};

// Reads the three words of slot i straight from EWRAM, taking kUnitSlots as an EWRAM address. For
// example, slot 2 starts 288 bytes past kUnitSlots.
UnitSlot unit_slot(const core::Bus& bus, u32 i) {
    const u32 at = kUnitSlots + kUnitSlotSize * i - core::kEwramBase;
    return UnitSlot{ppu::le32(bus.ewram, at), ppu::le32(bus.ewram, at + kUnitPointer),
                    ppu::le32(bus.ewram, at + kUnitId)};
}

// Pixels the sprite patch recorded for this owner, or 0 when it recorded none.
u64 owner_pixels(const core::Bus& bus, u32 owner) {
    const auto it = qorv_state(bus).sprite_patch.owner_pixels.find(owner);
    return it == qorv_state(bus).sprite_patch.owner_pixels.end() ? 0 : it->second;
}

// Walks all nine slots even after one fails validation: a wrong magic, an id above 8, or a pointer
// whose top byte is not 0x02 only clears valid. Every slot pointer is remembered before the id
// test, so auxiliary_pixels sums only owners that no slot names. Id 8 adds to the non-player count
// and pixels, and higher ids are skipped. Ids 0-7 go into a (one or more distinct host-sprite
// groups), c (two or more), d (no group, with x and y) and b (nonzero composed pixels).
Units collect_units(const core::Bus& bus) {
    Units units;
    std::set<u32> slot_pointers;
    const auto& host = qorv_state(bus).sprite_patch.host_list;
    for (u32 i = 0; i < kUnitSlotCount; ++i) {
        const UnitSlot slot = unit_slot(bus, i);
        if (slot.magic != kUnitMagic || slot.id > kNpcId || (slot.pointer >> 24) != 0x02)
            units.valid = false;
        slot_pointers.insert(slot.pointer);
        if (slot.id == kNpcId) {
            ++units.npc_present;
            units.npc_pixels += owner_pixels(bus, slot.pointer);
        }
        if (slot.id > kMaxUnitId) continue;
        units.present.push_back(slot.id);
        std::set<u64> groups;
        if (host) {
            for (const ppu::HostSprite& s : *host) {
                if (s.owner == slot.pointer) groups.insert(s.group);
            }
        }
        if (!groups.empty()) units.a.push_back(slot.id);
        if (groups.size() >= 2) units.c.push_back(slot.id);
        if (groups.empty()) {
            // Unreadable coordinates print as 0.
            const auto x = guest16(bus, slot.pointer + 12);
            const auto y = guest16(bus, slot.pointer + 14);
            units.d.push_back(fmt::format("{}:{}:{}", slot.id, static_cast<s16>(x.value_or(0)),
                                          static_cast<s16>(y.value_or(0))));
        }
        if (owner_pixels(bus, slot.pointer) != 0) units.b.push_back(slot.id);
    }
    for (const auto& [owner, n] : qorv_state(bus).sprite_patch.owner_pixels) {
        if (!slot_pointers.contains(owner)) units.auxiliary_pixels += n;
    }
    std::sort(units.a.begin(), units.a.end());
    std::sort(units.b.begin(), units.b.end());
    std::sort(units.c.begin(), units.c.end());
    return units;
}

// ---- Frame capture pieces --------------------------------------------------

bool listed_frame(const core::Bus& bus, u64 frame) {
    // Frames named by the oam_capture_frames switch. They get the hash line and the picture
    // whatever the periods say.
    const std::vector<u64>& listed = game_switches(bus).oam_capture_frames;
    return std::find(listed.begin(), listed.end(), frame) != listed.end();
}

// Writes one file per RAM array, named "{prefix}-{frame}-ewram.bin" or "-iwram.bin". A failed
// write prints an error line, and the other array is still written.
void dump_ram(const core::Bus& bus, u64 frame, const std::string& prefix) {
    const std::array<std::pair<const char*, std::span<const u8>>, 2> parts{{
        {"ewram", bus.ewram},
        {"iwram", bus.iwram},
    }};
    for (const auto& [name, bytes] : parts) {
        const std::string path = fmt::format("{}-{}-{}.bin", prefix, frame, name);
        const Status written = write_file_atomic(path, bytes);
        if (!written)
            print_line(
                fmt::format("QORV_RAM_DUMP_ERROR {} {}", path, reason_of(written.error(), path)));
    }
}

void ram_identity_line(const core::Bus& bus, u64 frame) {
    const auto ram =
        std::span<const u8>(bus.iwram).subspan(kRamIdIwram - core::kIwramBase, kRamIdLength);
    // equal is false when the image is shorter than the ROM range, so std::equal never reads past
    // the image. The digest covers the IWRAM bytes either way.
    const bool equal = bus.rom.size() >= kRamIdRom + kRamIdLength &&
                       std::equal(ram.begin(), ram.end(),
                                  bus.rom.begin() + static_cast<std::ptrdiff_t>(kRamIdRom));
    print_line(
        fmt::format("QORV_RAM_ID frame={} ram=030062ec rom=08a38ea0 length=296 equal={} sha256={}",
                    frame, equal, sha256_hex(ram)));
}

std::array<u16, 3> oam_attrs(const core::Bus& bus, u32 slot) {
    const ppu::ObjAttrs a = ppu::ObjAttrs::at(bus, slot);
    return {a.a0, a.a1, a.a2};
}

// One game object the sprite patch met (an owner of host sprites):
// flags = u16 at +0, gfx = word at +4, x/y = s16 at +12/+14, bounds and links
// = the three words at +16, the per-part priority bytes at +30; tile = the
// lowest OBJ tile its host sprites use, and the tile fields describe those
// tiles' bytes in OBJ VRAM.
void instance_line(const core::Bus& bus, u64 frame, u32 address) {
    // Each field reads as 0 when its guest memory is unreadable.
    const u16 flags = guest16(bus, address).value_or(0);
    const u32 gfx = guest_word(bus, address + 4).value_or(0);
    const s16 x = static_cast<s16>(guest16(bus, address + 12).value_or(0));
    const s16 y = static_cast<s16>(guest16(bus, address + 14).value_or(0));
    std::vector<u8> priority;
    if (const auto bytes = guest_slice(bus, address + 30, 4))
        priority.assign(bytes->begin(), bytes->end());
    // Unreadable link words are dropped, so the list can hold fewer than three entries.
    std::vector<u32> links;
    for (u32 i = 0; i < 3; ++i) {
        if (const auto w = guest_word(bus, address + 16 + 4 * i)) links.push_back(*w);
    }
    std::vector<u32> gfx_word;
    // gfx is followed as a pointer. The list stays empty when the word it points at cannot be
    // read.
    if (const auto w = guest_word(bus, gfx)) gfx_word.push_back(*w);

    std::vector<u8> tile_data;
    u64 out_of_range = 0;
    u64 tile_count = 0;
    // first_tile stays 0 when the owner has no recorded tiles. tile_count only serves to pick the
    // first tile.
    u32 first_tile = 0;
    const auto tiles = qorv_state(bus).sprite_patch.owner_tiles.find(address);
    if (tiles != qorv_state(bus).sprite_patch.owner_tiles.end()) {
        for (const u32 tile : tiles->second.tiles) {
            if (tile_count++ == 0) first_tile = tile;
            // Skipping these keeps the subspan inside OBJ VRAM; their count goes to
            // tile_out_of_range.
            if (tile >= kObjTiles) {
                ++out_of_range;
                continue;
            }
            const auto bytes = std::span<const u8>(bus.vram).subspan(
                ppu::kObjVramBase + tile * kTileBytes, kTileBytes);
            tile_data.insert(tile_data.end(), bytes.begin(), bytes.end());
        }
    }
    const auto nonzero =
        std::count_if(tile_data.begin(), tile_data.end(), [](u8 b) { return b != 0; });
    print_line(fmt::format(
        "QORV_INSTANCE frame={} address={:08x} flags={:04x} x={} y={} tile={} priority_bytes={} "
        "bounds_and_links={} tile_bytes={} tile_nonzero={} tile_out_of_range={} tile_sha256={} "
        "gfx={:08x} gfx_word0={}",
        frame, address, flags, x, y, first_tile, hex_list<u8>(priority, 2), hex_list<u32>(links, 8),
        tile_data.size(), nonzero, out_of_range, sha256_hex(tile_data), gfx,
        hex_list<u32>(gfx_word, 8)));
}

// The visible fields carry u.a (slots with host sprites), and the oam fields carry u.b (slots with
// composed pixels).
void units_line(const core::Bus& bus, u64 frame) {
    const Units u = collect_units(bus);
    print_line(fmt::format(
        "QORV_CHARACTERS frame={} roster_valid={} present={} ids={} visible={} visible_ids={} "
        "oam={} oam_ids={} duplicate_groups={} npc_present={} npc_pixels={} auxiliary_pixels={}",
        frame, u.valid, u.present.size(), joined(u.present), u.a.size(), joined(u.a), u.b.size(),
        joined(u.b), u.c.size(), u.npc_present, u.npc_pixels, u.auxiliary_pixels));
}

// Prints the frame summary with each BG's scroll masked to 0-511. It then prints one line per host
// sprite, one per owner the patch has seen, and one per OAM slot whose attr0 bits 8-9 are not 2.
void frame_lines(const core::Bus& bus, u64 frame) {
    const SpritePatch& patch = qorv_state(bus).sprite_patch;
    std::string camera = "[";
    for (u32 n = 0; n < 4; ++n) {
        if (n != 0) camera += ", ";
        camera +=
            fmt::format("({}, {})", ppu::bg_hofs(bus, n) & 0x1FF, ppu::bg_vofs(bus, n) & 0x1FF);
    }
    camera += "]";
    print_line(fmt::format(
        "QORV_FRAME frame={} camera={} bgcnt={:04x},{:04x},{:04x},{:04x} host={} publications={} "
        "mismatches={}",
        frame, camera, ppu::bgcnt(bus, 0), ppu::bgcnt(bus, 1), ppu::bgcnt(bus, 2),
        ppu::bgcnt(bus, 3), patch.host_list ? patch.host_list->size() : 0, patch.publications,
        patch.mismatches));
    if (patch.host_list) {
        u64 index = 0;
        for (const ppu::HostSprite& s : *patch.host_list) {
            print_line(fmt::format(
                "QORV_FRAME_HOST frame={} index={} slot={} x={} y={} attrs={} replaces={} "
                "owner={:08x} group={}",
                frame, index++, s.slot, s.x, s.y, hex_list<u16>(s.attrs, 4), s.replaces, s.owner,
                s.group));
        }
    }
    for (const u32 address : patch.owners_seen) instance_line(bus, frame, address);
    for (u32 slot = 0; slot < core::kOamEntryCount; ++slot) {
        const auto attrs = oam_attrs(bus, slot);
        if (((attrs[0] >> 8) & 3) == 2) continue;  // hidden
        print_line(fmt::format("QORV_FRAME_OAM frame={} slot={} x9={} y8={} attrs={}", frame, slot,
                               attrs[1] & core::kObjXMask, attrs[0] & core::kObjYMask,
                               hex_list<u16>(attrs, 4)));
    }
    if (frame >= kUnitsFromFrame) units_line(bus, frame);
}

// Layer dumps leave undrawn spots at kTransparent, which would read as white;
// they are shown black so the drawn pixels stand out.
Status write_picture(const std::string& path, std::span<const u16> pixels, u64 width) {
    // The copy leaves the caller's pixels untouched. Height is fixed at 160 rows, so pixels must
    // hold width times 160 values.
    std::vector<u16> shown(pixels.begin(), pixels.end());
    std::replace(shown.begin(), shown.end(), ppu::kTransparent, u16{0});
    return write_file_atomic(path, encode_ppm(shown, width, ppu::kNativeHeight));
}

}  // namespace

// Does nothing and succeeds unless both the OAM log and a BG dump prefix are on, and it refuses
// any display mode but 0. Each enabled layer is drawn row by row into one reused buffer, with
// every row fully rewritten. Each layer is saved as "{prefix}-bg{n}.ppm", followed by a
// QORV_BG_LAYER line. The first failed write returns at once, so later layers are not dumped.
Status dump_bg(const core::Bus& bus) {
    if (!core::trace::oam_log()) return {};
    const std::optional<std::string>& prefix = game_switches(bus).bg_dump_prefix;
    if (!prefix) return {};
    const u16 disp = ppu::dispcnt(bus);
    if (ppu::display_mode(disp) != 0) return fail("QORV_BG_DUMP requires text mode 0");
    const u64 width = ppu::wide_width(bus);
    std::vector<u16> picture(width * ppu::kNativeHeight);
    ppu::BgLine line;
    for (u32 n = 0; n < 4; ++n) {
        if (!ppu::bg_enabled(disp, n)) continue;
        for (u32 y = 0; y < ppu::kNativeHeight; ++y) {
            // Clearing to kTransparent first keeps undrawn pixels transparent, and write_picture
            // then shows them black.
            line.fill(ppu::kTransparent);
            ppu::render_bg23_line(bus, n, static_cast<s32>(y), line);
            std::copy_n(line.begin(), width,
                        picture.begin() + static_cast<std::ptrdiff_t>(y * width));
        }
        const std::string path = fmt::format("{}-bg{}.ppm", *prefix, n);
        if (Status written = write_picture(path, picture, width); !written) return written;
        const u16 cnt = ppu::bgcnt(bus, n);
        // Reported size follows cnt bit 14 for width and bit 15 for height, so cnt 0x4000 reports
        // 512x256.
        print_line(fmt::format(
            "QORV_BG_LAYER frame={} bg={} cnt=0x{:04X} map=0x{:08X} char=0x{:08X} size={}x{} "
            "priority={} hofs={} vofs={} path={}",
            bus.frame_count, n, cnt, core::kVramBase + ppu::bg_screen_base(cnt),
            core::kVramBase + ppu::bg_char_base(cnt), (cnt & 0x4000) ? 512 : 256,
            (cnt & 0x8000) ? 512 : 256, cnt & 3, ppu::bg_hofs(bus, n) & 0x1FF,
            ppu::bg_vofs(bus, n) & 0x1FF, path));
    }
    return {};
}

// frame_hint lets a caller name the frame; otherwise bus.frame_count is used. Frame 240 gets both
// the hash line and the picture, frame 90 only the hash, and frame 100 neither unless listed.
// frame_lines runs on every frame that passes the oam_log_active gate.
void capture_frame(const core::Bus& bus, std::optional<u64> frame_hint) {
    const u64 frame = frame_hint.value_or(bus.frame_count);
    if (!core::trace::oam_log_active(frame)) return;

    // RAM dumps need both one of the three dump frames and a dump prefix.
    if (std::find(kRamDumpFrames.begin(), kRamDumpFrames.end(), frame) != kRamDumpFrames.end()) {
        if (const auto& prefix = game_switches(bus).oam_ram_dump_prefix) {
            dump_ram(bus, frame, *prefix);
        }
    }
    if (frame == kRamIdFrame) ram_identity_line(bus, frame);
    frame_lines(bus, frame);

    const bool listed = listed_frame(bus, frame);
    if (listed || frame % kDigestPeriod == 0) {
        print_line(fmt::format("QORV_FRAME_HASH frame={} framebuffer={} wide={} oam={} obj_vram={}",
                               frame, pixels_sha256(bus.frame), pixels_sha256(wide_rows(bus)),
                               sha256_hex(bus.oam),
                               sha256_hex(std::span<const u8>(bus.vram).subspan(
                                   ppu::kObjVramBase, ppu::kObjVramEnd - ppu::kObjVramBase))));
        report_host_tiles(bus);
    }
    if (listed || frame % kPicturePeriod == 0) {
        if (const auto& prefix = game_switches(bus).oam_capture_prefix) {
            const std::string path = fmt::format("{}-{}.ppm", *prefix, frame);
            const Status written = write_picture(path, wide_rows(bus), ppu::wide_width(bus));
            if (!written)
                print_line(fmt::format("QORV_CAPTURE_ERROR {} {}", path,
                                       reason_of(written.error(), path)));
        }
    }
}

void verify_patches(const core::Bus& bus) {
    // Acts only with the patch_verify switch on. It prints the totals, host, pipeline and view
    // lines for the current frame, then the host-tile report.
    if (!game_switches(bus).patch_verify) return;
    const SpritePatch& patch = qorv_state(bus).sprite_patch;
    const u64 objects = patch.host_list ? patch.host_list->size() : 0;
    print_line(fmt::format(
        "QORV_PATCH_VERIFY frames={} extra={} sprite_enabled={} calls={} framebuffer={} oam={}",
        bus.frame_count, bus.margins().x, patch.spr_on, patch.entries, pixels_sha256(bus.frame),
        sha256_hex(bus.oam)));
    print_line(fmt::format("QORV_HOST publications={} objects={}", patch.publications, objects));
    // decoded: producer results; last_failed_buffer: the stack word the last
    // failed production stopped at; no_input: OAM transfers without a cached
    // production; active: the sprite part is on; pending: visibility answers
    // waiting for their return point.
    const std::string failed =
        patch.failed_arg ? fmt::format("{:08x}", *patch.failed_arg) : std::string("none");
    std::string mismatch = "none";
    if (const auto& m = patch.last_mismatch) {
        mismatch = fmt::format("{}:{:08x}/{:08x}/{:04x}:{}", m->slot, m->expected_attr0,
                               m->expected_attr1, m->expected_attr2, hex_list<u16>(m->found, 4));
        // hex_list puts ", " between values. Removing the spaces keeps last_mismatch a single
        // token in the space-separated line.
        std::erase(mismatch, ' ');
    }
    print_line(fmt::format(
        "QORV_PIPELINE decoded={} last_failed_buffer={} no_input={} mismatches={} last_mismatch={} "
        "active={} pending={}",
        patch.productions, failed, patch.cache_misses, patch.mismatches, mismatch, patch.spr_on,
        patch.vis_returns.size()));
    // Each BG control as four hex digits, high byte then low, so 0x1C08 gives "1c08".
    auto hi_lo = [&](u32 n) {
        return fmt::format("{:02x}{:02x}", ppu::bgcnt(bus, n) >> 8, ppu::bgcnt(bus, n) & 0xFF);
    };
    print_line(fmt::format("QORV_VIEW width={} wide_sha256={} bgcnt={},{},{},{}",
                           ppu::wide_width(bus), pixels_sha256(wide_rows(bus)), hi_lo(0), hi_lo(1),
                           hi_lo(2), hi_lo(3)));
    report_host_tiles(bus);
}

// Among host sprites that do not replace an original, counts those whose tiles all read zero and
// those whose tile range runs past OBJ VRAM. Sprites of shape 3 are counted as not replacing but
// checked no further. With 1D mapping, a 16x16 4-bit sprite at tile t uses t, t+1, t+2, t+3. With
// 2D mapping, rows are 32 units apart, giving t, t+1, t+32, t+33. Each 256-colour tile takes two
// units.
void report_host_tiles(const core::Bus& bus) {
    const auto& list = qorv_state(bus).sprite_patch.host_list;
    if (!list) return;
    const bool one_dimensional = (ppu::dispcnt(bus) & ppu::kDispObj1D) != 0;
    u64 not_replacing = 0;
    u64 all_zero = 0;
    u64 outside = 0;
    for (const ppu::HostSprite& s : *list) {
        if (s.replaces) continue;
        ++not_replacing;
        const u16 attr0 = s.attrs[0];
        if (attr0 >= 0xC000) continue;  // shape 3 has no size
        const auto size =
            core::kObjSizes[attr0 >> core::kObjShapeShift][s.attrs[1] >> core::kObjSizeShift];
        const u32 cols = size[0] / 8;
        const u32 rows = size[1] / 8;
        const bool colour256 = (attr0 & 0x2000) != 0;
        const u32 step = colour256 ? 2 : 1;  // 32-byte tile units per tile
        const u32 stride = one_dimensional ? cols * step : 32;
        const u32 first = s.attrs[2] & 0x3FF;
        bool past_end = false;
        bool any_set = false;
        for (u32 r = 0; r < rows && !past_end; ++r) {
            for (u32 c = 0; c < cols; ++c) {
                const u64 start = ppu::kObjVramBase +
                                  static_cast<u64>(first + r * stride + c * step) * kTileBytes;
                const u64 end = start + step * kTileBytes;
                // The first tile past the end marks the whole sprite as outside and stops both
                // loops. Such a sprite is not also counted as all-zero.
                if (end > ppu::kObjVramEnd) {
                    past_end = true;
                    break;
                }
                any_set =
                    any_set || std::any_of(bus.vram.begin() + static_cast<std::ptrdiff_t>(start),
                                           bus.vram.begin() + static_cast<std::ptrdiff_t>(end),
                                           [](u8 b) { return b != 0; });
            }
        }
        if (past_end) {
            ++outside;
        } else if (!any_set) {
            ++all_zero;
        }
    }
    const auto obj = std::span<const u8>(bus.vram).subspan(ppu::kObjVramBase,
                                                           ppu::kObjVramEnd - ppu::kObjVramBase);
    const auto nonzero = std::count_if(obj.begin(), obj.end(), [](u8 b) { return b != 0; });
    print_line(fmt::format(
        "QORV_HOST_TILES frame={} objects={} original_rejected_or_capped={} all_tiles_zero={} "
        "out_of_obj_vram={} obj_vram_nonzero_bytes={} status=CONTENTS_ONLY",
        bus.frame_count, list->size(), not_replacing, all_zero, outside, nonzero));
}

// Builds one comma-separated row: frame, validity, sizes of a and b, the a, b and c lists, then
// the d entries joined by "|", such as "5:-8:12|6:0:0".
std::string frame_report(const core::Bus& bus) {
    const Units u = collect_units(bus);
    std::string missing;
    for (std::size_t i = 0; i < u.d.size(); ++i) {
        if (i != 0) missing += "|";
        missing += u.d[i];
    }
    return fmt::format("{},{},{},{},{},{},{},{}", bus.frame_count, u.valid, u.a.size(), u.b.size(),
                       joined(u.a), joined(u.b), joined(u.c), missing);
}

}  // namespace zolvak::game
