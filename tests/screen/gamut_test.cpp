/*
 * Tests the gamut setting words, the EDID chromaticity parser, the scan of a DRM-style folder tree
 * for the widest connected panel, the choice of output gamut, and the colour-probe event handlers.
 * Synthetic EDID blocks are built from 10-bit codes by edid_block, and each expected value is
 * primaries_of the same codes, so expectations derive from the codes rather than from hand-typed
 * decimals. The DrmTree fixture writes one folder per connector, holding a status file and an
 * optional edid file, under a temporary root unique to each test. FakeSources returns preset
 * answers and counts its calls, so the tests can check which sources choose_output_gamut consults
 * and in what order.
 */
#include "screen/gamut.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

namespace fs = std::filesystem;

// 10-bit EDID chromaticity codes in the order red x, red y, green x, green y,
// blue x, blue y, white x, white y.
using Codes = std::array<unsigned, 8>;

// Display P3 as a panel reports it (codes of 1/1024), white (0.3125, 0.3291);
// the low bits are 00, 00, 11, 11, 10, 01, 00, 01 and catch misplaced bits.
constexpr Codes kP3Panel{696, 328, 271, 707, 154, 61, 320, 337};
// The three sRGB-like panels differ only in red x. kJustNarrow and kJustWide are one code apart
// and straddle 1.02 times the sRGB triangle (about 0.11205 × 1.02 = 0.114291), which is the
// boundary WideMeansMoreThanTwoPercentOverSrgb exercises.
constexpr Codes kSrgbPanel{655, 338, 307, 614, 154, 61, 320, 337};   // area 0.1119
constexpr Codes kJustNarrow{664, 338, 307, 614, 154, 61, 320, 337};  // area 0.114274
constexpr Codes kJustWide{665, 338, 307, 614, 154, 61, 320, 337};    // area 0.114537
constexpr Codes kWiderPanel{720, 300, 200, 740, 140, 50, 320, 337};  // area 0.1837

// Divides each code by 1024, a power of two, so the doubles are exact and EXPECT_EQ can compare
// them with the parser's output without a tolerance.
Primaries primaries_of(const Codes& c) {
    const auto f = [](unsigned code) { return code / 1024.0; };
    return {f(c[0]), f(c[1]), f(c[2]), f(c[3]), f(c[4]), f(c[5]), f(c[6]), f(c[7])};
}

// Builds a 128-byte base block: the fixed 8-byte header, two maker bytes, the low two bits of each
// code packed into bytes 25 (red and green) and 26 (blue and white), the high eight bits into
// bytes 27 to 34, and a checksum byte last.
std::vector<u8> edid_block(const Codes& codes) {
    std::vector<u8> block(128, 0);
    const u8 header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), block.begin());
    block[8] = 0x10;  // some maker bytes, so the block is not all zero
    block[9] = 0xAC;
    for (std::size_t i = 0; i < 8; ++i) {
        // Shifts of 6, 4, 2 and 0 place the first coordinate of each group of four in the top
        // bits. For green y = 707: 707 & 3 = 3 goes to bits 1..0 of byte 25, and 707 >> 2 = 176
        // goes to byte 30.
        const u8 shift = static_cast<u8>(6 - 2 * (i % 4));
        block[i < 4 ? 25 : 26] |= static_cast<u8>((codes[i] & 3) << shift);
        block[27 + i] = static_cast<u8>(codes[i] >> 2);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum += block[i];
    // Makes all 128 bytes sum to 0 mod 256. The outer % 256 turns 256 into 0 when the partial sum
    // is already a multiple of 256.
    block[127] = static_cast<u8>((256 - sum % 256) % 256);
    return block;
}

// Matching is exact and case-sensitive: "sRGB" and the short "p3" are both refused.
TEST(GamutWords, ParseExactWordsOnly) {
    EXPECT_EQ(parse_gamut("auto"), Gamut::Auto);
    EXPECT_EQ(parse_gamut("srgb"), Gamut::Srgb);
    EXPECT_EQ(parse_gamut("display-p3"), Gamut::DisplayP3);
    EXPECT_FALSE(parse_gamut("sRGB"));
    EXPECT_FALSE(parse_gamut("p3"));
    EXPECT_EQ(gamut_word(Gamut::DisplayP3), "display-p3");
}

