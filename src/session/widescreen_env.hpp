#pragma once
// Start-up helpers shared by the play session and the headless commands:
// the widening words, the switches that choose a machine's margins and
// picture switches (`Bus::margins`, `Bus::picture_switches`), and reading a
// BIOS image.
//
// Main thread only, before frames run: a command reads the switches with
// `widescreen_from_env` and hands them to its machine with
// `apply_widescreen`.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <string>

#include "common/result.hpp"
#include "common/types.hpp"
#include "ppu/frame.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::session {

// Columns added on each side for a widening word, as the play session reads
// it: "16:9" 22, "20:9" 58, "21:9" 66, "32:9" 164, "16:10" 8, "auto" 22,
// decimal digits (one optional leading "+") their value, anything else 0.
// Surrounding white space is ignored; words are case-sensitive. No upper
// limit here (callers clamp to `ppu::kMaxWideX`).
u64 parse_widescreen(std::string_view text);

// The same for the headless commands, which know no "auto" (it gives 0).
u64 parse_widescreen_headless(std::string_view text);

// The picture a headless command asks for.
struct WidescreenChoice {
    ppu::Margins margins{};
    ppu::PictureSwitches switches{};
};

// Margin rows on the worker pool unless QORV_PARALLEL_ZOOM is exactly "0";
// columns from QORV_WIDESCREEN by the headless words, at most 648 (an unset
// variable gives 0); no rows. Read anew at every call.
WidescreenChoice widescreen_from_env();

// Gives `bus` the chosen margins and switches, before its first frame.
void apply_widescreen(core::Bus& bus, const WidescreenChoice& choice);

// The whole file, which must be exactly `core::kBiosSize` bytes; the size is
// checked before anything is read. Errors: "{path}: {system error}",
// "{path}: not a regular file", "{path}: expected a 16384-byte BIOS image,
// got {n} bytes".
Result<std::vector<u8>> read_bios_image(const std::string& path);

}  // namespace zolvak::session
