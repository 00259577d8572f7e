// Corpus scans of sound drivers: mp2k-scan shows where the stock MP2K
// driver's main routine sits in each image, engine-scan names each image's
// driver and counts them. Both read one image or every ".gba" entry of a
// directory, and print to standard output.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/commands.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/image_file.hpp"
#include "sound/engine.hpp"

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;

// Whether a file name has the extension "gba", lower case only. The
// extension follows the last "."; a name whose only "." is its first
// character (".gba") has none.
bool has_gba_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot + 1, std::string::npos, "gba") == 0;
}

// The next listed entry named like an image, joined to `dir`; none once the
// listing is exhausted. The entry's type is not looked at: a directory named
// "x.gba" is listed and fails when it is read, rather than vanishing from
// the scan.
std::optional<fs::path> next_gba_in_dir(fs::directory_iterator& it, const fs::path& dir) {
    while (it != fs::directory_iterator()) {
        const fs::path name = it->path().filename();
        std::error_code error;
        it.increment(error);
        // The listing cannot go on past an entry it failed to read.
        if (error) it = fs::directory_iterator();
        if (has_gba_extension(name.string())) return dir / name;
    }
    return std::nullopt;
}

// One image path, or the images of a directory in path order.
Result<std::vector<fs::path>> list_images(const std::string& arg) {
    const fs::path path = arg;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Anything but a directory is scanned as an image; a missing path fails
    // when it is read, with the reader's text.
    if (error || !fs::is_directory(status)) return std::vector<fs::path>{path};
    fs::directory_iterator it(path, error);
    if (error) return fail("{}: {}", arg, os_error_text(error));
    std::vector<fs::path> images;
    while (auto image = next_gba_in_dir(it, path)) images.push_back(std::move(*image));
    std::stable_sort(images.begin(), images.end());
    return images;
}

// What a scan does with an image it cannot read.
enum class OnBadImage { Stop, Skip };

// Lists the images that the one positional argument names, reads each whole
// and hands it to `visit` with its display name, or, when it cannot be read
// and the scan goes on past it, to `skipped`. Later arguments are ignored.
// With `Stop` a read failure ends the scan (lines printed so far stay); with
// `Skip` its text is printed as "error: {}" and the scan goes on, and the
// result is "{n} of {total} images could not be read" once all were seen.
template <class Visit, class Skipped>
Status scan_images(std::span<const std::string> args, OnBadImage on_bad, Visit visit,
                   Skipped skipped) {
    if (args.empty()) return fail("missing ROM or directory");
    auto images = list_images(args.front());
    if (!images) return images.error();
    std::size_t bad = 0;
    for (const fs::path& path : *images) {
        // The reader's error names the entry and what is wrong with it ("{path}:
        // not a regular file" for a folder named like an image, "{path}: file
        // too large ..." for one no cartridge can be).
        auto bytes = core::read_image_bytes(path);
        if (!bytes && on_bad == OnBadImage::Stop) return bytes.error();
        if (!bytes) {
            std::fflush(stdout);
            fmt::print(stderr, "error: {}\n", bytes.error_text());
            ++bad;
            skipped(display_name(path));
            continue;
        }
        visit(display_name(path), std::span<const u8>(*bytes));
    }
    if (bad != 0) return fail("{} of {} images could not be read", bad, images->size());
    return {};
}

// "0x{address} (thumb)" for each site: the SoundMainRAM address without its
// Thumb bit, and the instruction set that bit names.
std::vector<std::string> format_code_addresses(std::span<const sound::Mp2kSite> sites) {
    std::vector<std::string> texts;
    texts.reserve(sites.size());
    for (const sound::Mp2kSite& site : sites) {
        const bool thumb = (site.sound_main_ram & 1) != 0;
        texts.push_back(
            fmt::format("{:#010x} ({})", site.sound_main_ram & ~u32{1}, thumb ? "thumb" : "arm"));
    }
    return texts;
}

// Engine classes by the display text up to its first space, in byte order.
using ScanTally = std::map<std::string, u32>;

}  // namespace

Status cmd_mp2k_scan(std::span<const std::string> args) {
    u32 images = 0;
    u32 found = 0;
    const Status scanned = scan_images(
        args, OnBadImage::Stop,
        [&](const std::string& name, std::span<const u8> image) {
            ++images;
            const std::vector<sound::Mp2kSite> sites = sound::scan_mp2k_sites(image);
            if (sites.empty()) {
                fmt::print("---- {}\n", name);
                return;
            }
            ++found;
            fmt::print("MP2K {} SoundMain@{:#08x} SoundMainRAM={}\n", name, sites.front().offset,
                       fmt::join(format_code_addresses(sites), " / "));
        },
        [](const std::string&) {});
    if (!scanned) return scanned;
    fmt::print("\n{}/{} images carry the stock MP2K driver signature\n", found, images);
    return {};
}

// A corpus scan runs over folders of dumps, some damaged or not images at
// all: each one that cannot be read is listed as "unreadable" and counted,
// and the scan goes on to the next.
Status cmd_engine_scan(std::span<const std::string> args) {
    ScanTally tally;
    auto line = [&](const std::string& text, const std::string& name) {
        tally[text.substr(0, text.find(' '))] += 1;
        fmt::print("{:24} {}\n", text, name);
    };
    const Status scanned = scan_images(
        args, OnBadImage::Skip,
        [&](const std::string& name, std::span<const u8> image) {
            line(sound::SoundEngine::detect(image).describe(), name);
        },
        [&](const std::string& name) { line("unreadable", name); });
    if (!scanned && tally.empty()) return scanned;
    fmt::print("\n");
    for (const auto& [key, count] : tally) fmt::print("{:4}  {}\n", count, key);
    return scanned;
}

}  // namespace zolvak::app
