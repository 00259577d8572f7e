#pragma once
// The runc command's parts: the headless run on a translated library and the
// test harnesses that environment switches select around its frame loop.
//
// Contract: everything here runs on the main (emulation) thread, between
// frames, with the machine that `cmd_runc` owns for the whole run. Harness
// switches are read once when the run starts; each harness object holds what
// it read. Result lines go to standard output and diagnostic lines to
// standard error, each stated beside the function that prints it. Files are
// written through a temporary name and rename. Errors are texts that end
// the run.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/io_regs.hpp"
#include "ppu/frame.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::translator {
class BlockTable;
}

namespace zolvak::session {
class AutosaveManager;
}

namespace zolvak::app::runc {

// --- Zoom schedule (QORV_ZOOM_LEVEL) -----------------------------------------

struct ZoomStep {
    u64 frame = 0;
    u32 level = 0;

    friend bool operator==(const ZoomStep&, const ZoomStep&) = default;
};

// Highest zoom level for a start width W0: floor(ln(1536 / W0) / (ln 2 / 6))
// in 32-bit floats, limited to 0..6 (6 at the native width of 240).
u32 max_zoom_level(float start_width);

// Items separated by ",", each trimmed, "frame:level" or "level" (frame 0);
// sorted by frame, items of one frame in their order. Errors:
// "QORV_ZOOM_LEVEL: invalid frame", "QORV_ZOOM_LEVEL: invalid level",
// "QORV_ZOOM_LEVEL: level {} exceeds {}".
Result<std::vector<ZoomStep>> parse_zoom_schedule(std::string_view value, float start_width);

struct ViewMargins {
    u64 extra_x = 0;
    u64 extra_y = 0;

    friend bool operator==(const ViewMargins&, const ViewMargins&) = default;
};
// The widening margins of a zoom level: the start width and the native
// height scaled by 2^(level / 6), half the growth on each side, rounded up.
ViewMargins zoom_margins(u32 level, float start_width);

class ZoomSchedule {
public:
    // Reads QORV_ZOOM_LEVEL against the width of the `start` margins: none
    // when unset; the parse errors above, or "QORV_ZOOM_LEVEL: value is not
    // valid Unicode".
    static Result<std::optional<ZoomSchedule>> from_env(const ppu::Margins& start);

    // Before the frame that starts at `frame`: gives `bus` the margins of
    // the level in force and prints "QORV_REPLAY_VIEW ..." on standard error
    // at frame 0 and whenever the margins change.
    void apply(core::Bus& bus, u64 frame) const;

    const std::vector<ZoomStep>& steps() const { return steps_; }

private:
    std::vector<ZoomStep> steps_;
    float start_width_ = 240.0f;
};

// --- Picture harnesses --------------------------------------------------------

// The battle-map layer at its extreme scroll positions
// (QORV_CAPTURE_BG_PREFIX, QORV_CAPTURE_BG_FROM).
class BgCapture {
public:
    // The captures are `margins.width()` columns wide.
    static std::optional<BgCapture> from_env(const ppu::Margins& margins);

    // After each frame from the first frame on.
    void sample(const core::Bus& bus);
    // At the end of the run: one PPM per filled edge, and one
    // "QORV_CAPTURE edge=..." line per edge on standard output.
    Status write_files() const;

private:
    struct EdgeCapture {
        std::vector<u16> pixels;
        u64 frame = 0;
        u16 hofs = 0;
        u16 vofs = 0;
    };
    std::string prefix_;
    u64 first_frame_ = 0;
    u64 width_ = 0;
    std::array<std::optional<EdgeCapture>, 4> edges_;  // left, right, top, bottom
};

// The per-frame sprite report over the fixed window of frames
// (QORV_CHARACTER_CSV).
class CharacterReport {
public:
    // Creates the file with its header line; none when the switch is unset.
    static Result<std::optional<CharacterReport>> open_from_env();

    // Before the frame: opens the picture unit's report window of `bus`
    // for frames 11,339 to 12,539.
    static void before_frame(core::Bus& bus, u64 frame);
    // After the frame: appends the frame's row within frames 11,340-12,540.
    Status after_frame(const core::Bus& bus);

private:
    Status write() const;

