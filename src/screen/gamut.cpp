/*
 * Chooses the primaries the colour table targets. The fixed words map straight to sRGB or Display
 * P3. For auto, each DRM connector folder is scanned, and each connected connector's EDID is
 * parsed into chromaticities. The widest panel above the wide threshold is kept, and the
 * compositor's reported output gamut then decides between plain sRGB and correcting to that panel.
 * The Wayland probe's dispatchers fill a ColorProbeState through the two event handlers here. Each
 * measuring step returns nothing on failure, and the choice then falls back instead of stopping.
 */
#include "screen/gamut.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "screen/options.hpp"

namespace zolvak::screen {
namespace {

constexpr std::array<OptionWord<Gamut>, 3> kGamutWords{{
    {"auto", Gamut::Auto},
    {"srgb", Gamut::Srgb},
    {"display-p3", Gamut::DisplayP3},
}};

constexpr std::array<u8, 8> kEdidHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Low two bits of red/green coordinates, then of blue/white, then the high
// eight bits of each coordinate in the order red x, red y, ..., white y.
constexpr std::size_t kEdidLowBitsRedGreen = 25;
constexpr std::size_t kEdidLowBitsBlueWhite = 26;
constexpr std::size_t kEdidHighBits = 27;
// EDID coordinates are ten-bit fractions, so the raw value is divided by 1024.
constexpr double kEdidCoordinateScale = 1024.0;
// The compositor reports coordinates in millionths.
constexpr double kProbeCoordinateScale = 1000000.0;

// Text that is all whitespace comes back empty.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// The status file ends in a newline, hence the trim. A connector that is not connected is skipped
// before its EDID is read.
std::optional<Primaries> connected_panel(const std::filesystem::path& connector) {
    const auto status = read_text_file(connector / "status");
    if (!status || trim(*status) != "connected") return std::nullopt;
    const auto edid = read_file(connector / "edid");
    if (!edid) return std::nullopt;
    return parse_edid_primaries(*edid);
}

// Three decimals per coordinate; the white point is left out.
std::string rgb_coordinates(const Primaries& p) {
    return fmt::format("[R {:.3f},{:.3f} G {:.3f},{:.3f} B {:.3f},{:.3f}]", p.red_x, p.red_y,
                       p.green_x, p.green_y, p.blue_x, p.blue_y);
}

}  // namespace

std::optional<Gamut> parse_gamut(std::string_view word) {
    return parse_option_word(kGamutWords, word);
}

std::string_view gamut_word(Gamut gamut) {
    return option_word(kGamutWords, gamut);
}

// Each coordinate joins a high byte with two low bits. For coordinate i (red x first, white y
// last), the low bits come from byte 25 for i < 4 and from byte 26 otherwise, shifted by 6, 4, 2
// or 0. Example: red y (i = 1) shifts byte 25 by 4; a high byte of 160 and low bits 2 give (640 |
// 2) / 1024 ≈ 0.627. Ten bits never reach 1, so the range test in effect rejects a zero
// coordinate.
std::optional<Primaries> parse_edid_primaries(std::span<const u8> edid) {
    if (edid.size() < kEdidBlockSize) return std::nullopt;
    if (!std::equal(kEdidHeader.begin(), kEdidHeader.end(), edid.begin())) return std::nullopt;
    std::array<double, 8> coords{};
    for (std::size_t i = 0; i < coords.size(); ++i) {
        const u8 low_byte = edid[i < 4 ? kEdidLowBitsRedGreen : kEdidLowBitsBlueWhite];
        const unsigned low = (low_byte >> (6 - 2 * (i % 4))) & 3u;
        const unsigned high = edid[kEdidHighBits + i];
        coords[i] = static_cast<double>((high << 2) | low) / kEdidCoordinateScale;
        if (!(coords[i] > 0.0 && coords[i] < 1.0)) return std::nullopt;
    }
    return Primaries{coords[0], coords[1], coords[2], coords[3],
                     coords[4], coords[5], coords[6], coords[7]};
}

// Connector folders are the entries whose names contain a dash, such as card0-eDP-1, as opposed to
// card0 itself.
std::optional<Primaries> read_edid_gamut(const std::filesystem::path& drm_root) {
    std::error_code error;
    std::filesystem::directory_iterator listing(drm_root, error);
    if (error) return std::nullopt;
    // Name order keeps the choice between equal panels the same on every run.
    std::vector<std::filesystem::path> connectors;
    for (const auto& entry : listing) {
        if (entry.path().filename().string().find('-') != std::string::npos) {
            connectors.push_back(entry.path());
        }
    }
    std::sort(connectors.begin(), connectors.end());

    std::optional<Primaries> widest;
    double widest_area = 0;
    for (const auto& connector : connectors) {
        const auto panel = connected_panel(connector);
        if (!panel) continue;
        const double area = triangle_area(*panel);
        // A panel not above the wide threshold is ignored even when it is the only one. Auto then
        // gets nothing and falls back to sRGB.
        if (!(area > kWidePanelArea)) continue;
        // The comparison is strict, so on equal areas the connector earlier in name order stays.
        if (!widest || area > widest_area) {
            widest = panel;
            widest_area = area;
        }
    }
    return widest;
}

// Other leaves the state untouched, while a later Ready or Failed overwrites an earlier one.
void on_image_description_event(ColorProbeState& state, ImageDescriptionEvent event) {
    switch (event) {
        case ImageDescriptionEvent::Ready:
            state.ready = DescriptionReady::Ready;
            break;
        case ImageDescriptionEvent::Failed:
            state.ready = DescriptionReady::Failed;
            break;
        case ImageDescriptionEvent::Other:
            break;
    }
}

void on_image_description_info_event(ColorProbeState& state,
                                     const ImageDescriptionInfoEvent& event) {
    switch (event.kind) {
        case ImageDescriptionInfoEvent::Kind::Primaries: {
            const auto& v = event.values;
            // For example, 680000 becomes 0.68.
            const auto unit = [](s32 value) { return value / kProbeCoordinateScale; };
            state.primaries = Primaries{unit(v[0]), unit(v[1]), unit(v[2]), unit(v[3]),
                                        unit(v[4]), unit(v[5]), unit(v[6]), unit(v[7])};
            break;
        }
        case ImageDescriptionInfoEvent::Kind::IccFile:
            // The profile itself is of no use here; the descriptor is ours to close.
            if (event.fd >= 0) ::close(event.fd);
            break;
        case ImageDescriptionInfoEvent::Kind::Other:
            break;
    }
}

// Fixed words return at once with no lines and no measurement. For auto: with no wide panel the
// result is sRGB and no lines are written. When the compositor's output area is above the managed
// threshold, the result is also sRGB. In every other case the result is the panel's primaries,
// including when the compositor reports a narrower gamut.
GamutChoice choose_output_gamut(Gamut gamut, GamutSources& sources) {
    switch (gamut) {
        case Gamut::DisplayP3:
            return {kDisplayP3Primaries, {}};
        case Gamut::Srgb:
            return {kSrgbPrimaries, {}};
        case Gamut::Auto:
            break;
    }
    const auto panel = sources.edid_gamut();
    if (!panel) return {kSrgbPrimaries, {}};

    GamutChoice choice{*panel, {}};
    const double panel_area = triangle_area(*panel);
    const auto reported = sources.compositor_color();
    if (!reported) {
        choice.lines.push_back(fmt::format(
            "color: wide-gamut panel (EDID gamut {:.3f}); no compositor color-management protocol",
            panel_area));
    } else {
        const double reported_area = triangle_area(*reported);
        choice.lines.push_back(
            fmt::format("color: wide-gamut panel (EDID gamut {:.3f}); compositor reports output "
                        "gamut {:.3f} {}",
                        panel_area, reported_area, rgb_coordinates(*reported)));
        // For example, a compositor reporting an sRGB-sized output (about 0.112) is not above
        // 0.123255, so the program corrects in-app.
        if (reported_area > kManagedOutputArea) {
            choice.lines.push_back("color: compositor color-manages this display; encoding sRGB");
            choice.target = kSrgbPrimaries;
            return choice;
        }
    }
    choice.lines.push_back(fmt::format(
        "color: compositor isn't color-managing this wide-gamut panel — correcting in-app to its "
        "measured primaries {}",
        rgb_coordinates(*panel)));
    return choice;
}

Primaries choose_output_gamut(Gamut gamut) {
    SystemGamutSources sources;
    const GamutChoice choice = choose_output_gamut(gamut, sources);
    // The lines are printed in order, one per line.
    for (const auto& line : choice.lines) std::fprintf(stderr, "%s\n", line.c_str());
    return choice.target;
}

}  // namespace zolvak::screen
