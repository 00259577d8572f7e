/*
 * Records samples of the play session into numbered trace files. visual_trace_capture checks the
 * recording switch, then under g_recorder_mutex creates the process-wide VisualTrace once and
 * calls its capture, which decides whether this frame is sampled, picks the file number, builds
 * header and sample, and writes the file. File numbers wrap, so later samples replace older files.
 * The switch is the atomic g_flipped combined with visual_trace_enabled.
 */
#include "session/visual_trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include "common/env.hpp"
#include "common/file.hpp"
#include "core/bus.hpp"
#include "game/qorv_state.hpp"
#include "game/scene.hpp"
#include "session/game_controls.hpp"
#include "session/switches.hpp"
#include "session/text_forms.hpp"

namespace zolvak::session {
namespace {

// Room for the memory arrays, the picture and a generous header, so the
// sample is built without growing the buffer.
constexpr size_t kSampleReserve = 600'000;

// Flipped by every toggle; recording is the switch's first value xor this.
std::atomic<bool> g_flipped{false};

std::mutex g_recorder_mutex;
std::once_flag g_recorder_once;
std::unique_ptr<VisualTrace> g_recorder;

std::optional<std::pair<s32, s32>> origin_pair(const std::optional<ppu::TileOrigin>& origin) {
    if (!origin) return std::nullopt;
    return std::pair{static_cast<s32>(origin->x), static_cast<s32>(origin->y)};
}

std::optional<std::pair<s32, s32>> tracker_pair(const game::MapBlockTracker& tracker) {
    if (tracker.valid == 0) return std::nullopt;
    return std::pair{tracker.col_offset, tracker.row_offset};
}

// Lowest byte first: 0x12345678 is pushed as 78 56 34 12.
void append_le32(std::vector<u8>& out, u32 value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<u8>(value >> shift));
}

void append_bytes(std::vector<u8>& out, std::span<const u8> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Resolves the running executable through /proc/self/exe; when that link cannot be read the
// fallback is relative to the working directory.
std::filesystem::path default_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::filesystem::path("target") / "visual-trace";
    return exe.parent_path() / "visual-trace";
}

}  // namespace

// Movement origins are absent whenever a tracker's valid is zero, while stage origins are absent
// only when the origin itself is unset, apart from the captured flags listed beside them.
std::string visual_trace_header(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                                const TraceView& view, bool click) {
    const game::StageState& stage = game::qorv_state(bus).stage;
    const auto& trackers = game::qorv_state(bus).movement.trackers;
    const std::array<std::optional<u32>, 2> bases{stage.source_a, stage.source_b};
    const std::array stage_origins{origin_pair(stage.origin_a), origin_pair(stage.origin_b)};
    const std::array<bool, 2> stage_valid{stage.captured_a, stage.captured_b};
    const std::array movement_origins{tracker_pair(trackers[0]), tracker_pair(trackers[1])};
    const std::array<bool, 2> movement_valid{trackers[0].valid != 0, trackers[1].valid != 0};
    return fmt::format(
        "frame={} click={} mouse={} view={}\nscene={}\nstyle={}\n"
        "stage_bases={} stage_origins={} stage_valid={}\n"
        "movement_origins={} movement_valid={}\nhost_sprites={}\n",
        bus.frame_count, to_text(click), to_text(mouse), to_text(view), to_text(scene),
        to_text(screen_classes(bus).dialogue_style), to_text(bases), to_text(stage_origins),
        to_text(stage_valid), to_text(movement_origins), to_text(movement_valid),
        to_text(game::qorv_state(bus).sprite_patch.host_list));
}