    std::string path_;
    std::string text_;
};

// QORV_PATCH_VERIFY_FRAMES "1": the "QORV_EQ ..." line after each frame.
bool patch_verify_from_env();
void print_patch_digests(const core::Bus& bus);

// "QORV_REPLAY_NATIVE_PRODUCERS ..." on standard output: whether the table
// holds the game's sprite producer routines.
void print_producer_probe(const translator::BlockTable& table);

// --- Movement dump and benchmark ------------------------------------------------

// (hofs, vofs) of BG layers [first, end), 9 bits each.
std::vector<std::pair<u16, u16>> collect_bg_scrolls(const core::IoRegs& io, u32 first, u32 end);
// Map entries with a non-zero tile number in the 2 KB screen blocks
// [first, end) from the game's map block (`game::kMapBlock`).
std::vector<u64> count_map_entries(std::span<const u8> vram, u32 first, u32 end);
// Non-zero pixels per whole chunk of `chunk` pixels (a partial tail is
// ignored); `chunk` is not 0.
std::vector<u64> count_nonzero_per_chunk(std::span<const u16> pixels, std::size_t chunk);
// `lead`, the halfwords low byte first, then `tail`.
std::vector<u8> concat_dump_bytes(std::optional<std::span<const u8>> lead,
                                  std::span<const u16> halfwords,
                                  std::optional<std::span<const u8>> tail);

// After each frame: the "QORV_MOVEMENT ..." line and, at the chosen frames,
// raw memory dumps and the widened picture. Errors: the system's text.
Status movement_dump(const core::Machine& machine);

// Times a stretch of frames from QORV_BENCH_FROM on.
class Benchmark {
public:
    // Reads QORV_BENCH_FROM; when set, keeps the sprite patch switch aside
    // and turns it off until the benchmark starts.
    static std::optional<Benchmark> from_env(core::Bus& bus);

    // Before the frame: starts once the frame is reached, printing
    // "QORV_BENCH_SCENE ..." on standard output.
    void before_frame(core::Bus& bus, u64 frame);
    // At the end of the run: "QORV_BENCH ..." on standard output once started.
    void print_result(const core::Bus& bus) const;

private:
    u64 from_ = 0;
    bool sprite_requested_ = false;
    std::optional<std::chrono::steady_clock::time_point> start_;
    u64 first_ = 0;
};

// --- Sound-driver shadows ---------------------------------------------------------

// One statistics line on standard error for each shadow the bus holds, in
// the order MP2K, GAX, in-house driver: counters, the trust check's last
// verdict and gain, and " PAUSED: {reason}" after a tab while a pause
// reason is waiting.

// --- Save-state, save-slot and battle-result harnesses ----------------------

class StateHarnesses {
public:
    // Reads the harness switches and opens the save-slot managers they ask
    // for (the route probe's under "target/Saves", the slot test's in
    // QORV_STATE_SLOTS_DIR).
    static Result<StateHarnesses> from_env(const core::Bus& bus);

    StateHarnesses();
    ~StateHarnesses();
    StateHarnesses(StateHarnesses&&) noexcept;
    StateHarnesses& operator=(StateHarnesses&&) noexcept;

    // Before each frame, in this order: the route probe's watch of the
    // game's save screens, the slot test's save and restore, the manual load
    // through the game's file screen, the state save-and-reload, the forced
    // battle result and the result screen's follow-up, each at its switch's
    // frame. An error ends the run.
    Status before_frame(core::Machine& machine);

private:
    std::optional<u64> debug_win_frame_;
    std::optional<u64> roundtrip_frame_;
    bool roundtrip_done_ = false;
    std::optional<u64> manual_load_frame_;
    u64 manual_load_slot_ = 0;
    std::unique_ptr<session::AutosaveManager> route_probe_;
    std::optional<u64> slot_save_frame_;
    std::optional<u64> slot_load_frame_;
    std::unique_ptr<session::AutosaveManager> slot_test_;
};

}  // namespace zolvak::app::runc