TEST(EdidParse, DecodesTheChromaticityBlock) {
    EXPECT_EQ(parse_edid_primaries(edid_block(kP3Panel)), primaries_of(kP3Panel));
    // Extension blocks after the base block change nothing.
    std::vector<u8> with_extension = edid_block(kWiderPanel);
    // Pads to two blocks with filler bytes. The result must still come from the first 128 bytes
    // alone.
    with_extension.resize(256, 0x5A);
    EXPECT_EQ(parse_edid_primaries(with_extension), primaries_of(kWiderPanel));
    // The kernel vets the checksum; the coordinates are range-checked here.
    std::vector<u8> bad_checksum = edid_block(kP3Panel);
    // Corrupting the checksum must not cause rejection, because the parser does not verify it.
    bad_checksum[127] ^= 0xFF;
    EXPECT_EQ(parse_edid_primaries(bad_checksum), primaries_of(kP3Panel));
}

TEST(EdidParse, RejectsShortForeignOrOutOfRangeBlocks) {
    std::vector<u8> truncated = edid_block(kP3Panel);
    // One byte short of a full base block is refused, and so is an empty input.
    truncated.resize(127);
    EXPECT_FALSE(parse_edid_primaries(truncated));
    EXPECT_FALSE(parse_edid_primaries({}));

    std::vector<u8> foreign = edid_block(kP3Panel);
    // A single wrong header byte marks the block as not EDID.
    foreign[7] = 0xFF;
    EXPECT_FALSE(parse_edid_primaries(foreign));

    // Each of the eight coordinates is zeroed in turn, so a zero is caught wherever it appears,
    // white point included.
    for (std::size_t zeroed = 0; zeroed < 8; ++zeroed) {
        Codes codes = kP3Panel;
        codes[zeroed] = 0;
        EXPECT_FALSE(parse_edid_primaries(edid_block(codes))) << "coordinate " << zeroed;
    }
    EXPECT_FALSE(parse_edid_primaries(edid_block(Codes{})));
    // 1023/1024 is still below 1.
    Codes high = kP3Panel;
    // Sets the largest 10-bit code, which must still pass the range check.
    high[0] = 1023;
    EXPECT_TRUE(parse_edid_primaries(edid_block(high)));
}

// Fixture that gives each test its own fake sysfs folder of DRM connectors.
class DrmTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so tests and parallel runs never
        // share a tree. remove_all clears anything left by an earlier crashed run before the
        // folder is recreated.
        root_ = fs::temp_directory_path() /
                ("zolvak-drm-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes status exactly as given, with no added newline, so the tests control whitespace. A
    // null edid leaves the folder with no edid file at all.
    void connector(const std::string& name, const std::string& status,
                   const std::vector<u8>* edid) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        std::ofstream(dir / "status") << status;
        if (edid) {
            std::ofstream out(dir / "edid", std::ios::binary);
            out.write(reinterpret_cast<const char*>(edid->data()),
                      static_cast<std::streamsize>(edid->size()));
        }
    }

    fs::path root_;
};

TEST_F(DrmTree, PicksTheWidestConnectedPanel) {
    const auto p3 = edid_block(kP3Panel);
    const auto wider = edid_block(kWiderPanel);
    const auto srgb = edid_block(kSrgbPanel);
    std::vector<u8> short_edid = wider;
    short_edid.resize(100);

    // Only card0-DP-1 qualifies in this first pass. The others are a card folder, a disconnected
    // port, a port with no EDID, a narrow sRGB panel, a 100-byte EDID, and an "unknown" status.
    connector("card0", "connected", &wider);  // the card, not a connector
    connector("card0-DP-1", "connected\n", &p3);
    connector("card0-DP-2", "disconnected\n", &wider);
    connector("card0-DP-3", "connected", nullptr);         // no EDID file
    connector("card0-HDMI-A-1", "  connected \n", &srgb);  // not wide
    connector("card0-eDP-1", "connected\n", &short_edid);
    connector("card1-DP-4", "unknown\n", &wider);
    EXPECT_EQ(read_edid_gamut(root_), primaries_of(kP3Panel));

    // A second qualifying panel with the larger area (0.1837 against 0.152) replaces the first.
    connector("card1-DP-5", "connected\n", &wider);
    EXPECT_EQ(read_edid_gamut(root_), primaries_of(kWiderPanel));
}

