/*
 * Builds a JSON record of the frame's interface state and appends it to the file named by
 * QORV_UI_REFS only when it differs from the last record written. ui_refs_capture drives the path:
 * ui_refs_body reads the bus and scene into the body text, and its FNV-1a 64 fingerprint is
 * compared with the one kept in UiRefsCapture. Only a new fingerprint leads to ui_refs_record
 * wrapping the body with schema, frame and fingerprint, and append_line writing it. The frame
 * number stays outside the body, so the same state on later frames is not written again.
 */
#include "session/ui_refs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/result.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "game/qorv_effects.hpp"
#include "game/qorv_ui.hpp"
#include "game/scene.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {
namespace {

using core::kVramBase;
// Plane offsets are BGCNT fields times these block sizes: bits 8-12 pick a screen block and bits
// 2-3 a character block. For bgcnt 0x1F08 the map starts 31*0x800 = 0xF800 into VRAM and the tiles
// 2*0x4000 = 0x8000.
constexpr u32 kScreenBlockBytes = 0x800;
constexpr u32 kCharBlockBytes = 0x4000;
constexpr u16 kBgcnt8bpp = 0x80;
constexpr u16 kTileNumberMask = 0x3FF;
constexpr u32 kMapRows = 20;
constexpr u32 kMapColumns = 30;
constexpr u32 kMapRowBytes = 64;  // 32 entries of a 256-pixel-wide screen block
constexpr u32 kTileBytes4bpp = 32;
constexpr u32 kTileBytes8bpp = 64;

constexpr std::array<const char*, 10> kRoleNames{
    "dialogue",     "action_info",     "action_menu", "stats",       "notice",
    "service_menu", "service_content", "clan_funds",  "attack_name", "name_entry"};

const char* role_name(u8 role) {
    return role < kRoleNames.size() ? kRoleNames[role] : "unknown";
}

bool any_node(const game::Scene& scene) {
    return std::any_of(scene.nodes.begin(), scene.nodes.end(),
                       [](const auto& node) { return node.has_value(); });
}

// The BG2 map tiles that hold any drawing, before scrolling.
void append_candidates(std::string& out, const core::Bus& bus, u16 bgcnt, u32 screen_offset,
                       u32 char_offset) {
    // Walks the 30 by 20 map entries at 8-pixel steps; map rows lie 64 bytes apart, so row 1,
    // column 3 is read at screen_offset + 64 + 6.
    const std::span<const u8> vram = bus.vram;
    const u32 tile_bytes = (bgcnt & kBgcnt8bpp) ? kTileBytes8bpp : kTileBytes4bpp;
    bool first = true;
    for (u32 row = 0; row < kMapRows; ++row) {
        for (u32 col = 0; col < kMapColumns; ++col) {
            const u32 at = screen_offset + kMapRowBytes * row + 2 * col;
            // An entry or tile that would reach past VRAM is skipped rather than read.
            if (at + 2 > vram.size()) continue;
            const u16 entry = core::load_le16(vram, at);
            // Only the low ten bits pick the tile: entry 0x0405 in 4bpp mode gives tile 5 at
            // char_offset + 5*32 = 160. The 64-bit sum keeps the bound check below from wrapping.
            const u64 tile =
                u64{char_offset} + static_cast<u64>(entry & kTileNumberMask) * tile_bytes;
            if (tile + tile_bytes > vram.size()) continue;
            const auto bytes = vram.subspan(tile, tile_bytes);
            // An all-zero tile counts as empty; the hash lets two records with the same tile
            // number but different pixels differ.
            if (std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; })) continue;
            if (!first) out += ',';
            first = false;
            out += fmt::format(
                "{{\"x\":{},\"y\":{},\"entry\":{},\"tile_address\":{},\"content_hash\":\"{:016x}\"}"
                "}",
                8 * col, 8 * row, entry, kVramBase + tile, fnv1a64(bytes));
        }
    }
}

void append_plane(std::string& out, const core::Bus& bus, u32 n, bool candidates) {
    const core::IoRegs io = bus.io_regs();
    const u16 bgcnt = io.bgcnt(n);
    // Scroll is reported but not applied to the candidates. The brackets are closed whether or not
    // candidates are listed, so the JSON stays whole.
    const u32 screen_offset = ((bgcnt >> 8) & 0x1F) * kScreenBlockBytes;
    const u32 char_offset = ((bgcnt >> 2) & 3) * kCharBlockBytes;
    const u16 h = io.bg_hofs(n) & core::kBgScrollMask;
    const u16 v = io.bg_vofs(n) & core::kBgScrollMask;
    out += fmt::format(
        "{{\"bg\":{},\"bgcnt\":{},\"map_address\":{},\"character_address\":{},\"scroll\":[{},{}],"
        "\"coordinate_space\":\"unscrolled_bg\",\"glyph_candidates\":[",
        n, bgcnt, kVramBase + screen_offset, kVramBase + char_offset, h, v);
    if (candidates) append_candidates(out, bus, bgcnt, screen_offset, char_offset);
    out += "]}";
}

