// Engine arming: which shadow a machine gets from the package's pin or from
// the image, and the report the user sees.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "sound/arming.hpp"
#include "sound/engine.hpp"
#include "sound/shadow.hpp"

namespace zolvak::sound {
namespace {

using Image = std::vector<u8>;

// Bytes placed at an image offset.
struct Piece {
    // Offset from the start of the image; offset plus bytes.size() has to stay within the
    // 0x1000-byte image that image_with builds.
    std::size_t offset;
    std::vector<u8> bytes;
};

// Only the characters given become bytes, with no terminating zero, so a banner ends exactly where
// its text ends.
std::vector<u8> text(std::string_view t) {
    return {t.begin(), t.end()};
}
// The MP2K driver's literal pool naming its SoundMainRAM routine.
std::vector<u8> pool(u32 sound_main_ram) {
    // Five 32-bit words make 20 bytes; only the third word varies, and it carries the routine
    // address the shadow is expected to pin.
    std::vector<u8> out;
    for (const u32 word : {0x03007FF0u, 0x68736D53u, sound_main_ram, 0x04000006u, 0x350u}) {
        // Each word goes out least significant byte first: 0x03001001 becomes 01 10 00 03.
        for (u32 b = 0; b < 4; ++b) out.push_back(static_cast<u8>(word >> (8 * b)));
    }
    return out;
}

Image image_with(const std::vector<Piece>& pieces) {
    // The image starts as 0x1000 zero bytes, and pieces are copied in list order, so a later piece
    // overwrites an earlier one where they overlap.
    Image image(0x1000);
    for (const Piece& p : pieces) {
        std::copy(p.bytes.begin(), p.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(p.offset));
    }
    return image;
}

// The first address has its low bit set. The report shows it as 0x03001000, while the shadow's
// pins keep 0x03001001.
const Piece kPools[] = {{0x100, pool(0x03001001)}, {0x200, pool(0x03002000)}};
// The report for this banner names the version as "GAX 3.05".
const Piece kBanner{0x300, text("GAX Sound Engine v3.05A")};
// The same banner with no version after the name; detection reports an unrecognized revision and
// arms nothing.
const Piece kBannerNoVersion{0x300, text("GAX Sound Engine(")};
// Together with a banner, this code picks the first GAX lineage; the banner alone picks the later
// one.
const Piece kV1Code{0x400, {kGaxV1Code.begin(), kGaxV1Code.end()}};
// Alone, this text reports an unrecognized in-house revision; with kMixer it arms the in-house
// shadow.
const Piece kAudioErrors{0x500, text("AUDIO ERROR, AUDIO ERROR, ")};
const Piece kMixer{0x600, {kRdrvMixerCode.begin(), kRdrvMixerCode.end()}};
const Piece kMusyX{0x700, text("MusyX")};
const std::vector<Piece> kMp2k{kPools[0], kPools[1]};

// Which shadow the bus should hold after arming. GaxFirst and GaxLater both mean a GAX shadow and
// differ only in its later_lineage flag.
enum class Installs { Nothing, Mp2k, GaxFirst, GaxLater, Rdrv };

// Detection's report for the two pools, with the low bit cleared from each address; cases with an
// unknown pin expect it too, because they fall back to detection.
constexpr const char* kMp2kReport =
    "M4A/MP2K — HLE shadow armed (SoundMainRAM 0x03001000/0x03002000)";

TEST(EngineArming, PinOrDetectionPicksTheShadow) {
    struct Case {
        const char* name;
        std::vector<Piece> image;
        // std::nullopt means the package gives no pin at all, which differs from an empty pin.
        std::optional<std::string_view> pin;
        const char* report;
        Installs installs;
        // Set only in cases that also have a pin, since the expected warning dereferences it.
        bool unknown_pin;
    };
    // Only the lower-case pins "m4a", "gax", "rdrv" and "off" are recognised; "M4A", "" and "auto"
    // warn and detect. A gax pin installs the later lineage even on an empty image, while m4a and
    // rdrv pins with no driver report DEGRADED and install nothing.
    const Case cases[] = {
        {"detected mp2k", kMp2k, std::nullopt, kMp2kReport, Installs::Mp2k, false},
        {"pinned mp2k", kMp2k, "m4a", "M4A/MP2K — HLE shadow armed (pinned by package)",
         Installs::Mp2k, false},
        {"pinned mp2k missing",
         {kBanner},
         "m4a",
         "DEGRADED: package pins engine-hle = m4a but no driver signature found — per-channel "
         "enhancement active",
         Installs::Nothing,
         false},
        {"upper-case pin is unknown", kMp2k, "M4A", kMp2kReport, Installs::Mp2k, true},
        {"empty pin is unknown", kMp2k, "", kMp2kReport, Installs::Mp2k, true},
        {"auto is unknown",
         {},
         "auto",
         "unknown — per-channel enhancement active (engine HLE not yet available)",
         Installs::Nothing,
         true},
        {"off", kMp2k, "off", "engine HLE pinned off by package", Installs::Nothing, false},
        {"detected gax",
         {kBanner},
         std::nullopt,
         "GAX 3.05 — HLE shadow armed (work block located at runtime)",
         Installs::GaxLater,
         false},
        {"detected gax v1",
         {kBanner, kV1Code},
         std::nullopt,
         "GAX v1 lineage — HLE shadow armed (state block located at runtime)",
         Installs::GaxFirst,
         false},
        {"gax without version",
         {kBannerNoVersion},
         std::nullopt,
         "GAX (early, unrecognized revision) — per-channel enhancement active",
         Installs::Nothing,
         false},
        {"pinned gax, none there",
         {},
         "gax",
         "GAX — HLE shadow armed (pinned by package)",
         Installs::GaxLater,
         false},
        {"pinned gax v1",
         {kV1Code},
         "gax",
         "GAX — HLE shadow armed (pinned by package)",
         Installs::GaxFirst,
         false},
        {"detected in-house",
         {kAudioErrors, kMixer},
         std::nullopt,
         "in-house (R) — HLE shadow armed (mixer blob located at runtime)",
         Installs::Rdrv,
         false},
        {"in-house without mixer",
         {kAudioErrors},
         std::nullopt,
         "in-house (R, unrecognized revision) — per-channel enhancement active",
         Installs::Nothing,
         false},
        {"pinned in-house",
         {kMixer},
         "rdrv",
         "in-house (R) — HLE shadow armed (pinned by package)",
         Installs::Rdrv,
         false},
        {"pinned in-house missing",
         {},
         "rdrv",
         "DEGRADED: package pins engine-hle = rdrv but no driver found — per-channel "
         "enhancement active",
         Installs::Nothing,
         false},
        {"musyx",
         {kMusyX},
         std::nullopt,
         "MusyX — per-channel enhancement active (engine HLE not yet available)",
         Installs::Nothing,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so no shadow carries over from the case before.
        const auto m = core::Machine::create(image_with(c.image));
        ::testing::internal::CaptureStderr();
        // Stderr is captured around this call alone, so only warnings from arming are compared.
        const std::string report = arm_engine_hle(*m, c.pin);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(report, c.report);
        if (c.unknown_pin) {
            EXPECT_EQ(err, "DEGRADED: unknown engine-hle pin " + std::string(*c.pin) +
                               " — auto-detecting\n");
        } else {
            // Degraded pins put their message in the returned report, not on stderr, so those
            // cases expect an empty stream too.
            EXPECT_EQ(err, "");
        }
        const core::Bus& b = m->bus;
        // Each accessor is non-null exactly when its kind is expected, so every case arms at most
        // one shadow.
        EXPECT_EQ(b.mp2k_hle() != nullptr, c.installs == Installs::Mp2k);
        EXPECT_EQ(b.gax_hle() != nullptr,
                  c.installs == Installs::GaxFirst || c.installs == Installs::GaxLater);
        EXPECT_EQ(b.rdrv_hle() != nullptr, c.installs == Installs::Rdrv);
        if (b.gax_hle()) {
            EXPECT_EQ(b.gax_hle()->later_lineage, c.installs == Installs::GaxLater);
        }
        if (b.mp2k_hle()) {
            // Both pins come from the image's two pools, in image order and with the low bit still
            // set.
            EXPECT_EQ(b.mp2k_hle()->pin_count, 2);
            EXPECT_EQ(b.mp2k_hle()->pins[0], 0x03001001u);
            EXPECT_EQ(b.mp2k_hle()->pins[1], 0x03002000u);
            // Right after arming, the MP2K shadow is active but not yet engaged.
            EXPECT_TRUE(b.mp2k_hle()->active);
            EXPECT_FALSE(b.mp2k_hle()->engaged);
        }
    }
}

// Each shadow traces as the switches its machine was built with say, and
// only those of its own kind.
TEST(EngineArming, ShadowsTakeTheMachinesSwitches) {
    struct Case {
        const char* name;
        std::vector<Piece> image;
        core::SoundSwitches switches;
    };
    // Builds switches with just these four fields set; the rdrv trace is a text range, and "5-9"
    // becomes lo 5 and hi 9.
    const auto only = [](bool mp2k, bool gax, std::optional<std::string> rdrv, bool disc) {
        core::SoundSwitches switches;
        switches.mp2k_trace = mp2k;
        switches.gax_trace = gax;
        switches.rdrv_trace = std::move(rdrv);
        switches.rdrv_disc = disc;
        return switches;
    };
    // Each image arms a single kind of shadow. The "other traces" cases switch on only the other
    // kinds, to show that a shadow ignores switches that are not its own.
    const Case cases[] = {
        {"mp2k traced", kMp2k, only(true, false, std::nullopt, false)},
        {"mp2k, other traces", kMp2k, only(false, true, "1", true)},
        {"gax traced", {kBanner}, only(false, true, std::nullopt, false)},
        {"gax, other traces", {kBanner}, only(true, false, "1", true)},
        {"in-house traced from 5", {kAudioErrors, kMixer}, only(false, false, "5-9", false)},
        {"in-house census", {kAudioErrors, kMixer}, only(true, true, std::nullopt, true)},
        {"in-house, nothing", {kAudioErrors, kMixer}, only(false, false, std::nullopt, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Switches switches;
        switches.sound = c.switches;
        // The switches go in as the fourth argument; the two empty braces leave the other
        // arguments at their defaults.
        const auto m = core::Machine::create(image_with(c.image), {}, {}, switches);
        arm_engine_hle(*m, std::nullopt);
        const core::Bus& b = m->bus;
        if (b.mp2k_hle()) {
            EXPECT_EQ(b.mp2k_hle()->trace, c.switches.mp2k_trace);
        }
        if (b.gax_hle()) {
            EXPECT_EQ(b.gax_hle()->trace, c.switches.gax_trace);
        }
        if (b.rdrv_hle()) {
            EXPECT_EQ(b.rdrv_hle()->disc_on, c.switches.rdrv_disc);
            // ASSERT ends the case here if presence differs, so the dereferences below never see
            // an empty trace.
            ASSERT_EQ(b.rdrv_hle()->trace.has_value(), c.switches.rdrv_trace.has_value());
            if (b.rdrv_hle()->trace) {
                // Only the "5-9" case sets an rdrv trace, so these bounds are fixed.
                EXPECT_EQ(b.rdrv_hle()->trace->lo, 5u);
                EXPECT_EQ(b.rdrv_hle()->trace->hi, 9u);
            }
        }
        // Without this, a case that armed nothing would pass every check above without testing
        // anything.
        EXPECT_TRUE(b.mp2k_hle() || b.gax_hle() || b.rdrv_hle());
    }
}

TEST(EngineArming, RearmingReplacesOnlyTheShadowOfTheSameKind) {
    const auto m = core::Machine::create(image_with(kMp2k));
    arm_engine_hle(*m, std::nullopt);
    // Non-default values that show later whether the MP2K shadow was replaced or kept.
    m->bus.mp2k_hle()->hooks = 5;
    m->bus.mp2k_hle()->monitor.need = 8;
    // Attached by hand, not by arming, so that re-arming for MP2K has a shadow of another kind to
    // leave alone.
    m->bus.attach_shadow(std::make_unique<GaxHle>());
    const GaxHle* gax = m->bus.gax_hle();

    // "off" leaves everything in place.
    const Mp2kHle* before = m->bus.mp2k_hle();
    EXPECT_EQ(arm_engine_hle(*m, "off"), "engine HLE pinned off by package");
    // The same pointer, so "off" neither removed nor rebuilt the armed shadow.
    EXPECT_EQ(m->bus.mp2k_hle(), before);

    // Detection again: the MP2K shadow comes back with hooks 0 and monitor.need 1, its defaults,
    // while the GAX pointer stays the same.
    arm_engine_hle(*m, std::nullopt);
    ASSERT_TRUE(m->bus.mp2k_hle());
    EXPECT_EQ(m->bus.mp2k_hle()->hooks, 0u);
    EXPECT_EQ(m->bus.mp2k_hle()->monitor.need, 1u);
    EXPECT_EQ(m->bus.gax_hle(), gax);
}

TEST(EngineArming, HookAddressesDropTheThumbBit) {
    // Each site pairs a position with a routine address; only the address appears in the output.
    const Mp2kSite sites[] = {{0, 0x03001001}, {4, 0x03002000}, {8, 0x0203FFFF}};
    // Addresses come out as lower-case hex with eight digits and the low bit cleared: 0x03001001
    // becomes 0x03001000 and 0x0203FFFF becomes 0x0203fffe, while even addresses are unchanged.
    EXPECT_EQ(format_hook_addresses(sites),
              (std::vector<std::string>{"0x03001000", "0x03002000", "0x0203fffe"}));
}

}  // namespace
}  // namespace zolvak::sound
