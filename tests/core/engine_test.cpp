// Sound-driver recognition over synthetic images: each driver's marks, the
// near misses that must not count, the order of the tests, and images cut
// one byte short of a mark.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sound/engine.hpp"

namespace zolvak::sound {
namespace {

// Bitwise reference of the driver-code CRC (reflected 0xEDB88320, started at
// all ones, not inverted), independent of the sliding form under test.
u32 crc_step_bitwise(u32 crc, u8 byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    return crc;
}

constexpr u32 kStockCodeCrc = 0xD8158030;
constexpr size_t kCodeWindow = 48;

// Sets the last four bytes of a 48-byte window so that its CRC is the stock
// driver code's value. Four bytes xored into the register are the same as
// four zero bytes from the xored register, so the register that four zero
// steps take to the target is found by running those steps backwards.
void forge_code_window(std::span<u8> window) {
    u32 crc = 0xFFFFFFFF;
    for (size_t i = 0; i + 4 < kCodeWindow; ++i) crc = crc_step_bitwise(crc, window[i]);
    u32 reg = kStockCodeCrc;
    for (int step = 0; step < 4; ++step) {
        // A zero step is (c >> 8) ^ T[c & 0xff], and the top bytes of T are
        // all different: they name the low byte of the register before.
        for (u32 low = 0; low < 256; ++low) {
            const u32 entry = crc_step_bitwise(low, 0);
            if ((entry >> 24) == (reg >> 24)) {
                reg = ((reg ^ entry) << 8) | low;
                break;
            }
        }
    }
    const u32 tail = reg ^ crc;
    for (size_t i = 0; i < 4; ++i) window[44 + i] = static_cast<u8>(tail >> (8 * i));
}

// An image of noise (so that no stretch is zero by accident), with marks put
// at chosen offsets.
struct Image {
    std::vector<u8> bytes;

