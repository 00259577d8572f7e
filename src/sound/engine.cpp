#include "sound/engine.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/assert.hpp"
#include "core/bytes.hpp"
#include "core/io_regs.hpp"

namespace zolvak::sound {
namespace {

std::span<const u8> bytes_of(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

bool contains(std::span<const u8> haystack, std::string_view needle) {
    return find_bytes(haystack, bytes_of(needle)).has_value();
}

// --- MP2K literal pool ---------------------------------------------------
//
// The driver's main routine loads five constants from one pool: the
// SoundInfo pointer, the "Smsh" ident, the SoundMainRAM address, the
// address of VCOUNT and the CPU-cycle budget it compares against.

constexpr std::size_t kPoolBytes = 20;
constexpr u32 kSoundInfoPointer = 0x03007FF0;
constexpr std::string_view kPoolIdent = "Smsh";
constexpr u32 kVcountAddress = core::kIoBase + core::kIoVCount;
constexpr u32 kPoolBudget = 0x350;

// EWRAM or IWRAM, and code alignment: ARM words end in binary 00, Thumb
// addresses carry bit 0; 10 is neither.
bool is_work_ram_code(u32 address) {
    const u32 region = address >> 24;
    return (region == 0x02 || region == 0x03) && (address & 3) != 2;
}

std::optional<u32> pool_sound_main_ram(std::span<const u8> image, std::size_t p) {
    if (core::load_le32(image, p) != kSoundInfoPointer) return std::nullopt;
    if (std::memcmp(image.data() + p + 4, kPoolIdent.data(), kPoolIdent.size()) != 0) {
        return std::nullopt;
    }
    const u32 sound_main_ram = core::load_le32(image, p + 8);
    if (!is_work_ram_code(sound_main_ram)) return std::nullopt;
    if (core::load_le32(image, p + 12) != kVcountAddress) return std::nullopt;
    if (core::load_le32(image, p + 16) != kPoolBudget) return std::nullopt;
    return sound_main_ram;
}

// --- MP2K code fallback --------------------------------------------------
//
// Some builds keep the pool where the scan above does not see it. A CRC-32
// over a fixed 48-byte stretch of the driver's code finds them; the
// SoundMainRAM word then sits at a fixed distance after that stretch.

constexpr std::size_t kCodeWindow = 48;
// Windows start while start + 52 still lies within the image.
constexpr std::size_t kCodeWindowReach = 52;
constexpr std::size_t kCodeWindowStep = 2;
constexpr std::size_t kFallbackWordDistance = 116;
constexpr u32 kStockCodeCrc = 0xD8158030;

// Reflected CRC-32 (polynomial 0xEDB88320), started at all ones and never
// inverted at the end.
constexpr u32 kCrcPolynomial = 0xEDB88320;
constexpr u32 kCrcInit = 0xFFFFFFFF;

constexpr std::array<u32, 256> make_crc_table() {
    std::array<u32, 256> table{};
    for (u32 i = 0; i < 256; ++i) {
        u32 c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ kCrcPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<u32, 256> kCrcTable = make_crc_table();

constexpr u32 crc_step(u32 crc, u8 byte) {
    return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF];
}

constexpr u32 crc_zeros(u32 crc, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) crc = crc_step(crc, 0);
    return crc;
}

// A fresh CRC for every window would cost 48 table steps per even offset of
// a 32 MB image. The CRC register is affine in the start value and the
// message, so the window can slide instead: add the entering byte, then
// cancel what the leaving byte and the doubled start value contribute.
//
// kCrcLeaving[b]: effect of a byte b followed by a whole window of zeros,
// from a zero register. kCrcSlide: the start value's contribution to a
// window-plus-one register and to a window register, which the slide turns
// into the other.
constexpr std::array<u32, 256> make_crc_leaving() {
    std::array<u32, 256> table{};
    for (u32 b = 0; b < 256; ++b)
        table[b] = crc_zeros(crc_step(0, static_cast<u8>(b)), kCodeWindow);
    return table;
}
constexpr std::array<u32, 256> kCrcLeaving = make_crc_leaving();
constexpr u32 kCrcSlide = crc_zeros(kCrcInit, kCodeWindow + 1) ^ crc_zeros(kCrcInit, kCodeWindow);

constexpr u32 crc_slide(u32 crc, u8 leaving, u8 entering) {
    return crc_step(crc, entering) ^ kCrcLeaving[leaving] ^ kCrcSlide;
}

// The first window with the stock code's CRC decides: a site when the word
// after it names work RAM, nothing otherwise (later windows are not tried).
std::optional<Mp2kSite> code_fallback_site(std::span<const u8> image) {
    if (image.size() < kCodeWindowReach) return std::nullopt;
    const std::size_t last_start = image.size() - kCodeWindowReach;
    u32 crc = kCrcInit;
    for (std::size_t i = 0; i < kCodeWindow; ++i) crc = crc_step(crc, image[i]);
    for (std::size_t start = 0;; start += kCodeWindowStep) {
        if (crc == kStockCodeCrc) {
            const std::size_t word = start + kFallbackWordDistance;
            if (word + 4 > image.size()) return std::nullopt;
            const u32 sound_main_ram = core::load_le32(image, word);
            const u32 region = sound_main_ram >> 24;
            if (region != 0x02 && region != 0x03) return std::nullopt;
            return Mp2kSite{start, sound_main_ram};
        }
        if (start + kCodeWindowStep > last_start) return std::nullopt;
        for (std::size_t i = start; i < start + kCodeWindowStep; ++i) {
            crc = crc_slide(crc, image[i], image[i + kCodeWindow]);
        }
    }
}

// --- GAX ------------------------------------------------------------------

constexpr std::string_view kGaxBanner = "GAX Sound Engine";
// The version follows the banner within this many bytes.
constexpr std::size_t kGaxVersionReach = 12;

// Early GAX builds carry no banner; four of their tables mark them: the
// rising and falling semitone steps from 0x1000, a run of halfwords stepping
// by 7 and a panning pattern.
constexpr std::array<u8, 16> kGaxRisingSemitones{0x00, 0x10, 0xF3, 0x10, 0xF5, 0x11, 0x06, 0x13,
                                                 0x28, 0x14, 0x5B, 0x15, 0xA0, 0x16, 0xF9, 0x17};
constexpr std::array<u8, 16> kGaxFallingSemitones{0x00, 0x10, 0x1A, 0x0F, 0x41, 0x0E, 0x74, 0x0D,
                                                  0xB2, 0x0C, 0xFC, 0x0B, 0x50, 0x0B, 0xAD, 0x0A};
constexpr std::array<u8, 8> kGaxStepRun{0x7B, 0x07, 0x82, 0x07, 0x89, 0x07, 0x90, 0x07};
constexpr std::array<u8, 16> kGaxPanPattern{0x00, 0x60, 0x60, 0x60, 0x40, 0x40, 0x40, 0x40,
                                            0x80, 0x80, 0x80, 0x80, 0x20, 0x20, 0x20, 0x20};

std::optional<SoundEngine> detect_gax(std::span<const u8> image) {
    if (const auto banner = find_bytes(image, bytes_of(kGaxBanner))) {
        const std::size_t from = *banner + kGaxBanner.size();
        const std::size_t count = std::min(kGaxVersionReach, image.size() - from);
        std::string version = parse_gax_version(image.subspan(from, count));
        SoundEngine engine{EngineKind::Gax, {}, std::nullopt};
        if (!version.empty()) engine.gax_version = std::move(version);
        return engine;
    }
    const std::span<const u8> tables[] = {kGaxRisingSemitones, kGaxFallingSemitones, kGaxStepRun,
                                          kGaxPanPattern};
    for (const std::span<const u8> table : tables) {
        if (!find_bytes(image, table)) return std::nullopt;
    }
    return SoundEngine{EngineKind::Gax, {}, std::nullopt};
}

// --- Krawall ----------------------------------------------------------------
//
// Krawall's objects keep their RCS "$Id: " strings; one of them names the
// library or one of its files shortly after the "$".

constexpr std::string_view kRcsId = "$Id: ";
constexpr std::size_t kRcsIdReach = 160;
constexpr std::string_view kKrawallMarks[] = {"Krawall", "version.h", "player.c,v"};

bool is_krawall(std::span<const u8> image) {
    std::size_t from = 0;
    while (const auto id = find_bytes(image, bytes_of(kRcsId), from)) {
        const std::span<const u8> window =
            image.subspan(*id, std::min(kRcsIdReach, image.size() - *id));
        for (const std::string_view mark : kKrawallMarks) {
            if (contains(window, mark)) return true;
        }
        from = *id + kRcsId.size();
    }
    return false;
}

// --- In-house driver ----------------------------------------------------------

constexpr std::string_view kAudioError = "AUDIO ERROR, ";

// The driver has two distinct error texts that both begin this way; one such
// text alone is too weak a sign.
bool is_in_house(std::span<const u8> image) {
    const auto first = find_bytes(image, bytes_of(kAudioError));
    if (!first) return false;
    return find_bytes(image, bytes_of(kAudioError), *first + kAudioError.size()).has_value();
}

constexpr std::string_view kMusyX = "MusyX";

}  // namespace

std::optional<std::size_t> find_bytes(std::span<const u8> haystack, std::span<const u8> needle,
                                      std::size_t from) {
    ZOLVAK_ASSERT(!needle.empty(), "search for an empty byte string");
    if (from > haystack.size() || haystack.size() - from < needle.size()) return std::nullopt;
    const u8* const base = haystack.data();
    const u8* const last = base + (haystack.size() - needle.size());
    const u8* at = base + from;
    while (at <= last) {
        const void* hit = std::memchr(at, needle[0], static_cast<std::size_t>(last - at) + 1);
        if (hit == nullptr) return std::nullopt;
        at = static_cast<const u8*>(hit);
        if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 1) == 0) {
            return static_cast<std::size_t>(at - base);
        }
        ++at;
    }
    return std::nullopt;
}