Status append_line(const std::string& path, const std::string& line) {
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return fail("{}", os_error_text(ec));
    }
    // Opened in append mode and closed again for each line, so every record lands at the current
    // end of the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail("{}", os_error_text(errno));
    std::string_view rest = line;
    // write may take only part of the line; the loop resends the rest, retries on EINTR, and
    // treats a zero-byte write as EIO so it cannot spin forever.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("{}", os_error_text(err));
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return fail("{}", os_error_text(errno));
    return {};
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<u8>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<u8>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string ui_refs_body(const core::Bus& bus, const game::Scene& scene) {
    // Only a release_b machine is labelled EUR; the region also prefixes every node id, as in
    // "EUR:dialogue".
    const char* region = release_b(bus) ? "EUR" : "unknown";
    std::string out = fmt::format("\"region\":{},\"stage\":", json_string(region));
    const std::optional<u16> scene_shown = shown_battle_scene(bus);
    out += scene_shown ? std::to_string(*scene_shown) : std::string("null");

    out += ",\"nodes\":[";
    bool first = true;
    // Empty slots are skipped, but each listed node keeps its slot number, so gaps show in the
    // slot values.
    for (const auto& node : scene.nodes) {
        if (!node) continue;
        if (!first) out += ',';
        first = false;
        const char* role = role_name(static_cast<u8>(node->role));
        const auto& b = node->bounds;
        out += fmt::format("{{\"id\":{},\"slot\":{},\"role\":{},\"bounds\":[{}, {}, {}, {}]}}",
                           json_string(fmt::format("{}:{}", region, role)), node->slot,
                           json_string(role), static_cast<s32>(b[0]), static_cast<s32>(b[1]),
                           static_cast<s32>(b[2]), static_cast<s32>(b[3]));
    }

    const bool has_node = any_node(scene);
    out += "],\"planes\":[";
    // BG2 is searched for glyph candidates only when some node was recognised; BG3 is described
    // but never searched.
    append_plane(out, bus, 2, has_node);
    out += ',';
    append_plane(out, bus, 3, false);

    out += "],\"objects\":[";
    if (has_node) {
        // The sprites of window frames take the role of the first region.
        const auto node = *std::find_if(scene.nodes.begin(), scene.nodes.end(),
                                        [](const auto& n) { return n.has_value(); });
        first = true;
        for (const auto& s : game::qorv_ui::collect_ui_sprites(bus, node)) {
            // The listing ends at the first sprite with role kNotUi; no sprite after it is listed.
            if (s.role == game::qorv_ui::kNotUi) break;
            if (!first) out += ',';
            first = false;
            out += fmt::format(
                "{{\"oam_slot\":{},\"attrs\":[{}, {}, {}],\"position\":[{}, {}],\"role\":{}}}",
                s.index, s.attr0, s.attr1, s.attr2, s.x, s.y, json_string(role_name(s.role)));
        }
    }

    out += "],\"effect_planes\":[";
    first = true;
    // All four backgrounds are asked; those effect_layer does not report are left out, so the
    // array may be empty.
    for (u32 n = 0; n < 4; ++n) {
        const auto layer = game::qorv_effects::effect_layer(bus, n);
        if (!layer) continue;
        if (!first) out += ',';
        first = false;
        out += fmt::format(
            "{{\"bg\":{},\"bgcnt\":{},\"map_address\":{},\"character_address\":{},\"affine\":{}}}",
            layer->bg, layer->bgcnt, layer->screen_base, layer->char_base,
            layer->affine != 0 ? "true" : "false");
    }
    out += "],\"decoded_text\":false,\"rom_string_address\":null";
    return out;
}

// The fingerprint covers the body only, the same bytes ui_refs_capture compares.
std::string ui_refs_record(u64 frame, const std::string& body) {
    const auto bytes = std::span(reinterpret_cast<const u8*>(body.data()), body.size());
    return fmt::format("{{\"schema\":1,\"frame\":{},\"fingerprint\":\"{:016x}\",{}}}", frame,
                       fnv1a64(bytes), body);
}

UiRefsCapture ui_refs_open() {
    UiRefsCapture capture;
    capture.path = env::get("QORV_UI_REFS");
    return capture;
}

void ui_refs_capture(UiRefsCapture& capture, const core::Bus& bus, const game::Scene& scene) {
    if (capture.disabled || !capture.path) return;
    const std::string body = ui_refs_body(bus, scene);
    const u64 fingerprint =
        fnv1a64(std::span(reinterpret_cast<const u8*>(body.data()), body.size()));
    // With no last fingerprint yet the comparison fails, so the first frame captured is always
    // written.
    if (capture.last_fingerprint == fingerprint) return;
    const Status written = append_line(*capture.path, ui_refs_record(bus.frame_count, body) + "\n");
    if (!written) {
        capture.disabled = true;
        fmt::print(stderr, "QORV_UI_REFS disabled=true error={}\n", written.error().text);
        return;
    }
    capture.last_fingerprint = fingerprint;
}

}  // namespace zolvak::session
