/*
 * Start-up checks that run before any window exists. `parse_play_args` turns the command line into
 * `PlayOptions`. `read_cartridge_image` and `check_image_pin` vet the cartridge bytes.
 * `choose_bios` picks the BIOS from those options and the optional manifest. The progress and zoom
 * helpers derive values the session uses later.
 */
#include "session/play_startup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "session/widescreen_env.hpp"
#include "settings/folders.hpp"
#include "translator/progress.hpp"

namespace zolvak::session {

namespace {
constexpr u64 kMiB = 1 << 20;
// Byte 3 of the little-endian entry word is its top byte, which holds the ARM condition and opcode
// bits; an unconditional branch has 0xEA there.
constexpr std::size_t kEntryBranchByte = 3;
constexpr u8 kArmBranchAlways = 0xEA;
constexpr int kZoomStepsMax = 6;
constexpr float kWidestStage = 1536.0f;
}  // namespace

Result<PlayOptions> parse_play_args(std::span<const std::string> args) {
    PlayOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The option's value is taken verbatim, even if it starts with "--", and `i` is advanced
        // past it so the loop skips it.
        auto value = [&](std::string_view option, std::optional<std::string>& slot) -> Status {
            if (i + 1 >= args.size()) return fail("{} needs a value", option);
            slot = args[++i];
            return {};
        };
        if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--status") {
            options.status = true;
        } else if (arg == "--interp") {
            options.interp = true;
        } else if (arg == "--no-bios") {
            options.no_bios = true;
        } else if (arg == "--record-labels") {
            options.record_labels = true;
        } else if (arg == "--gamedb") {
            if (Status s = value("--gamedb", options.gamedb); !s) return s.error();
        } else if (arg == "--bios") {
            if (Status s = value("--bios", options.bios); !s) return s.error();
        } else if (!options.image) {
            options.image = arg;
        } else {
            return fail("unexpected argument {}", arg);
        }
    }
    return options;
}

Result<std::vector<u8>> read_cartridge_image(const std::filesystem::path& path) {
    const std::string name = path.string();
    struct stat info {};
    // Oversized regular files are rejected from their stat size before any byte is read; other
    // file kinds get no size check here and rely on the cap passed to `read_file`.
    if (::stat(path.c_str(), &info) != 0) return fail("{}: {}", name, os_error_text(errno));
    if (S_ISREG(info.st_mode)) {
        const u64 size = static_cast<u64>(info.st_size);
        if (size > kImageMaxBytes) {
            return fail("{}: not a GBA cartridge image ({} MB exceeds the 32 MB cartridge space)",
                        name, size / kMiB);
        }
    }
    auto bytes = read_file(path, kImageMaxBytes);
    if (!bytes) return bytes.error();
    if (bytes->size() < kImageMinBytes) {
        return fail("{}: not a GBA cartridge image ({} bytes is smaller than the cartridge header)",
                    name, bytes->size());
    }
    // Only a warning: the image is still returned and played.
    if ((*bytes)[kEntryBranchByte] != kArmBranchAlways) {
        fmt::print(stderr, "{}: entry point is not an ARM branch — this may not be a GBA image\n",
                   name);
    }
    return bytes;
}

Status check_image_pin(const PackManifest& manifest, const std::string& image_path,
                       std::string_view digest) {
    if (digest == manifest.rom_sha256) return {};
    return fail("this package plays exactly one cartridge image (sha256 {}); {} hashes to {}",
                short_digest(manifest.rom_sha256), image_path, short_digest(digest));
}

Result<std::optional<std::vector<u8>>> choose_bios(const PlayOptions& options,
                                                   const std::optional<PackManifest>& manifest) {
    std::optional<std::vector<u8>> bios;
    // Precedence: --no-bios beats --bios, which beats the installed image. An unreadable --bios is
    // an error, but an unreadable installed image falls back to HLE.
    if (options.no_bios) {
        fmt::print(stderr, "boot: BIOS HLE (--no-bios)\n");
    } else if (options.bios) {
        auto read = read_bios_image(*options.bios);
        if (!read) return read.error();
        fmt::print(stderr, "boot: real BIOS ({})\n", *options.bios);
        bios = std::move(*read);
    } else if (const auto found = settings::find_bios(); !found) {
        fmt::print(stderr, "boot: BIOS HLE (no BIOS image installed)\n");
    } else if (auto read = read_bios_image(found->string()); !read) {
        fmt::print(stderr, "DEGRADED: installed BIOS unusable ({}); using BIOS HLE\n",
                   read.error_text());
    } else {
        fmt::print(stderr, "boot: real BIOS ({})\n", found->string());
        bios = std::move(*read);
    }

    // With a manifest any BIOS must match its pin. Without one, a non-canonical dump is only
    // reported, and no BIOS at all is allowed.
    if (bios) {
        const std::string digest = sha256_hex(*bios);
        if (manifest && digest != manifest->bios_sha256) {
            return fail(
                "this package requires the pinned BIOS (sha256 {}); the installed image hashes "
                "to {}",
                short_digest(manifest->bios_sha256), short_digest(digest));
        }
        if (!manifest && digest != kCanonicalBiosSha256) {
            fmt::print(stderr,
                       "bios: image is not the canonical dump (sha256 {}) — trying it as-is\n",
                       digest);
        }
    } else if (manifest) {
        // A manifest makes a real BIOS mandatory, so HLE never runs a package.
        return fail(
            "this package requires a BIOS image (sha256 {}) and none is installed.\n"
            "Place your own dump as gba_bios.bin next to the executable:\n  {}",
            short_digest(manifest->bios_sha256), manifest->dir.string());
    }
    return bios;
}

translator::ProgressFn build_progress_status(bool status_lines,
                                             std::function<void(std::string_view)> status) {
    // `shown` lives in the closure and starts at 0, so the figure it passes on never falls:
    // reports of 40 then 38 both show 40.
    return [status_lines, status = std::move(status), shown = u8{0}](
               u8 percent, std::string_view text) mutable {
        shown = std::max(shown, percent);
        if (status_lines) {
            status(fmt::format("building {} {}", shown, text));
        } else {
            translator::draw_progress_bar(shown, text);
        }
    };
}

int zoom_max_step(u64 wide_x) {
    const float width = 240.0f + 2.0f * static_cast<float>(wide_x);
    // floor(6·log2(1536/width)). Example: wide_x 0 gives width 240, ratio 6.4 and 16 steps, which
    // is capped at 6; wide_x 528 gives width 1296 and 1 step.
    const float steps = std::floor(std::log(kWidestStage / width) / (std::log(2.0f) / 6.0f));
    // Covers a stage already 1536 columns or wider (wide_x ≥ 648), where the logarithm is zero or
    // negative. Written as !(x > 0), it also catches NaN.
    if (!(steps > 0.0f)) return 0;
    return static_cast<int>(std::min(steps, static_cast<float>(kZoomStepsMax)));
}

}  // namespace zolvak::session
