// runc's picture harnesses: the zoom schedule that changes the widening while
// the game runs, the battle-map capture at its extreme scroll positions, the
// per-frame picture and sprite-memory digests, the sprite report file and the
// probe of the game's sprite routines in the translated library.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "app/cmd_runc.hpp"
#include "app/dump.hpp"
#include "app/headless.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/ppm.hpp"
#include "common/text.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_layers.hpp"
#include "ppu/ppu.hpp"
#include "translator/native_library.hpp"

namespace zolvak::app::runc {
namespace {

// The native screen size, as floats for the zoom arithmetic.
constexpr float kNativeWidth = 240.0f;
constexpr float kNativeHeight = 160.0f;
// The widest picture the widened frame holds.
constexpr float kMaxRenderWidth = 1536.0f;
// ln 2 / 6: one zoom level is a sixth of a doubling.
constexpr float kLevelLog = 0.115524516f;
// The sixth root of two, e to the power kLevelLog: six levels double the size.
constexpr float kLevelFactor = 1.122462f;
// Upper bound on levels, whatever the start width.
constexpr u32 kMaxZoomLevel = 6;

// Captures keep only the top kScreenHeight rows of the widened frame.
constexpr u64 kCaptureHeight = core::kScreenHeight;
// Indexed by Edge, so the order of these names must match the enum below.
constexpr std::array<std::string_view, 4> kEdgeNames = {"left", "right", "top", "bottom"};
enum Edge : std::size_t { kLeft, kRight, kTop, kBottom };

// The sprite report covers a fixed stretch of the game's opening battle.
constexpr u64 kReportWindowFirst = 11'339;
// after_frame checks bus.frame_count against this window shifted up by one, i.e. from
// kReportWindowFirst + 1 to kReportWindowLast + 1.
constexpr u64 kReportWindowLast = 12'539;
// Written as soon as the report opens, so the file exists even if no frame in the window is run.
constexpr std::string_view kReportHeader =
    "frame,roster_valid,present,drawn,present_ids,drawn_ids,duplicates,missing\n";

// Strict decimal of at most `max`, with the zoom schedule's own error text.
Result<u64> schedule_number(std::string_view text, u64 max, std::string_view what) {
    const auto value = env::parse_decimal_u64(text);
    // A value above max fails with the same text as one that does not parse.
    if (!value || *value > max) return fail("QORV_ZOOM_LEVEL: invalid {}", what);
    return *value;
}

// A 9-bit BG scroll register: the low byte plus bit 0 of the high byte.
std::vector<u8> digest_bytes(std::span<const u16> pixels) {
    // The picture's pixels as little-endian bytes, with no lead or tail, for hashing.
    return concat_dump_bytes(std::nullopt, pixels, std::nullopt);
}

}  // namespace

// --- Zoom schedule ---------------------------------------------------------------

u32 max_zoom_level(float start_width) {
    // Whole levels that fit before kMaxRenderWidth, clamped to 0..6. With start width 240,
    // ln(6.4)/kLevelLog is about 16.07, so the result is clamped to 6. With 1200, the value is
    // about 2.14, giving 2. A start wider than 1536 gives 0.
    const float levels = std::floor(std::log(kMaxRenderWidth / start_width) / kLevelLog);
    return static_cast<u32>(std::clamp(levels, 0.0f, static_cast<float>(kMaxZoomLevel)));
}

// Items are "frame:level", or a bare "level" that means frame 0, so "600:2, 100:1" becomes [(100,
// 1), (600, 2)]. Any bad item fails the whole schedule.
Result<std::vector<ZoomStep>> parse_zoom_schedule(std::string_view value, float start_width) {
    const u32 max_level = max_zoom_level(start_width);
    std::vector<ZoomStep> steps;
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view item = trim_unicode_space(value.substr(0, comma));
        const std::size_t colon = item.find(':');
        const std::string_view frame_text =
            colon == std::string_view::npos ? "0" : item.substr(0, colon);
        const std::string_view level_text =
            colon == std::string_view::npos ? item : item.substr(colon + 1);
        // A frame may be any u64; a level is first limited to u32, then to the level this start
        // width allows.
        const Result<u64> frame = schedule_number(frame_text, UINT64_MAX, "frame");
        if (!frame) return frame.error();
        const Result<u64> level = schedule_number(level_text, UINT32_MAX, "level");
        if (!level) return level.error();
        if (*level > max_level) {
            return fail("QORV_ZOOM_LEVEL: level {} exceeds {}", *level, max_level);
        }
        steps.push_back({*frame, static_cast<u32>(*level)});
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    // Stable sort: items with the same frame keep their listed order, and apply's upper_bound then
    // picks the last one listed.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const ZoomStep& a, const ZoomStep& b) { return a.frame < b.frame; });
    return steps;
}

// Each margin is half the growth over the native size, rounded up and clamped to [0, limit]. At
// level 1 from width 240, x is ceil((269.39 - 240) / 2) = 15 and y is ceil((179.59 - 160) / 2) =
// 10. The x margin is measured from the native 240, so a wider start width adds to it.
ViewMargins zoom_margins(u32 level, float start_width) {
    const float zoom = level == 0 ? 1.0f : std::pow(kLevelFactor, static_cast<float>(level));
    const auto margin = [](float scaled, float base, u64 limit) {
        const float half = std::ceil((scaled - base) * 0.5f);
        return std::min(static_cast<u64>(std::max(half, 0.0f)), limit);
    };
    return {margin(zoom * start_width, kNativeWidth, ppu::kMaxWideX),
            margin(zoom * kNativeHeight, kNativeHeight, ppu::kMaxWideY)};
}

Result<std::optional<ZoomSchedule>> ZoomSchedule::from_env(const ppu::Margins& start) {
    const auto value = env::get("QORV_ZOOM_LEVEL");
    // An unset switch means no schedule, not an error.
    if (!value) return std::optional<ZoomSchedule>();
    if (!is_valid_utf8(*value)) return fail("QORV_ZOOM_LEVEL: value is not valid Unicode");
    ZoomSchedule schedule;
    // The start width is taken from the margins in force when the schedule is built.
    schedule.start_width_ = static_cast<float>(start.width());
    auto steps = parse_zoom_schedule(*value, schedule.start_width_);
    if (!steps) return steps.error();
    schedule.steps_ = std::move(*steps);
    return std::optional<ZoomSchedule>(std::move(schedule));
}

void ZoomSchedule::apply(core::Bus& bus, u64 frame) const {
    // The last step at or before the frame; the steps are sorted by frame.
    const auto after = std::upper_bound(steps_.begin(), steps_.end(), frame,
                                        [](u64 f, const ZoomStep& step) { return f < step.frame; });
    // Frames before the first step use level 0.
    const u32 level = after == steps_.begin() ? 0 : std::prev(after)->level;
    const ViewMargins margins = zoom_margins(level, start_width_);
    const ppu::Margins wanted{margins.extra_x, margins.extra_y};
    // Margins change only when they differ from the current ones, except at frame 0, where they
    // are always set and printed.
    if (frame != 0 && bus.margins() == wanted) return;
    bus.set_margins(wanted);
    // E.g. margins 15 and 10 report a 270 by 180 render.
    fmt::print(stderr,
               "QORV_REPLAY_VIEW frame={} zoom_level={} extra_x={} extra_y={} render_width={} "
               "render_height={}\n",
               frame, level, margins.extra_x, margins.extra_y,
               core::kScreenWidth + 2 * margins.extra_x, core::kScreenHeight + 2 * margins.extra_y);
}

// --- Battle-map capture --------------------------------------------------------

std::optional<BgCapture> BgCapture::from_env(const ppu::Margins& margins) {
    auto prefix = text_switch("QORV_CAPTURE_BG_PREFIX");
    if (!prefix) return std::nullopt;
    BgCapture capture;
    capture.prefix_ = std::move(*prefix);
    // Frames before QORV_CAPTURE_BG_FROM are ignored; without the switch, capture starts at frame
    // 0.
    capture.first_frame_ = frame_switch("QORV_CAPTURE_BG_FROM").value_or(0);
    // The width is fixed here; sample cuts rows of this width from the widened frame.
    capture.width_ = margins.width();
    return capture;
}

void BgCapture::sample(const core::Bus& bus) {
    if (bus.frame_count < first_frame_) return;
    std::optional<u32> layer;
    // Layer 0 wins when both layers are stage layers; frames with neither are skipped.
    if (game::is_stage_layer(bus, 0)) {
        layer = 0;
    } else if (game::is_stage_layer(bus, 2)) {
        layer = 2;
    }
    if (!layer) return;
    const u16 hofs = bus.io_regs().bg_hofs(*layer) & core::kBgScrollMask;
    const u16 vofs = bus.io_regs().bg_vofs(*layer) & core::kBgScrollMask;
    // The first sampled frame fills all four edges. After that, an edge is replaced only when the
    // new offset is further out.
    const auto take = [&](Edge edge, bool further) {
        if (edges_[edge] && !further) return;
        // Copies the first width_ * kCaptureHeight pixels, i.e. the top rows of the widened frame.
        const auto pixels = std::span<const u16>(bus.wide_frame).first(width_ * kCaptureHeight);
        edges_[edge] = EdgeCapture{{pixels.begin(), pixels.end()}, bus.frame_count, hofs, vofs};
    };
    // Strict comparisons: the first frame that shows an extreme keeps it.
    take(kLeft, edges_[kLeft] && hofs < edges_[kLeft]->hofs);
    take(kRight, edges_[kRight] && hofs > edges_[kRight]->hofs);
    take(kTop, edges_[kTop] && vofs < edges_[kTop]->vofs);
    take(kBottom, edges_[kBottom] && vofs > edges_[kBottom]->vofs);
}

Status BgCapture::write_files() const {
    for (std::size_t edge = 0; edge < edges_.size(); ++edge) {
        const std::string_view name = kEdgeNames[edge];
        const std::optional<EdgeCapture>& capture = edges_[edge];
        // An edge never seen is reported and skipped; it does not fail the write.
        if (!capture) {
            fmt::print("QORV_CAPTURE edge={} status=NO_MEDIDO terrain_signature_not_seen\n", name);
            continue;
        }
        const std::string path = fmt::format("{}-{}.ppm", prefix_, name);
        Status written =
            write_file_atomic(path, encode_ppm(capture->pixels, width_, kCaptureHeight));
        // A failed write stops here, so later edges are neither written nor reported.
        if (!written) return written;
        fmt::print("QORV_CAPTURE edge={} frame={} hofs={} vofs={} path={} status=MEDIDO\n", name,
                   capture->frame, capture->hofs, capture->vofs, path);
    }
    return {};
}

// --- Sprite report ------------------------------------------------------------------

Result<std::optional<CharacterReport>> CharacterReport::open_from_env() {
    auto path = text_switch("QORV_CHARACTER_CSV");
    if (!path) return std::optional<CharacterReport>();
    CharacterReport report;
    report.path_ = std::move(*path);
    report.text_ = kReportHeader;
    // A header that cannot be written fails the open, before any frame runs.
    if (Status written = report.write(); !written) return written.error();
    return std::optional<CharacterReport>(std::move(report));
}

void CharacterReport::before_frame(core::Bus& bus, u64 frame) {
    ppu::PictureSwitches picture = bus.picture_switches();
    // The picture switch is on only for frames inside the window and is cleared again outside it.
    picture.report_window = kReportWindowFirst <= frame && frame <= kReportWindowLast;
    bus.set_picture_switches(picture);
}

Status CharacterReport::after_frame(const core::Bus& bus) {
    const u64 frame = bus.frame_count;
    if (frame < kReportWindowFirst + 1 || frame > kReportWindowLast + 1) return {};
    // Each row is appended in memory, and the whole text is then written out again.
    text_ += game::frame_report(bus);
    text_ += '\n';
    return write();
}

Status CharacterReport::write() const {
    // The whole report is rewritten so that the file never ends in half a
    // row; its errors are the system's text alone.
    Status written = write_text_atomic(path_, text_);
    if (!written) return Error{error_to_string(written.error(), path_)};
    return {};
}

// --- Digests and probe -----------------------------------------------------------------

bool patch_verify_from_env() {
    // Only the exact value "1" (per env::is_one) turns on the per-frame digests.
    return env::is_one("QORV_PATCH_VERIFY_FRAMES");
}

void print_patch_digests(const core::Bus& bus) {
    // Hashes the bus's frame picture as little-endian bytes, next to the raw OAM bytes.
    fmt::print("QORV_EQ frame={} framebuffer={} oam={}\n", bus.frame_count,
               sha256_hex(digest_bytes(bus.frame)), sha256_hex(bus.oam));
}

void print_producer_probe(const translator::BlockTable& table) {
    // True when the block table holds an entry for that guest address.
    const auto has = [&](u32 key) { return static_cast<bool>(table.lookup(key)); };
    fmt::print("QORV_REPLAY_NATIVE_PRODUCERS first={} second={} battle={} other={}\n",
               has(game::kProducerFirst), has(game::kProducerSecond), has(game::kProducerBattle),
               has(game::kProducerOther));
}

}  // namespace zolvak::app::runc