TEST_F(DrmTree, EqualPanelsKeepTheFirstByName) {
    Codes other_white = kP3Panel;
    other_white[6] = 330;
    const auto a = edid_block(kP3Panel);
    // Both triangles are equal and only the white point differs. DP-2 is written first, yet DP-1's
    // panel is returned, so ties go to the connector that sorts first by name, not to creation
    // order.
    const auto b = edid_block(other_white);  // same triangle, another white
    connector("card0-DP-2", "connected", &b);
    connector("card0-DP-1", "connected", &a);
    EXPECT_EQ(read_edid_gamut(root_), primaries_of(kP3Panel));
}

TEST_F(DrmTree, WideMeansMoreThanTwoPercentOverSrgb) {
    const auto narrow = edid_block(kJustNarrow);
    connector("card0-DP-1", "connected", &narrow);
    // Only a panel just below the threshold is connected, which counts as no wide panel.
    EXPECT_FALSE(read_edid_gamut(root_));
    const auto wide = edid_block(kJustWide);
    connector("card0-DP-2", "connected", &wide);
    EXPECT_EQ(read_edid_gamut(root_), primaries_of(kJustWide));
}

TEST_F(DrmTree, MissingFolderMeansNoPanel) {
    // A missing root and an empty root both give no answer rather than an error.
    EXPECT_FALSE(read_edid_gamut(root_ / "absent"));
    EXPECT_FALSE(read_edid_gamut(root_));
}

// Stands in for the EDID and compositor lookups. It returns the preset optionals and counts each
// call.
class FakeSources final : public GamutSources {
public:
    std::optional<Primaries> edid;
    std::optional<Primaries> compositor;
    int edid_calls = 0;
    int compositor_calls = 0;

    std::optional<Primaries> edid_gamut() override {
        ++edid_calls;
        return edid;
    }
    std::optional<Primaries> compositor_color() override {
        ++compositor_calls;
        return compositor;
    }
};

// A fixed setting returns its constant primaries and logs nothing, even when a wider EDID panel is
// available.
TEST(ChooseOutputGamut, FixedSettingsMeasureNothing) {
    FakeSources sources;
    sources.edid = primaries_of(kWiderPanel);
    const GamutChoice p3 = choose_output_gamut(Gamut::DisplayP3, sources);
    EXPECT_EQ(p3.target, kDisplayP3Primaries);
    const GamutChoice srgb = choose_output_gamut(Gamut::Srgb, sources);
    EXPECT_EQ(srgb.target, kSrgbPrimaries);
    EXPECT_TRUE(p3.lines.empty() && srgb.lines.empty());
    // Neither source may be queried for a fixed setting.
    EXPECT_EQ(sources.edid_calls + sources.compositor_calls, 0);
}

TEST(ChooseOutputGamut, NoWidePanelIsSilentSrgb) {
    FakeSources sources;
    const GamutChoice choice = choose_output_gamut(Gamut::Auto, sources);
    EXPECT_EQ(choice.target, kSrgbPrimaries);
    EXPECT_TRUE(choice.lines.empty());
    // With no EDID answer the compositor is never asked, so the EDID check comes first and
    // short-circuits.
    EXPECT_EQ(sources.compositor_calls, 0);
}

// Shared expected line for the in-app correction. The numbers are the P3 panel codes rounded to
// three places, for example 696/1024 = 0.6797 → 0.680 and 271/1024 = 0.2646 → 0.265.
const char* const kCorrectingLine =
    "color: compositor isn't color-managing this wide-gamut panel — correcting in-app to its "
    "measured primaries [R 0.680,0.320 G 0.265,0.690 B 0.150,0.060]";