std::vector<u8> visual_trace_sample(const core::Bus& bus, const std::string& header) {
    std::vector<u8> out;
    out.reserve(kSampleReserve);
    // Only the eight letters are written, not the array's terminating zero.
    append_bytes(out, std::span(reinterpret_cast<const u8*>(kVisualTraceMagic), 8));
    // The length lets a reader skip the text header; the memory arrays follow in this order with
    // no lengths of their own.
    append_le32(out, static_cast<u32>(header.size()));
    append_bytes(out, std::span(reinterpret_cast<const u8*>(header.data()), header.size()));
    append_bytes(out, bus.ewram);
    append_bytes(out, bus.iwram);
    append_bytes(out, bus.io);
    append_bytes(out, bus.palette);
    append_bytes(out, bus.vram);
    append_bytes(out, bus.oam);
    for (const u16 pixel : bus.frame) {
        out.push_back(static_cast<u8>(pixel));
        out.push_back(static_cast<u8>(pixel >> 8));
    }
    return out;
}

u64 visual_trace_burst_frames() {
    const auto text = env::get("QORV_VISUAL_TRACE_BURST_FRAMES");
    const auto value = text ? env::parse_decimal_u64(*text) : std::nullopt;
    if (!value) return kVisualTraceBurstDefault;
    // 50 gives 120 and 5000 gives 1200.
    return std::clamp(*value, kVisualTraceBurstDefault, kVisualTraceBurstMax);
}

void VisualTrace::capture(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                          const TraceView& view, bool click) {
    if (disabled) return;
    const u64 frame = bus.frame_count;
    u64 number = 0;
    if (click) {
        // A click restarts the burst from this frame; the third click (burst_count 2) writes
        // number 242.
        burst_end = frame + burst_frames;
        number = kVisualTracePeriodicFiles + burst_count % kVisualTraceClickFiles;
        ++burst_count;
    } else {
        // Outside a burst only multiples of six are sampled: with burst_end 1120, frame 1119 is
        // written, 1121 skipped and 1122 written.
        if (frame % kVisualTracePeriod != 0 && frame > burst_end) return;
        // Periodic numbers cycle through 0-239, so the 241st periodic sample overwrites file 00.
        number = periodic_count % kVisualTracePeriodicFiles;
        ++periodic_count;
    }
    const std::vector<u8> sample =
        visual_trace_sample(bus, visual_trace_header(bus, scene, mouse, view, click));

    std::error_code ec;
    // The folder is made before every write, so it may be removed while recording; any failure
    // disables the recorder for good.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        disabled = true;
        fmt::print(stderr, "QORV_VISUAL_TRACE disabled: {}\n", ec.message());
        return;
    }
    const Status written =
        write_file_atomic(folder / fmt::format("sample-{:02}.trace", number), sample);
    if (!written) {
        disabled = true;
        fmt::print(stderr, "QORV_VISUAL_TRACE disabled: {}\n", written.error().text);
        return;
    }
    // periodic_count is 1 only right after the first periodic sample, so the path is printed then
    // and on every click.
    if (click || periodic_count == 1) {
        fmt::print(stderr, "QORV_VISUAL_TRACE frame={} click={} path={}\n", frame, to_text(click),
                   folder.string());
    }
}

VisualTrace visual_trace_config() {
    VisualTrace trace;
    trace.folder = default_folder();
    trace.burst_frames = visual_trace_burst_frames();
    return trace;
}

bool visual_trace_recording() {
    // The inequality acts as xor: with the variable at "1", one toggle turns recording off and a
    // second turns it on again.
    return visual_trace_enabled() != g_flipped.load(std::memory_order_relaxed);
}

void visual_trace_toggle() {
    g_flipped.store(!g_flipped.load(std::memory_order_relaxed), std::memory_order_relaxed);
    fmt::print(stderr, "QORV_VISUAL_TRACE recording={} (F9 toggles; local visual-trace folder)\n",
               to_text(visual_trace_recording()));
}

void visual_trace_capture(const core::Bus& bus, const game::Scene& scene, PointerPos mouse,
                          const TraceView& view, bool click) {
    // Checked before locking, so frames take no lock while recording is off. The recorder, with
    // its folder and burst length, is built at the first recorded capture, not at start-up.
    if (!visual_trace_recording()) return;
    std::lock_guard lock(g_recorder_mutex);
    std::call_once(g_recorder_once,
                   [] { g_recorder = std::make_unique<VisualTrace>(visual_trace_config()); });
    g_recorder->capture(bus, scene, mouse, view, click);
}

}  // namespace zolvak::session