    explicit Image(size_t size) : bytes(size) {
        u32 seed = 0x2545F491;
        for (u8& byte : bytes) {
            seed = seed * 1664525 + 1013904223;
            byte = static_cast<u8>(seed >> 24);
        }
    }
    Image& put(size_t offset, std::span<const u8> data) {
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return *this;
    }
    Image& text(size_t offset, std::string_view data) {
        return put(offset, std::span(reinterpret_cast<const u8*>(data.data()), data.size()));
    }
    Image& word(size_t offset, u32 value) {
        const std::array<u8, 4> le{static_cast<u8>(value), static_cast<u8>(value >> 8),
                                   static_cast<u8>(value >> 16), static_cast<u8>(value >> 24)};
        return put(offset, le);
    }
    // The MP2K main routine's literal pool.
    Image& pool(size_t offset, u32 sound_main_ram) {
        return word(offset, 0x03007FF0)
            .text(offset + 4, "Smsh")
            .word(offset + 8, sound_main_ram)
            .word(offset + 12, 0x04000006)
            .word(offset + 16, 0x350);
    }
    // The stretch of stock driver code found by its CRC, with the
    // SoundMainRAM word 116 bytes after its start.
    Image& code_window(size_t offset, u32 sound_main_ram) {
        forge_code_window(std::span(bytes).subspan(offset, kCodeWindow));
        return word(offset + 116, sound_main_ram);
    }
    Image& xor_byte(size_t offset, u8 mask) {
        bytes[offset] ^= mask;
        return *this;
    }
};

constexpr std::array<u8, 16> kRising{0x00, 0x10, 0xF3, 0x10, 0xF5, 0x11, 0x06, 0x13,
                                     0x28, 0x14, 0x5B, 0x15, 0xA0, 0x16, 0xF9, 0x17};
constexpr std::array<u8, 16> kFalling{0x00, 0x10, 0x1A, 0x0F, 0x41, 0x0E, 0x74, 0x0D,
                                      0xB2, 0x0C, 0xFC, 0x0B, 0x50, 0x0B, 0xAD, 0x0A};
constexpr std::array<u8, 8> kSteps{0x7B, 0x07, 0x82, 0x07, 0x89, 0x07, 0x90, 0x07};
constexpr std::array<u8, 16> kPan{0x00, 0x60, 0x60, 0x60, 0x40, 0x40, 0x40, 0x40,
                                  0x80, 0x80, 0x80, 0x80, 0x20, 0x20, 0x20, 0x20};

// The four bannerless GAX tables, all but `skip` (4: none skipped), with the
// pan pattern last so that it ends a 100-byte image.
Image gax_tables(size_t skip) {
    Image image(100);
    const std::span<const u8> tables[] = {kRising, kFalling, kSteps, kPan};
    const size_t offsets[] = {0, 20, 40, 84};
    for (size_t i = 0; i < 4; ++i) {
        if (i != skip) image.put(offsets[i], tables[i]);
    }
    return image;
}

struct DetectCase {
    std::string name;
    std::vector<u8> image;
    std::string text;
    std::vector<Mp2kSite> sites;
    // The mark ends at the last byte: one byte less must be "unknown".
    bool tight = false;
};

std::vector<DetectCase> detect_cases() {
    std::vector<DetectCase> cases = {
        {"Empty", {}, "unknown", {}},
        {"Noise", Image(4096).bytes, "unknown", {}},
        // MP2K literal pools
        {"PoolEndsImage",
         Image(20).pool(0, 0x02000400).bytes,
         "M4A/MP2K (1 entry)",
         {{0, 0x02000400}},
         true},
        {"ThumbPool", Image(64).pool(8, 0x03001001).bytes, "M4A/MP2K (1 entry)", {{8, 0x03001001}}},
        {"PoolUnaligned", Image(64).pool(10, 0x03001001).bytes, "unknown", {}},
        {"PoolAddressBits10", Image(64).pool(8, 0x03001002).bytes, "unknown", {}},
        {"PoolAddressInRom", Image(64).pool(8, 0x08001000).bytes, "unknown", {}},
        {"PoolAddressInVram", Image(64).pool(8, 0x06001000).bytes, "unknown", {}},
        {"FivePoolsFourSites",
         Image(128)
             .pool(0, 0x03000001)
             .pool(20, 0x03000101)
             .pool(40, 0x02000000)
             .pool(60, 0x03000201)
             .pool(80, 0x03000301)
             .bytes,
         "M4A/MP2K (4 entry)",
         {{0, 0x03000001}, {20, 0x03000101}, {40, 0x02000000}, {60, 0x03000201}}},
        {"RepeatedAddressOnce",
         Image(128).pool(0, 0x03000001).pool(40, 0x03000001).pool(80, 0x02000100).bytes,
         "M4A/MP2K (2 entry)",
         {{0, 0x03000001}, {80, 0x02000100}}},
        {"PoolBeatsGaxBanner",
         Image(96).text(0, "GAX Sound Engine v3.05").pool(40, 0x03000001).bytes,
         "M4A/MP2K (1 entry)",
         {{40, 0x03000001}}},
        {"PoolBeatsCodeWindow",
         Image(400).code_window(10, 0x03000801).pool(300, 0x02000001).bytes,
         "M4A/MP2K (1 entry)",
         {{300, 0x02000001}}},
        // MP2K code window, found only without pools
        {"CodeWindow",
         Image(4096).code_window(2050, 0x03000801).bytes,
         "M4A/MP2K (1 entry)",
         {{2050, 0x03000801}}},
        {"CodeWindowWordEndsImage",
         Image(120).code_window(0, 0x02000000).bytes,
         "M4A/MP2K (1 entry)",
         {{0, 0x02000000}},
         true},
        {"CodeWindowOddOffset", Image(400).code_window(11, 0x03000801).bytes, "unknown", {}},
        {"FirstCodeWindowDecides",
         Image(400).code_window(10, 0x08000000).code_window(200, 0x03000801).bytes,
         "unknown",
         {}},
        // GAX
        {"GaxVersion", Image(64).text(4, "GAX Sound Engine v3.05A").bytes, "GAX 3.05", {}},
        {"GaxBracket",
         Image(64).text(4, "GAX Sound Engine [").bytes,
         "GAX (early, bannerless)",
         {}},
        {"GaxVersionWithinReach",
         Image(64).text(0, "GAX Sound Engine          v4.1 ").bytes,
         "GAX 4",
         {}},
        {"GaxVersionOutOfReach",
         Image(64).text(0, "GAX Sound Engine           v4.1").bytes,
         "GAX (early, bannerless)",
         {}},
        {"GaxVersionCutByImageEnd", Image(20).text(0, "GAX Sound Engine 3.0").bytes, "GAX 3.0", {}},
        {"GaxBannerEndsImage",
         Image(40).text(24, "GAX Sound Engine").bytes,
         "GAX (early, bannerless)",
         {},
         true},
        {"GaxTables", gax_tables(4).bytes, "GAX (early, bannerless)", {}, true},
        {"GaxBeatsKrawall",
         Image(64).text(0, "$Id: Krawall").text(30, "GAX Sound Engine [").bytes,
         "GAX (early, bannerless)",
         {}},
        // Krawall
        {"KrawallNear",
         Image(200).text(10, "$Id: ").text(10 + 153, "Krawall").bytes,
         "Krawall",
         {}},
        {"KrawallTooFar",
         Image(200).text(10, "$Id: ").text(10 + 154, "Krawall").bytes,
         "unknown",
         {}},
        {"KrawallVersionHeader", Image(64).text(0, "$Id: version.h,v 1.2").bytes, "Krawall", {}},
        {"KrawallSecondId",
         Image(400).text(0, "$Id: mixer.c").text(200, "$Id: player.c,v 2.1").bytes,
         "Krawall",
         {}},
        {"KrawallMarkEndsImage",
         Image(30).text(0, "$Id: ").text(23, "Krawall").bytes,
         "Krawall",
         {},
         true},
        {"KrawallBeatsInHouse",
         Image(80).text(0, "AUDIO ERROR, AUDIO ERROR, ").text(40, "$Id: Krawall").bytes,
         "Krawall",
         {}},
        // In-house driver
        {"InHouseOneError", Image(64).text(0, "AUDIO ERROR, voice").bytes, "unknown", {}},
        {"InHouseTwoErrors",
         Image(64).text(0, "AUDIO ERROR, voice").text(30, "AUDIO ERROR, ").bytes,
         "in-house (R)",
         {}},
        {"InHouseBackToBack",
         Image(26).text(0, "AUDIO ERROR, AUDIO ERROR, ").bytes,
         "in-house (R)",
         {},
         true},
        {"InHouseBeatsMusyX",
         Image(64).text(0, "AUDIO ERROR, AUDIO ERROR, MusyX").bytes,
         "in-house (R)",
         {}},
        // MusyX
        {"MusyXEndsImage", Image(9).text(4, "MusyX").bytes, "MusyX", {}, true},
        {"MusyXCut", Image(4).text(0, "Musy").bytes, "unknown", {}},
    };
    // A pool with any one of its fixed words changed is not a pool.
    for (const size_t word : {0, 1, 3, 4}) {
        cases.push_back({"PoolWord" + std::to_string(word) + "Changed",
                         Image(64).pool(8, 0x03001001).xor_byte(8 + 4 * word, 0x01).bytes,
                         "unknown",
                         {}});
    }
    // Three of the four bannerless tables are not GAX: the tests go on.
    for (size_t skip = 0; skip < 4; ++skip) {
        cases.push_back({"GaxTablesWithout" + std::to_string(skip),
                         gax_tables(skip).text(60, "$Id: Krawall").bytes,
                         "Krawall",
                         {}});
    }
    return cases;
}

TEST(SoundEngineDetect, RecognisesEachDriverAndRejectsNearMisses) {
    for (const DetectCase& c : detect_cases()) {
        SCOPED_TRACE(c.name);
        const SoundEngine engine = SoundEngine::detect(c.image);
        EXPECT_EQ(engine.describe(), c.text);
        EXPECT_EQ(engine.sites, c.sites);
        EXPECT_EQ(scan_mp2k_sites(c.image), c.sites);
        if (c.tight) {
            const std::span<const u8> cut = std::span(c.image).first(c.image.size() - 1);
            EXPECT_EQ(SoundEngine::detect(cut).describe(), "unknown");
        }
    }
}

TEST(SoundEngineDetect, GaxVersionTextIsKeptAndNeverEmpty) {
    const Image banner = Image(64).text(0, "GAX Sound Engine v3.05A");
    EXPECT_EQ(SoundEngine::detect(banner.bytes).gax_version, "3.05");
    const Image bracket = Image(64).text(0, "GAX Sound Engine [");
    EXPECT_EQ(SoundEngine::detect(bracket.bytes).gax_version, std::nullopt);
}

TEST(SoundEngineDetect, ParsesGaxVersionText) {
    const struct {
        std::string_view bytes;
        std::string_view version;
    } cases[] = {
        {"", ""},     {"v", ""},         {" v v1.2.3x", "1.2.3"}, {"V1", ""},
        {"x1.0", ""}, {"1..2 ", "1..2"}, {"v3.05A", "3.05"},      {"2", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(parse_gax_version(
                      std::span(reinterpret_cast<const u8*>(c.bytes.data()), c.bytes.size())),
                  c.version);
    }
}

}  // namespace
}  // namespace zolvak::sound