TEST(ChooseOutputGamut, WithoutCompositorProtocolCorrectsInApp) {
    FakeSources sources;
    sources.edid = primaries_of(kP3Panel);
    const GamutChoice choice = choose_output_gamut(Gamut::Auto, sources);
    // Without a compositor answer the target is the panel's own measured primaries.
    EXPECT_EQ(choice.target, primaries_of(kP3Panel));  // white included
    EXPECT_EQ(choice.lines,
              (std::vector<std::string>{"color: wide-gamut panel (EDID gamut 0.152); no compositor "
                                        "color-management protocol",
                                        kCorrectingLine}));
}

TEST(ChooseOutputGamut, ManagedOutputEncodesSrgb) {
    FakeSources sources;
    sources.edid = primaries_of(kP3Panel);
    // When the compositor reports a wide output gamut, the app leaves conversion to it and encodes
    // plain sRGB.
    sources.compositor = kDisplayP3Primaries;
    const GamutChoice choice = choose_output_gamut(Gamut::Auto, sources);
    EXPECT_EQ(choice.target, kSrgbPrimaries);
    EXPECT_EQ(choice.lines,
              (std::vector<std::string>{
                  "color: wide-gamut panel (EDID gamut 0.152); compositor reports output gamut "
                  "0.152 [R 0.680,0.320 G 0.265,0.690 B 0.150,0.060]",
                  "color: compositor color-manages this display; encoding sRGB"}));
}

TEST(ChooseOutputGamut, SrgbReportingCompositorStillGetsTheCorrection) {
    FakeSources sources;
    sources.edid = primaries_of(kP3Panel);
    // A compositor that reports only sRGB (area 0.112) for a wide panel is treated as not managing
    // colour, so the in-app correction still applies.
    sources.compositor = kSrgbPrimaries;
    const GamutChoice choice = choose_output_gamut(Gamut::Auto, sources);
    EXPECT_EQ(choice.target, primaries_of(kP3Panel));
    EXPECT_EQ(choice.lines,
              (std::vector<std::string>{
                  "color: wide-gamut panel (EDID gamut 0.152); compositor reports output gamut "
                  "0.112 [R 0.640,0.330 G 0.300,0.600 B 0.150,0.060]",
                  kCorrectingLine}));
}

TEST(ColorProbeEvents, DescriptionAnswers) {
    ColorProbeState state;
    // Unrelated events leave the state Unset. A later Failed or Ready overwrites whatever was
    // there before.
    on_image_description_event(state, ImageDescriptionEvent::Other);
    EXPECT_EQ(state.ready, DescriptionReady::Unset);
    on_image_description_event(state, ImageDescriptionEvent::Failed);
    EXPECT_EQ(state.ready, DescriptionReady::Failed);
    on_image_description_event(state, ImageDescriptionEvent::Ready);
    EXPECT_EQ(state.ready, DescriptionReady::Ready);
}

TEST(ColorProbeEvents, InformationPrimariesAreMillionths) {
    ColorProbeState state;
    // A default-constructed info event adds no primaries.
    on_image_description_info_event(state, ImageDescriptionInfoEvent{});
    EXPECT_FALSE(state.primaries);
    ImageDescriptionInfoEvent event;
    event.kind = ImageDescriptionInfoEvent::Kind::Primaries;
    // Values are millionths, so 680000 becomes 0.68. The result must equal kDisplayP3Primaries
    // exactly.
    event.values = {680000, 320000, 265000, 690000, 150000, 60000, 312700, 329000};
    on_image_description_info_event(state, event);
    ASSERT_TRUE(state.primaries);
    EXPECT_EQ(*state.primaries, kDisplayP3Primaries);
}

TEST(ColorProbeEvents, IccFileDescriptorIsClosed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ColorProbeState state;
    ImageDescriptionInfoEvent event;
    event.kind = ImageDescriptionInfoEvent::Kind::IccFile;
    // Hands over the read end of a real pipe. The handler must close it even though it takes no
    // primaries from an ICC file.
    event.fd = fds[0];
    on_image_description_info_event(state, event);
    // errno is cleared first, so EBADF can only have come from this fcntl on a closed descriptor.
    errno = 0;
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(state.primaries);
    ::close(fds[1]);
}

}  // namespace
}  // namespace zolvak::screen
