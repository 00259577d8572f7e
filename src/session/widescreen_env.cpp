/*
 * Maps widening words to side columns and reads the environment into a WidescreenChoice that
 * apply_widescreen hands to a Bus; the play-session and headless readings differ only in whether
 * "auto" is known.
 */
#include "session/widescreen_env.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <filesystem>
#include <system_error>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/bus.hpp"
#include "core/image_file.hpp"
#include "ppu/ppu.hpp"

namespace zolvak::session {
namespace {

struct WideWord {
    std::string_view word;
    u64 columns;
};

// Aspect words shared by the play session and the headless commands.
constexpr std::array<WideWord, 5> kAspectWords = {{
    {"16:9", 22},
    {"20:9", 58},
    {"21:9", 66},
    {"32:9", 164},
    {"16:10", 8},
}};
// Play follows the window's aspect with "auto", starting from 16:9.
constexpr u64 kAutoColumns = 22;

// Trimmed text is matched exactly against the table, then "auto", then read as a decimal number: "
// 21:9 " gives 66, "40" gives 40, and headless "auto" fails the number parse and gives 0.
u64 widescreen_columns(std::string_view text, bool knows_auto) {
    text = trim_unicode_space(text);
    for (const WideWord& entry : kAspectWords) {
        if (text == entry.word) return entry.columns;
    }
    if (knows_auto && text == "auto") return kAutoColumns;
    // Everything else ("off", "3:2", blanks, signs, typos, overflow) is no
    // widening.
    const auto number = parse_unsigned(text, 10, std::numeric_limits<u64>::max());
    return number ? *number : 0;
}

}  // namespace

u64 parse_widescreen(std::string_view text) {
    return widescreen_columns(text, true);
}

u64 parse_widescreen_headless(std::string_view text) {
    return widescreen_columns(text, false);
}

WidescreenChoice widescreen_from_env() {
    WidescreenChoice choice;
    const auto zoom = env::get("QORV_PARALLEL_ZOOM");
    // Unset, or any value other than exactly "0", keeps parallel margins on.
    choice.switches.parallel_margins = !(zoom && *zoom == "0");
    const auto word = env::get("QORV_WIDESCREEN");
    const u64 columns = word ? parse_widescreen_headless(*word) : 0;
    // Columns beyond ppu::kMaxWideX are cut to it; margin rows keep their default.
    choice.margins.x = std::min(columns, ppu::kMaxWideX);
    return choice;
}

void apply_widescreen(core::Bus& bus, const WidescreenChoice& choice) {
    bus.set_margins(choice.margins);
    bus.set_picture_switches(choice.switches);
}

Result<std::vector<u8>> read_bios_image(const std::string& path) {
    return core::read_bios_file(path);
}

}  // namespace zolvak::session
