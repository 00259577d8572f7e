#pragma once
// Which primaries the colour table converts to. "srgb" and "display-p3" are
// fixed answers; "auto" reads every connected monitor's chromaticities from
// its EDID through the kernel's DRM connector files and, when the widest
// panel is clearly wider than sRGB, asks the Wayland compositor whether it
// already colour-manages that output: if so the program encodes plain sRGB,
// otherwise it corrects to the panel's measured primaries.
//
// Runs once per play session on the main thread, before the window exists;
// every failure degrades to the next answer and none stops the session.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "screen/color.hpp"

namespace zolvak::screen {

enum class Gamut : u8 { Auto = 0, Srgb = 1, DisplayP3 = 2 };

// Exactly "auto", "srgb" or "display-p3"; nothing otherwise (callers fall
// back to auto).
std::optional<Gamut> parse_gamut(std::string_view word);
std::string_view gamut_word(Gamut gamut);

inline constexpr std::string_view kDrmClassRoot = "/sys/class/drm";
// A panel counts as wide above 1.02 times the sRGB triangle; a compositor's
// output above 1.1 times it is taken as colour-managed.
inline constexpr double kWidePanelArea = 0.114291;
inline constexpr double kManagedOutputArea = 0.123255;
inline constexpr std::size_t kEdidBlockSize = 128;

// The chromaticities of a base EDID block: nothing when it is shorter than
// 128 bytes, lacks the EDID header, or has a coordinate outside (0, 1).
std::optional<Primaries> parse_edid_primaries(std::span<const u8> edid);

// The primaries of the widest connected panel wider than kWidePanelArea,
// scanning the connectors under `drm_root` in name order (on equal areas the
// first stays); nothing when there is none or the folder cannot be listed.
std::optional<Primaries> read_edid_gamut(const std::filesystem::path& drm_root = kDrmClassRoot);

// What the compositor's image description of an output tells the probe.
enum class DescriptionReady : u8 { Unset, Ready, Failed };

struct ColorProbeState {
    DescriptionReady ready = DescriptionReady::Unset;
    std::optional<Primaries> primaries;
};

// Events of the image description, decoded from the wire.
enum class ImageDescriptionEvent : u8 { Failed, Ready, Other };

// Events of the image description's information object. `values` holds the
// eight integers of `primaries` (millionths); `fd` the file of `icc_file`.
struct ImageDescriptionInfoEvent {
    enum class Kind : u8 { Primaries, IccFile, Other };
    Kind kind = Kind::Other;
    std::array<s32, 8> values{};
    int fd = -1;
};

void on_image_description_event(ColorProbeState& state, ImageDescriptionEvent event);
// Takes ownership of the descriptor of an `icc_file` event and closes it.
void on_image_description_info_event(ColorProbeState& state,
                                     const ImageDescriptionInfoEvent& event);

// Asks the compositor named by the environment, on a connection of its own,
// for the primaries of the first output; nothing without a Wayland display,
// without the colour-management global, on a failed or missing answer, or
// when only named primaries are reported. Built without the Wayland client
// library it always answers nothing.
std::optional<Primaries> probe_compositor_color();

// The two measurements the decision needs; tests replace them.
class GamutSources {
public:
    virtual ~GamutSources() = default;
    virtual std::optional<Primaries> edid_gamut() = 0;
    virtual std::optional<Primaries> compositor_color() = 0;
};

class SystemGamutSources final : public GamutSources {
public:
    explicit SystemGamutSources(std::filesystem::path drm_root = kDrmClassRoot)
        : drm_root_(std::move(drm_root)) {}
    std::optional<Primaries> edid_gamut() override { return read_edid_gamut(drm_root_); }
    std::optional<Primaries> compositor_color() override { return probe_compositor_color(); }

private:
    std::filesystem::path drm_root_;
};

struct GamutChoice {
    Primaries target;
    std::vector<std::string> lines;  // "color: ..." lines, without newlines
};

GamutChoice choose_output_gamut(Gamut gamut, GamutSources& sources);
// The session's form: measures the system and prints the lines on standard
// error.
Primaries choose_output_gamut(Gamut gamut);

}  // namespace zolvak::screen
