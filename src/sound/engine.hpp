#pragma once
// Which sound driver a cartridge image carries, decided from the image bytes
// alone: the stock MP2K (M4A) driver, GAX, Krawall, the game's in-house
// driver, MusyX, or none recognised.
//
// Contract: every function here is pure and may run on any thread. Images
// are outside input of any length (truncated, empty, up to the 32 MB
// cartridge space); nothing reads outside the bytes it is given and nothing
// fails: an image without a known driver is `EngineKind::Unknown`. Each test
// is one pass over the image; only the site list and the version text are
// allocated.
//
// Users: the engine arming that picks a driver shadow, and the corpus scan
// commands.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.hpp"

namespace zolvak::sound {

// One place where the stock MP2K driver was found.
struct Mp2kSite {
    // Image offset of the driver's literal pool (the word 0x03007FF0), or of
    // the matching code window when the site came from the code fallback.
    u64 offset = 0;
    // Where the driver's SoundMainRAM routine runs (an EWRAM or IWRAM
    // address, as the image stores it; bit 0 set for Thumb code). The MP2K
    // shadow pins it.
    u32 sound_main_ram = 0;

    bool operator==(const Mp2kSite&) const = default;
};

// More sites than this are never reported.
inline constexpr std::size_t kMaxMp2kSites = 4;

enum class EngineKind : u8 { Mp2k, Gax, Krawall, InHouse, MusyX, Unknown };

struct SoundEngine {
    EngineKind kind = EngineKind::Unknown;
    // Mp2k: 1 to kMaxMp2kSites entries in image order. Empty for the others.
    std::vector<Mp2kSite> sites;
    // Gax with a banner that carries a version: the version text, never
    // empty. None for an early bannerless GAX and for the other kinds.
    std::optional<std::string> gax_version;

    // The first of these that holds decides: MP2K sites, the GAX banner, the
    // four GAX tables of bannerless versions, Krawall's version-control
    // banners, two "AUDIO ERROR, " texts of the in-house driver, "MusyX".
    static SoundEngine detect(std::span<const u8> image);

    // One-line display text: "M4A/MP2K ({n} entry)", "GAX {version}",
    // "GAX (early, bannerless)", "Krawall", "in-house (R)", "MusyX",
    // "unknown". The scan commands tally by the text before its first space.
    std::string describe() const;

    bool operator==(const SoundEngine&) const = default;
};

// The stock MP2K driver's sites: literal pools of its main routine at
// word-aligned offsets (distinct SoundMainRAM addresses, at most
// kMaxMp2kSites, in image order); when there is none, the first 48-byte
// window at an even offset whose CRC-32 marks a known stretch of the
// driver's code, with the SoundMainRAM word 116 bytes after the window's
// start. Possibly empty.
std::vector<Mp2kSite> scan_mp2k_sites(std::span<const u8> image);

// Version text after a GAX banner: leading "v" and spaces skipped, then the
// longest run of digits and "."; possibly empty.
std::string parse_gax_version(std::span<const u8> bytes);

// Thumb code that marks the first GAX lineage (its shadow has one pin and a
// state block).
inline constexpr std::array<u8, 32> kGaxV1Code{
    0x30, 0xB5, 0x04, 0x1C, 0x09, 0x06, 0x0B, 0x0E, 0x19, 0x1C, 0x12, 0x06, 0x15, 0x0E, 0xA0, 0x7A,
    0x00, 0x2D, 0x16, 0xD1, 0x83, 0x42, 0x11, 0xD0, 0x22, 0x89, 0x98, 0x42, 0x04, 0xD2, 0x01, 0x49,
};

// First ARM instructions of the in-house driver's mixer, which it copies to
// IWRAM.
inline constexpr std::array<u8, 16> kRdrvMixerCode{
    0x00, 0x40, 0x2D, 0xE9, 0x03, 0x30, 0xC5, 0xE5, 0x24, 0x10, 0x85, 0xE5, 0x01, 0x70, 0xC5, 0xE5,
};

// Offset of the first occurrence of `needle` (not empty) in `haystack` at or
// after `from`; none when there is none or `from` lies past the end.
std::optional<std::size_t> find_bytes(std::span<const u8> haystack, std::span<const u8> needle,
                                      std::size_t from = 0);

}  // namespace zolvak::sound
