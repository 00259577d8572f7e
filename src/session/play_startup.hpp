#pragma once
// The rules of play start-up that need no window: the options, the checks
// of the cartridge image and its pin, the BIOS choice and the zoom limit.
// `play_main` (play.hpp) runs them in order and builds the session.
//
// Main thread only. Lines that start-up prints go to standard error.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "screen/gamepad_layer.hpp"
#include "session/manifest.hpp"
#include "translator/compiler.hpp"

namespace zolvak::session {

// The cartridge space: a larger file is not a cartridge image.
inline constexpr u64 kImageMaxBytes = u64{32} << 20;
// The cartridge header; a smaller file cannot be an image.
inline constexpr u64 kImageMinBytes = 192;
// SHA-256 of the BIOS dump the program expects.
inline constexpr std::string_view kCanonicalBiosSha256 =
    "fd2547724b505f487e6dcb29ec2ecff3af35a841a77ab2e85fd87350abd36570";

struct PlayOptions {
    bool stats = false;
    bool status = false;
    bool interp = false;
    bool no_bios = false;
    bool record_labels = false;
    std::optional<std::string> gamedb;
    std::optional<std::string> bios;
    std::optional<std::string> image;

    friend bool operator==(const PlayOptions&, const PlayOptions&) = default;
};

// Options in any order; an option's value is the next argument, whatever it
// looks like. Errors: "--gamedb needs a value", "--bios needs a value",
// "unexpected argument {}".
Result<PlayOptions> parse_play_args(std::span<const std::string> args);

// Reads and checks the image: a regular file of 192 bytes up to 32 MiB
// (the size is checked before anything is read). Errors: "{path}: {reason}",
// "{path}: not a regular file" and the two "not a GBA cartridge image"
// texts. An image whose first word is not an ARM branch only prints a
// warning.
Result<std::vector<u8>> read_cartridge_image(const std::filesystem::path& path);

// With a manifest the image must hash to its pin; `digest` is the image's
// SHA-256 (hex), taken once at load.
Status check_image_pin(const PackManifest& manifest, const std::string& image_path,
                       std::string_view digest);

// The BIOS for the session, chosen and announced ("boot: ..."), with the
// pin and canonical-dump checks. None: the BIOS services run in software.
Result<std::optional<std::vector<u8>>> choose_bios(const PlayOptions& options,
                                                   const std::optional<PackManifest>& manifest);

// The progress of a first-launch translation as the player or a launcher
// sees it: with `status_lines` (play --status) each report becomes the
// status line "building {percent} {text}" through `status`, otherwise the
// terminal bar. The build's phases overlap at their edges, so a report below
// the highest percentage already shown is shown at that percentage: what a
// launcher sees never goes back. Called on the thread that drives the build.
translator::ProgressFn build_progress_status(bool status_lines,
                                             std::function<void(std::string_view)> status);

// Zoom steps of 2^(1/6) allowed for a picture widened by `wide_x` columns on
// each side, so the zoomed stage never exceeds 1536 columns: 0..6.
int zoom_max_step(u64 wide_x);

// The gamepad layer, or nothing when it cannot be started.
std::optional<screen::GamepadLayer> open_gamepads();

}  // namespace zolvak::session
