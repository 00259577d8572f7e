// The widened frame's margin rows: lines above and below the visible picture
// drawn at the start of line 160, sequentially or on the zoom worker pool,
// on the frames that the game's picture rules say show them.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/trace.hpp"
#include "ppu/bus_view.hpp"
#include "ppu/picture_hooks.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"
#include "ppu/switches.hpp"
#include "ppu/zoom_pool.hpp"

namespace zolvak::ppu {

namespace {

constexpr u64 kParallelMinRows = 64;
constexpr u16 kWhite = 0x7FFF;

s32 margin_line(u64 k, u64 wide_y) {
    return k < wide_y ? static_cast<s32>(k) - static_cast<s32>(wide_y)
                      : static_cast<s32>(k - wide_y) + 160;
}

// BG and OBJ layers of one margin row; the display mode is not consulted.
void render_margin_layers(const core::Bus& bus, u16 disp, s32 line, u64 width, LineLayers& layers) {
    const u64 margin = bus.margins().x;
    // The text renderers write every column of their line, so only the
    // buffers of BGs that are off need clearing.
    layers.reset_objects();
    for (u32 n = 0; n < 4; ++n) {
        if (!bg_enabled(disp, n)) {
            std::fill_n(layers.bg[n].begin(), width, kTransparent);
            continue;
        }
        if (n < 2) {
            render_bg_line(bus, n, line, layers.bg[n], margin, width, std::nullopt);
        } else {
            render_bg23_line(bus, n, line, layers.bg[n]);
        }
        layers.present[n] = 1;
    }
    if (disp & kDispObjOn) render_obj_layers(bus, disp, line, layers, margin, width);
}

// One margin row k (frame order) composed into `row`, and its interface-layer
// row into `ui_row` when that is not empty.
void render_margin_row(const core::Bus& bus, u16 disp, u64 wide_y, u64 width, u64 k,
                       LineLayers& layers, std::span<u16> row, std::span<u16> ui_row) {
    const s32 line = margin_line(k, wide_y);
    render_margin_layers(bus, disp, line, width, layers);
    compose_line(bus, disp, line, layers, row, width, nullptr);
    if (!ui_row.empty()) compose_ui_line(bus, disp, line, layers, ui_row, width);
}

// Rows k = first, first + step, ... of the margin rows (above and below), each into
// row k of the scratch regions. Neighbouring rows go to different jobs, so
// every job gets rows of both margins and the jobs cost about the same.
struct RowsJob {
    const core::Bus* bus;
    u16 disp;
    u64 wide_y;
    u64 width;
    u64 first;
    u64 step;
    std::span<u16> rows;
    std::span<u16> ui_rows;
};

void run_rows_job(void* arg) {
    const RowsJob& j = *static_cast<const RowsJob*>(arg);
    static thread_local LineLayers layers;
    for (u64 k = j.first; k < 2 * j.wide_y; k += j.step) {
        const auto row = j.rows.subspan(k * j.width, j.width);
        const auto ui_row =
            j.ui_rows.empty() ? std::span<u16>() : j.ui_rows.subspan(k * j.width, j.width);
        render_margin_row(*j.bus, j.disp, j.wide_y, j.width, k, layers, row, ui_row);
    }
}

// Jobs per thread that takes part (the pool's and the caller): a few each,
// so that a thread that the machine slows down does not hold up the pass.
constexpr u64 kJobsPerThread = 2;
constexpr std::size_t kMaxJobs = (kMaxZoomThreads + 1) * kJobsPerThread;

void render_parallel(core::Bus& bus, u16 disp, u64 wide_y, u64 width, bool ui_rows) {
    std::vector<u16> scratch = std::move(bus.ppu_scratch);
    const u64 region = 2 * wide_y * width;  // the frame rows, then the interface rows
    scratch.resize(ui_rows ? 2 * region : region);
    const std::span<u16> frame_rows(scratch.data(), region);
    const std::span<u16> iface_rows =
        ui_rows ? std::span<u16>(scratch.data() + region, region) : std::span<u16>();

    ZoomPool* pool = zoom_pool();
    const u64 threads = pool ? pool->size() + 1 : 1;
    const u64 count = std::min<u64>({threads * kJobsPerThread, 2 * wide_y, kMaxJobs});
    std::array<RowsJob, kMaxJobs> jobs{};
    std::array<ZoomJob, kMaxJobs> work{};
    for (u64 i = 0; i < count; ++i) {
        jobs[i] = RowsJob{&bus, disp, wide_y, width, i, count, frame_rows, iface_rows};
        work[i] = ZoomJob{&run_rows_job, &jobs[i]};
    }
    if (pool) {
        pool->run_all(std::span<const ZoomJob>(work.data(), count));
    } else {
        for (u64 i = 0; i < count; ++i) run_rows_job(&jobs[i]);
    }

    // Top margin rows go above the picture, bottom ones below it.
    const auto to_frame = [&](u64 k) { return k < wide_y ? k : k + 160; };
    for (u64 k = 0; k < 2 * wide_y; ++k) {
        const auto source = static_cast<std::ptrdiff_t>(k * width);
        const auto dest = static_cast<std::ptrdiff_t>(to_frame(k) * width);
        std::copy_n(frame_rows.begin() + source, width, bus.wide_frame.begin() + dest);
        if (ui_rows) {
            std::copy_n(iface_rows.begin() + source, width,
                        bus.line.second_pass.row.begin() + dest);
        }
    }
    bus.ppu_scratch = std::move(scratch);
}

}  // namespace

void render_rows_chunk(const core::Bus& bus, u16 disp, u64 wide_y, u64 width, u64 parity,
                       u64 first_pair, std::span<u16> rows, std::span<u16> ui_rows) {
    ZOLVAK_ASSERT(width != 0 && width <= kLineMax, "margin row width out of range");
    static thread_local LineLayers layers;
    for (u64 i = 0; (i + 1) * width <= rows.size(); ++i) {
        const u64 k = parity + 2 * (first_pair + i);
        const bool ui = (i + 1) * width <= ui_rows.size();
        render_margin_row(bus, disp, wide_y, width, k, layers, rows.subspan(i * width, width),
                          ui ? ui_rows.subspan(i * width, width) : std::span<u16>());
    }
}

bool stage_shown(const core::Bus& bus) {
    const PictureHooks* game = bus.game_hooks.picture;
    return game && game->margin_rows(bus);
}

void render_margin_rows(core::Bus& bus) {
    if (!stage_shown(bus)) return;
    const u64 wide_y = bus.margins().y;
    const u64 width = wide_width(bus);
    ZOLVAK_ASSERT(width <= kLineMax, "widened line wider than 1536 pixels");
    const u64 total = (160 + 2 * wide_y) * width;
    ZOLVAK_ASSERT(total <= bus.wide_frame.size(), "widened frame too small for the margins");
    LineState& st = bus.line;
    const bool ui_rows = st.second_pass.region.kind == kRegionStatusBox;

    // Move the 160 visible rows down below the top margin.
    st.forget_filled_rows();
    std::memmove(bus.wide_frame.data() + wide_y * width, bus.wide_frame.data(),
                 160 * width * sizeof(u16));
    if (ui_rows) {
        ZOLVAK_ASSERT(total <= st.second_pass.row.size(),
                      "interface rows too small for the margins");
        std::memmove(st.second_pass.row.data() + wide_y * width, st.second_pass.row.data(),
                     160 * width * sizeof(u16));
    }
    st.rows_shifted = 1;
    st.ui_pass_active = 1;

    const u16 disp = dispcnt(bus);
    if (disp & kDispForcedBlank) {
        std::fill_n(bus.wide_frame.begin(), total, kWhite);
        st.rows_shifted = 0;
        st.ui_pass_active = 0;
        return;
    }

    const bool parallel =
        bus.picture_switches().parallel_margins && multi_core() && wide_y >= kParallelMinRows &&
        !core::trace::oam_log_active(bus.frame_count) && !bus.picture_switches().report_window;
    if (parallel) {
        render_parallel(bus, disp, wide_y, width, ui_rows);
    } else {
        LineLayers layers;
        auto one = [&](s32 line) {
            render_margin_layers(bus, disp, line, width, layers);
            store_line(bus, disp, line, layers);
        };
        for (s32 line = -static_cast<s32>(wide_y); line < 0; ++line) one(line);
        for (s32 line = 160; line < 160 + static_cast<s32>(wide_y); ++line) one(line);
    }
    st.rows_shifted = 0;
    st.ui_pass_active = 0;
}
}  // namespace zolvak::ppu
