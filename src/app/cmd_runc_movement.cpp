// runc's movement dump and benchmark. The dump records, frame by frame, what
// the battle map's tile maps, scroll registers and widened picture hold while
// units move, with full memory and picture dumps at chosen frames, so that the
// widened map and the movement patch can be compared offline. The benchmark
// times a stretch of frames on the translated library and names the scene it
// started from by a digest of guest memory.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/cmd_runc.hpp"
#include "app/dump.hpp"
#include "app/headless.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/ppm.hpp"
#include "common/text.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"
#include "core/machine.hpp"
#include "core/trace.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "session/switches.hpp"

namespace zolvak::app::runc {
namespace {

// The battle map's two screen blocks start at the game's map block in VRAM.
constexpr u32 kScreenBlockSize = 0x800;
constexpr u16 kTileNumberMask = 0x03FF;

// Default first frame the dump considers; QORV_MOVEMENT_FROM replaces it, and earlier frames print
// nothing, not even the QORV_MOVEMENT line.
constexpr u64 kDefaultMovementFrom = 11'340;
// Frames that get the full memory and picture dumps when QORV_MOVEMENT_DUMP_FRAMES is unset; the
// text goes through frame_list on each call, like a switch value would.
constexpr std::string_view kDefaultDumpFrames =
    "11340,11341,11342,11343,11344,11345,11346,11347,12042,12540";

// Frames of a comma list: items trimmed, those that are not strict decimals
// skipped.
std::vector<u64> frame_list(std::string_view text) {
    // Duplicates and order are kept, so "12, x ,12" gives [12, 12].
    std::vector<u64> frames;
    for (;;) {
        // With no comma left, substr(0, npos) takes the whole remaining text as the last item.
        const std::size_t comma = text.find(',');
        if (auto frame = env::parse_decimal_u64(trim_unicode_space(text.substr(0, comma)))) {
            frames.push_back(*frame);
        }
        if (comma == std::string_view::npos) return frames;
        // Dropping the item and its comma means a trailing comma leaves an empty last item, which
        // is parsed like any other.
        text.remove_prefix(comma + 1);
    }
}

// "None" or "Some(...)" around a value's text.
template <class T, class Show>
std::string optional_text(const std::optional<T>& value, Show show) {
    // Used for the stage origins and source bases, which the game state may not have yet.
    return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

// Takes signed values so negative tracker offsets print with their sign, e.g. "(-3, 4)".
std::string pair_text(s64 a, s64 b) {
    return fmt::format("({}, {})", a, b);
}

// "[a, b]" from two texts.
std::string list_of_two(const std::string& a, const std::string& b) {
    return fmt::format("[{}, {}]", a, b);
}

// Adds the failing path to the error text, so each dump failure names its file.
Status write_dump(const std::string& path, std::span<const u8> bytes) {
    Status written = write_file_atomic(path, bytes);
    if (!written) return Error{error_to_string(written.error(), path)};
    return {};
}

}  // namespace

// One pair per background layer from first to end - 1, each offset masked with kBgScrollMask;
// first >= end gives an empty list.
std::vector<std::pair<u16, u16>> collect_bg_scrolls(const core::IoRegs& io, u32 first, u32 end) {
    std::vector<std::pair<u16, u16>> scrolls;
    for (u32 n = first; n < end; ++n) {
        scrolls.emplace_back(io.bg_hofs(n) & core::kBgScrollMask,
                             io.bg_vofs(n) & core::kBgScrollMask);
    }
    return scrolls;
}

// For each screen block index, counts the map entries whose tile number is not zero. Block 1
// starts kScreenBlockSize bytes past game::kMapBlock.
std::vector<u64> count_map_entries(std::span<const u8> vram, u32 first, u32 end) {
    std::vector<u64> counts;
    for (u32 block = first; block < end; ++block) {
        const u32 base = game::kMapBlock + kScreenBlockSize * block;
        u64 count = 0;
        // Map entries are little-endian halfwords, so one block of 0x800 bytes holds 1024 entries.
        for (u32 offset = 0; offset < kScreenBlockSize; offset += 2) {
            if ((core::load_le16(vram, base + offset) & kTileNumberMask) != 0) ++count;
        }
        counts.push_back(count);
    }
    return counts;
}

// One count of nonzero pixels per whole chunk; a partial chunk at the end is dropped. With ten
// pixels and chunk 4, there are two counts and the last two pixels are not looked at. With chunk
// set to the picture width, this gives one count per row.
std::vector<u64> count_nonzero_per_chunk(std::span<const u16> pixels, std::size_t chunk) {
    std::vector<u64> counts;
    for (std::size_t at = 0; at + chunk <= pixels.size(); at += chunk) {
        const auto row = pixels.subspan(at, chunk);
        counts.push_back(
            static_cast<u64>(std::count_if(row.begin(), row.end(), [](u16 p) { return p != 0; })));
    }
    return counts;
}

// Lays out the optional lead bytes, then each halfword low byte first (0x1234 becomes 34 12), then
// the optional tail.
std::vector<u8> concat_dump_bytes(std::optional<std::span<const u8>> lead,
                                  std::span<const u16> halfwords,
                                  std::optional<std::span<const u8>> tail) {
    std::vector<u8> bytes;
    // Reserves the exact final size, so the loop below never reallocates.
    bytes.reserve((lead ? lead->size() : 0) + 2 * halfwords.size() + (tail ? tail->size() : 0));
    if (lead) bytes.insert(bytes.end(), lead->begin(), lead->end());
    for (const u16 value : halfwords) {
        bytes.push_back(static_cast<u8>(value));
        bytes.push_back(static_cast<u8>(value >> 8));
    }
    if (tail) bytes.insert(bytes.end(), tail->begin(), tail->end());
    return bytes;
}

Status movement_dump(const core::Machine& machine) {
    const core::Bus& bus = machine.bus;
    const u64 frame = bus.frame_count;
    // With the stage dump on, only the frames it lists pass. Otherwise every frame passes, but
    // only while the OAM log is enabled.
    if (session::stage_dump_enabled()) {
        const std::vector<u64>& chosen = session::movement_dump_frames();
        if (std::find(chosen.begin(), chosen.end(), frame) == chosen.end()) return {};
    } else if (!core::trace::oam_log()) {
        return {};
    }
    // Without a prefix nothing is printed at all, so the prefix switch turns the whole dump on.
    const auto prefix = text_switch("QORV_MOVEMENT_DUMP_PREFIX");
    if (!prefix) return {};
    if (frame < frame_switch("QORV_MOVEMENT_FROM").value_or(kDefaultMovementFrom)) return {};

    // The widened picture has its own width and height; every row count and hash below uses this
    // width, not the native screen's.
    const ppu::Frame wide = bus.wide_picture();
    const u64 width = wide.width;
    const auto picture = wide.pixels;
    const std::vector<u64> rows = count_nonzero_per_chunk(picture, width);
    u64 lower_rows = 0;
    // Rows from kScreenHeight downward lie below the native screen height, so this sums the
    // nonzero pixels that only the widened picture has.
    for (std::size_t row = core::kScreenHeight; row < rows.size(); ++row) lower_rows += rows[row];

    // Only layers 0 and 1 are read, so index 0 and index 1 are the only ones the print below may
    // use.
    const auto scrolls = collect_bg_scrolls(bus.io_regs(), 0, 2);
    const auto tiles = count_map_entries(bus.vram, 0, 2);
    const auto& trackers = game::qorv_state(bus).movement.trackers;
    // A tracker counts as present only when its valid field is nonzero; it then shows its column
    // and row offsets.
    const auto tracker_origin = [](const auto& tracker) {
        return tracker.valid != 0
                   ? fmt::format("Some({})", pair_text(tracker.col_offset, tracker.row_offset))
                   : std::string("None");
    };
    const auto origin = [](const ppu::TileOrigin& at) { return pair_text(at.x, at.y); };
    const auto base = [](u32 address) { return fmt::format("{}", address); };
    // One line per passing frame. The picture hash covers the widened pixels as little-endian
    // bytes, the same layout the other digests use.
    fmt::print(
        "QORV_MOVEMENT frame={} dispcnt={:04x} bgcnt={:04x},{:04x} scroll={} extra_x={} "
        "extra_y={} map_nonzero_tiles=[{}, {}] framebuffer_sha256={} lower_rows_nonzero={} "
        "host_origins={} host_valid=[{}, {}] stage_origins={} stage_bases={} stage_valid=[{}, {}] "
        "status=RAW_NOT_LOGICAL_CELLS\n",
        frame, bus.io_regs().dispcnt(), bus.io_regs().bgcnt(0), bus.io_regs().bgcnt(1),
        list_of_two(pair_text(scrolls[0].first, scrolls[0].second),
                    pair_text(scrolls[1].first, scrolls[1].second)),
        wide.margins.x, wide.margins.y, tiles[0], tiles[1],
        sha256_hex(concat_dump_bytes(std::nullopt, picture, std::nullopt)), lower_rows,
        list_of_two(tracker_origin(trackers[0]), tracker_origin(trackers[1])),
        trackers[0].valid != 0, trackers[1].valid != 0,
        list_of_two(optional_text(game::qorv_state(bus).stage.origin_a, origin),
                    optional_text(game::qorv_state(bus).stage.origin_b, origin)),
        list_of_two(optional_text(game::qorv_state(bus).stage.source_a, base),
                    optional_text(game::qorv_state(bus).stage.source_b, base)),
        game::qorv_state(bus).stage.captured_a, game::qorv_state(bus).stage.captured_b);

    const auto dump_frames = text_switch("QORV_MOVEMENT_DUMP_FRAMES");
    const std::vector<u64> full = frame_list(dump_frames ? *dump_frames : kDefaultDumpFrames);
    // Frames not in the full-dump list stop here, after their summary line.
    if (std::find(full.begin(), full.end(), frame) == full.end()) return {};
    // Six regions, each written to "{prefix}-{frame}-{name}.bin".
    const std::pair<std::string_view, std::span<const u8>> regions[] = {
        {"ewram", bus.ewram}, {"iwram", bus.iwram}, {"vram", bus.vram},
        {"io", bus.io},       {"oam", bus.oam},     {"palette", bus.palette},
    };
    for (const auto& [name, bytes] : regions) {
        // The first failed write returns its error; files already written for this frame stay on
        // disk.
        if (Status s = write_dump(fmt::format("{}-{}-{}.bin", *prefix, frame, name), bytes); !s) {
            return s;
        }
    }
    const std::string ppm = fmt::format("{}-{}.ppm", *prefix, frame);
    // The PPM uses the widened frame's width and height, matching the hash printed above.
    if (Status s = write_dump(ppm, encode_ppm(picture, width, wide.height)); !s) return s;
    // The per-row counts are printed only at full-dump frames, because the list is long.
    fmt::print("QORV_MOVEMENT_ROWS frame={} nonzero=[{}]\n", frame, fmt::join(rows, ", "));
    return {};
}

// --- Benchmark ---------------------------------------------------------------------

std::optional<Benchmark> Benchmark::from_env(core::Bus& bus) {
    // Without QORV_BENCH_FROM there is no benchmark, and the sprite patch setting is left as it
    // was.
    const auto from = frame_switch("QORV_BENCH_FROM");
    if (!from) return std::nullopt;
    Benchmark bench;
    bench.from_ = *from;
    // The frames before the start run without the host sprite patch, so the
    // timed stretch alone pays for it.
    bench.sprite_requested_ = game::qorv_state(bus).sprite_patch.spr_on;
    game::qorv_state(bus).sprite_patch.spr_on = false;
    return bench;
}

// Acts once: after start_ is set, every later call returns at once. It first fires at the first
// frame at or after from_, so a state that is already past from_ starts the timing at once.
void Benchmark::before_frame(core::Bus& bus, u64 frame) {
    if (start_ || frame < from_) return;
    // The scene digest covers EWRAM, IWRAM, I/O and OAM, joined in that order; VRAM and palette
    // are not part of it.
    const std::vector<u8> guest = [&] {
        std::vector<u8> bytes;
        for (const std::span<const u8> part :
             {std::span<const u8>(bus.ewram), std::span<const u8>(bus.iwram),
              std::span<const u8>(bus.io), std::span<const u8>(bus.oam)}) {
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }();
    fmt::print("QORV_BENCH_SCENE frame={} guest_sha256={} sprite_requested={}\n", frame,
               sha256_hex(guest), sprite_requested_);
    // Puts back the sprite patch setting that from_env turned off, just before the clock starts.
    game::qorv_state(bus).sprite_patch.spr_on = sprite_requested_;
    start_ = std::chrono::steady_clock::now();
    // The start time and the first frame are recorded together, so the frame count and the elapsed
    // time cover the same stretch.
    first_ = frame;
}

// Prints nothing when the start frame was never reached.
void Benchmark::print_result(const core::Bus& bus) const {
    if (!start_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count();
    // A state load can set the counter back below the first frame; the
    // count then stays at 0 instead of wrapping around.
    const u64 frames = bus.frame_count > first_ ? bus.frame_count - first_ : 0;
    // E.g. 2.5 seconds over 500 frames gives 5.0 ms per frame.
    const double ms_per_frame = seconds * 1000.0 / static_cast<double>(frames);
    // The width comes from the bus's current margins, so it shows the widening in effect at the
    // end.
    fmt::print(
        "QORV_BENCH first={} last={} frames={} seconds={:.6f} ms_per_frame={:.6f} width={}\n",
        first_, bus.frame_count, frames, seconds, ms_per_frame, bus.margins().width());
}

}  // namespace zolvak::app::runc