std::vector<Mp2kSite> scan_mp2k_sites(std::span<const u8> image) {
    std::vector<Mp2kSite> sites;
    for (std::size_t p = 0; p + kPoolBytes <= image.size() && sites.size() < kMaxMp2kSites;
         p += 4) {
        const auto sound_main_ram = pool_sound_main_ram(image, p);
        if (!sound_main_ram) continue;
        const bool known = std::any_of(sites.begin(), sites.end(), [&](const Mp2kSite& site) {
            return site.sound_main_ram == *sound_main_ram;
        });
        if (!known) sites.push_back({p, *sound_main_ram});
    }
    if (sites.empty()) {
        if (const auto site = code_fallback_site(image)) sites.push_back(*site);
    }
    return sites;
}

std::string parse_gax_version(std::span<const u8> bytes) {
    std::size_t begin = 0;
    while (begin < bytes.size() && (bytes[begin] == 'v' || bytes[begin] == ' ')) ++begin;
    std::size_t end = begin;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == '.')) {
        ++end;
    }
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

SoundEngine SoundEngine::detect(std::span<const u8> image) {
    std::vector<Mp2kSite> sites = scan_mp2k_sites(image);
    if (!sites.empty()) return SoundEngine{EngineKind::Mp2k, std::move(sites), std::nullopt};
    if (auto gax = detect_gax(image)) return std::move(*gax);
    if (is_krawall(image)) return SoundEngine{EngineKind::Krawall, {}, std::nullopt};
    if (is_in_house(image)) return SoundEngine{EngineKind::InHouse, {}, std::nullopt};
    if (contains(image, kMusyX)) return SoundEngine{EngineKind::MusyX, {}, std::nullopt};
    return SoundEngine{};
}

std::string SoundEngine::describe() const {
    switch (kind) {
        // "entry" stays singular for several sites: scripts match the text.
        case EngineKind::Mp2k:
            return fmt::format("M4A/MP2K ({} entry)", sites.size());
        case EngineKind::Gax:
            return gax_version ? fmt::format("GAX {}", *gax_version) : "GAX (early, bannerless)";
        case EngineKind::Krawall:
            return "Krawall";
        case EngineKind::InHouse:
            return "in-house (R)";
        case EngineKind::MusyX:
            return "MusyX";
        case EngineKind::Unknown:
            return "unknown";
    }
    return "unknown";
}

}  // namespace zolvak::sound
