// Battle map capture from the game's DMA transfers, the questions the
// renderers ask of it, the frame's battle surface with its epochs, the
// backdrop stretch, and the margin rows of frames that show the map.
#include <cmath>
#include <limits>

#include "game/qorv_console_hooks.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_state.hpp"
#include "stage_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::bg_colour;
namespace {

// ---- Identity gates -------------------------------------------------------------

struct GateCase {
    // The name is printed with each failing expectation. The other fields pair three identity
    // inputs and three switches with the capture switch and edge mode that must follow from them.
    const char* name;
    bool patch_stage;     // the stage capture's switch
    bool patch_bg;        // the BG patch's switch
    const char* bg_edge;  // the edge switch's text, nullptr = unset
    bool recognised;      // the identity table knows the image
    bool stage_code;      // the stage code range is intact
    bool enabled;         // expected capture switch
    BgEdge edge;          // expected edge mode
};

// A plain parameterised test with no bus: StageState::create and bg_patch_mode decide from the
// image, the identity table and the switches alone.
class StageGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(StageGateTest, CaptureAndEdgeFollowIdentityAndSwitches) {
    const GateCase c = GetParam();
    std::vector<u8> image = synthetic_image(7);
    SyntheticIdentity identity;
    // Registers the synthetic image as release A, so the table's digest matches this exact image.
    identity.recognise(image, core::ImageRelease::A);
    // The image stays known as release A, but its stage code is no longer what the capture
    // expects. This isolates the stage-code check from the whole-image check.
    if (!c.stage_code) {
        // Still the recognised release, but with other stage code.
        image[core::kStageCodeOffset + 100] ^= 1;
        // Re-digesting after the bit flip keeps the whole-image identity matching. Without it the
        // case would fail as an unknown image instead.
        identity.table.releases[0].image = identity.digest(image);
    }
    game::GameSwitches switches;
    switches.patch_stage = c.patch_stage;
    switches.patch_bg = c.patch_bg;
    if (c.bg_edge) switches.bg_edge = c.bg_edge;
    // The unrecognised cases use the shipped table instead of the synthetic one. The table then
    // yields no capture and the Wrap edge for this image.
    const core::IdentityTable& used =
        c.recognised ? identity.table : core::shipped_identity_table();

    // Whatever the switches say, a freshly created state has learnt nothing: no sources, no
    // origins and no captured layer.
    const StageState state = StageState::create(image, used, switches);
    EXPECT_EQ(state.enabled, c.enabled) << c.name;
    EXPECT_FALSE(state.source_a || state.source_b || state.origin_a || state.origin_b);
    EXPECT_FALSE(state.captured_a || state.captured_b);
    // The edge mode is decided apart from the capture switch. With the stage patch off, "clamp" is
    // still honoured; with the BG patch off, the edge falls back to Wrap.
    EXPECT_EQ(bg_patch_mode(image, used, switches), c.edge) << c.name;
}

// Edge text is matched exactly: "Clamp" with a capital and the empty text both leave the default
// Transparent. A differing stage code disables the capture but keeps Transparent, while an unknown
// image gives Wrap.
INSTANTIATE_TEST_SUITE_P(
    Gates, StageGateTest,
    ::testing::Values(
        GateCase{"supported", true, true, nullptr, true, true, true, BgEdge::Transparent},
        GateCase{"unknown image", true, true, nullptr, false, true, false, BgEdge::Wrap},
        GateCase{"stage code differs", true, true, nullptr, true, false, false,
                 BgEdge::Transparent},
        GateCase{"stage patch off", false, true, "clamp", true, true, false, BgEdge::Clamp},
        GateCase{"BG patch off", true, false, "clamp", true, true, false, BgEdge::Wrap},
        GateCase{"clamp", true, true, "clamp", true, true, true, BgEdge::Clamp},
        GateCase{"wrap", true, true, "wrap", true, true, true, BgEdge::Wrap},
        GateCase{"letter case counts", true, true, "Clamp", true, true, true, BgEdge::Transparent},
        GateCase{"empty edge", true, true, "", true, true, true, BgEdge::Transparent}));

// ---- Capture ------------------------------------------------------------------

u16 map_entry(u32 row, u32 col) {
    // Entries run from 1 to 0x3FF and are never 0, so a window entry beyond the map's edge, which
    // is 0, can never match a map entry by chance. The values repeat every 1023 cells: row 0,
    // column 0 gives 1, and row 15, column 63 (cell 1023) gives 1 again.
    return static_cast<u16>(1 + (row * 64 + col) % 0x3FF);
}

struct CaptureCase {
    const char* name;
    s32 dst_delta;  // from 0x06006040
    s32 src_delta;  // from the consistent source
    // The number of DMA units copied, each unit_size bytes long.
    u32 units;
    u32 unit_size;
    u16 control;
    bool break_descriptor;
    bool break_window;  // one VRAM entry differs from the map
    bool captured;      // captured A afterwards (it starts captured)
    bool located;       // source A set by this transfer
};

// Combines the bus fixture with the parameter interface, since the capture needs the descriptor,
// EWRAM and VRAM set up.
class CaptureTest : public StageTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureTest, TransfersIntoTheMapArea) {
    const CaptureCase c = GetParam();
    // Both layers start captured, so each case shows whether the transfer keeps or drops capture
    // A. B's flag shows that a write outside B's area leaves B alone.
    game::qorv_state(bus()).stage.enabled = true;
    game::qorv_state(bus()).stage.captured_a = true;
    game::qorv_state(bus()).stage.captured_b = true;
    // Origin (5, 9) is written as 43 and 77, with the pixel bits 3 and 5 below the tile.
    descriptor(5, 9);
    full_map(kMapBase, map_entry);
    window_from_map(0x06006000, kMapBase);
    // One more than the expected 256 is enough to make the transfer unrecognised.
    if (c.break_descriptor) ew16(0x02007F4A, 257);
    // Entry (31, 63) sits at offset 0x800 + 64 * 31 + 2 * 31 = 0xFFE, the far corner of the area.
    // A row copy into window row 1 never touches it, so its failing capture shows that the whole
    // window is compared with the map.
    if (c.break_window) vram16(window_offset(0x06006000, 31, 63), 0x0FFF);
    const u32 dst = 0x06006040 + static_cast<u32>(c.dst_delta);
    // For the row copy, destination 0x06006040 gives window row r = 1 and column c = 0. The
    // consistent source is then kMapBase + 2 * ((1 + 9) * 64 + 5) = kMapBase + 0x50A.
    const u32 src = source_for(kMapBase, dst) + static_cast<u32>(c.src_delta);
    dma(src, dst, c.units, c.unit_size, c.control);

    const StageState& s = game::qorv_state(bus()).stage;
    EXPECT_EQ(s.captured_a, c.captured) << c.name;
    EXPECT_TRUE(s.captured_b) << c.name;  // nothing was written into B's area
    EXPECT_EQ(s.source_a.has_value(), c.located) << c.name;
    if (c.located) {
        // The map base is recovered by subtracting the window cell's map offset from the source,
        // which is why a misaligned or too-low source cannot be located.
        EXPECT_EQ(*s.source_a, kMapBase) << c.name;
        // The origin comes from the descriptor with the three pixel bits dropped, so 43 and 77
        // give tiles 5 and 9.
        EXPECT_EQ(*s.origin_a, (ppu::TileOrigin{5, 9})) << c.name;
    }
    EXPECT_FALSE(s.source_b.has_value()) << c.name;
}

// Worked destinations: 0x800 + 6 lands at 0x06006846, window row 1, column 32 + 3 = 35. "ending
// inside" starts at 0x06005FFE, so its second unit writes 0x06006000 and drops the capture.
// "ending before" starts at 0x06005FFC and ends at 0x06005FFF, so it leaves the capture but
// locates nothing. "map would start below EWRAM" moves the source by -0x12000, which would put the
// base at 0x01FFE000.
INSTANTIATE_TEST_SUITE_P(
    Transfers, CaptureTest,
    ::testing::Values(
        CaptureCase{"row copy", 0, 0, 32, 2, 0x8000, false, false, true, true},
        CaptureCase{"one unit in the right block", 0x800 + 6, 0, 1, 2, 0x8000, false, false, true,
                    true},
        CaptureCase{"last entry of the area", 0xFBE, 0, 1, 2, 0x8000, false, false, true, true},
        CaptureCase{"window differs", 0, 0, 32, 2, 0x8000, false, true, false, true},
        CaptureCase{"32-bit units", 0, 0, 16, 4, 0x8400, false, false, false, false},
        CaptureCase{"33 units", 0, 0, 33, 2, 0x8000, false, false, false, false},
        CaptureCase{"destination decrements", 0, 0, 8, 2, 0x8020, false, false, false, false},
        CaptureCase{"source fixed", 0, 0, 8, 2, 0x8100, false, false, false, false},
        CaptureCase{"descriptor differs", 0, 0, 32, 2, 0x8000, true, false, false, false},
        CaptureCase{"odd source", 0, 1, 32, 2, 0x8000, false, false, false, false},
        CaptureCase{"map would start below EWRAM", 0, -0x12000, 32, 2, 0x8000, false, false, false,
                    false},
        CaptureCase{"ending inside the area", -0x42, 0, 2, 2, 0x8000, false, false, false, false},
        CaptureCase{"ending before the area", -0x44, 0, 2, 2, 0x8000, false, false, true, false}));

// The capture switch is never turned on here, so even a consistent row copy over a matching window
// neither locates the map nor clears the captured flag.
TEST_F(StageTest, DisabledCaptureIgnoresEverything) {
    game::qorv_state(bus()).stage.captured_a = true;
    descriptor(0, 0);
    full_map(kMapBase, map_entry);
    window_from_map(0x06006000, kMapBase);
    dma(source_for(kMapBase, 0x06006000), 0x06006000, 32);
    EXPECT_TRUE(game::qorv_state(bus()).stage.captured_a);
    EXPECT_FALSE(game::qorv_state(bus()).stage.source_a.has_value());
}

// The full map must fit in EWRAM: base 0x0203E000 is the last one allowed.
TEST_F(StageTest, MapBaseLimit) {
    // These two lines only make source_for use origin (0, 0). The stage state is reset for each
    // base below, but the descriptor in EWRAM stays.
    game::qorv_state(bus()).stage.enabled = true;
    descriptor(0, 0);
    // 0x0203E000 plus 64 * 64 * 2 = 0x2000 bytes ends exactly at 0x02040000. Two bytes higher, the
    // map would overrun EWRAM by one entry.
    for (const u32 base : {0x0203E000u, 0x0203E002u}) {
        // Sources stay once learnt, so without this reset the first base would still be set when
        // the second is tried.
        game::qorv_state(bus()).stage = StageState{};
        game::qorv_state(bus()).stage.enabled = true;
        // One unit into window row 0, column 32 reads base + 64. No map or window is filled,
        // because only the location is checked here.
        dma(source_for(base, 0x06006800), 0x06006800, 1);
        EXPECT_EQ(game::qorv_state(bus()).stage.source_a.has_value(), base == 0x0203E000u)
            << std::hex << base;
    }
}

// A window reaching past map column 63 expects zero entries there.
TEST_F(StageTest, WindowPastTheMapEdgeExpectsZero) {
    // With origin (40, 50), the window covers map rows 50 to 81 and columns 40 to 103. Most of it
    // therefore lies beyond the map and must hold zeros.
    game::qorv_state(bus()).stage.enabled = true;
    descriptor(40, 50);
    full_map(kMapBase, map_entry);
    window_from_map(0x06006000, kMapBase);
    // Only four units are copied, yet the capture holds, because the whole window, off-map zeros
    // included, agrees with the map.
    dma(source_for(kMapBase, 0x06006000), 0x06006000, 4);
    EXPECT_TRUE(game::qorv_state(bus()).stage.captured_a);
    // Window row 20 at origin row 50 is map row 70. A non-zero entry there cannot come from the
    // map.
    vram16(window_offset(0x06006000, 20, 40), 0x0001);  // beyond row 63
    dma(source_for(kMapBase, 0x06006000), 0x06006000, 4);
    EXPECT_FALSE(game::qorv_state(bus()).stage.captured_a);
    EXPECT_EQ(*game::qorv_state(bus()).stage.source_a, kMapBase);  // located all the same
}

// Layer B learns its own map; sources stay once learnt.
TEST_F(StageTest, LayerBAndLastingSources) {
    // Layer B uses its own map base and the VRAM area at 0x06007000, apart from A's 0x06006000.
    constexpr u32 kMapB = 0x02020000;
    game::qorv_state(bus()).stage.enabled = true;
    descriptor(3, 4);
    // The 0x2000 bit keeps every entry non-zero and apart from layer A's values.
    full_map(kMapB, [](u32 r, u32 c) { return static_cast<u16>(0x2000 | (r * 3 + c)); });
    window_from_map(0x06007000, kMapB);
    // Destination 0x06007880 is window row 2, column 32 (bit 11 selects the right block). The
    // source is kMapB + 2 * ((2 + 4) * 64 + 35).
    dma(source_for(kMapB, 0x06007880), 0x06007880, 16);
    EXPECT_TRUE(game::qorv_state(bus()).stage.captured_b);
    EXPECT_EQ(*game::qorv_state(bus()).stage.source_b, kMapB);
    EXPECT_EQ(*game::qorv_state(bus()).stage.origin_b, (ppu::TileOrigin{3, 4}));
    // A 32-bit copy over the area drops the capture but not what was learnt.
    dma(0x02000000, 0x06007000, 8, 4, 0x8400);
    EXPECT_FALSE(game::qorv_state(bus()).stage.captured_b);
    EXPECT_EQ(*game::qorv_state(bus()).stage.source_b, kMapB);
}

// The DMA engine offers every finished transfer to the capture: the game's
// row copies locate the map, a later copy of other data drops it.
TEST_F(StageTest, TheDmaEngineFeedsTheCapture) {
    // Installing the game's hooks is what makes the bus's own DMA engine report finished transfers
    // to the capture.
    bus().game_hooks = zolvak::game::qorv_game_hooks();
    game::qorv_state(bus()).stage.enabled = true;
    descriptor(6, 3);
    full_map(kMapBase, map_entry);
    window_from_map(0x06006000, kMapBase);
    // Writes DMA3's source, destination and count/control registers. The count fills the low half
    // of the last word and the control fills the high half, so the final write starts the
    // transfer.
    auto dma3 = [&](u32 src, u32 dst, u32 count, u16 control) {
        bus().write32(0x040000D4, src);
        bus().write32(0x040000D8, dst);
        bus().write32(0x040000DC, count | static_cast<u32>(control) << 16);
    };
    // Map columns 38-63 into the right block of window row 2.
    dma3(source_for(kMapBase, 0x06006880), 0x06006880, 26, 0x8000);
    EXPECT_TRUE(game::qorv_state(bus()).stage.captured_a);
    EXPECT_EQ(game::qorv_state(bus()).stage.source_a, kMapBase);
    EXPECT_EQ(game::qorv_state(bus()).stage.origin_a, (ppu::TileOrigin{6, 3}));
    // Other data copied into A's area, here with 32-bit units, drops the capture made by the
    // earlier row copy.
    dma3(0x02000000, 0x06006100, 4, 0x8400);
    EXPECT_FALSE(game::qorv_state(bus()).stage.captured_a);
}

// ---- What the renderers ask ------------------------------------------------------

struct LayerCase {
    const char* name;
    u16 dispcnt;
    u32 n;
    u16 cnt;
    bool enabled;
    // 0 names layer A and 1 names layer B; nullopt means the background shows no captured map.
    std::optional<u32> layer;
};

class CapturedLayerTest : public StageTest, public ::testing::WithParamInterface<LayerCase> {};

TEST_P(CapturedLayerTest, AnswersPerBgAndMode) {
    const LayerCase c = GetParam();
    // Both layers are located and captured up front, so only the display mode, the background
    // number and its control word decide the answer.
    StageState& s = game::qorv_state(bus()).stage;
    s.enabled = c.enabled;
    s.source_a = 0x02010000;
    s.origin_a = ppu::TileOrigin{1, 2};
    s.captured_a = true;
    s.source_b = 0x02020000;
    s.origin_b = ppu::TileOrigin{1, 2};
    s.captured_b = true;
    io(0x00, c.dispcnt);
    // Control registers sit at 0x08 + 2n for BG0 to BG3. BG4 has none, so nothing is written for
    // it.
    if (c.n < 4) io(0x08 + 2 * c.n, c.cnt);
    EXPECT_EQ(captured_layer(bus(), c.n), c.layer) << c.name;
}

// Control 0x4C03 answers layer A and 0x4E02 answers layer B. BG3 answers with dispcnt 0, so the
// enable bits play no part here. Mode 1 keeps BG1 but not BG2, and mode 2 answers nothing.
INSTANTIATE_TEST_SUITE_P(
    Layers, CapturedLayerTest,
    ::testing::Values(LayerCase{"BG0 layer A", 0x0100, 0, 0x4C03, true, 0u},
                      LayerCase{"BG3 layer B", 0x0000, 3, 0x4E02, true, 1u},
                      LayerCase{"mode 1 BG1", 0x0001, 1, 0x4E02, true, 1u},
                      LayerCase{"mode 1 BG2", 0x0001, 2, 0x4C03, true, std::nullopt},
                      LayerCase{"mode 2 BG0", 0x0002, 0, 0x4C03, true, std::nullopt},
                      LayerCase{"other control", 0x0000, 0, 0x4C02, true, std::nullopt},
                      LayerCase{"capture off", 0x0000, 0, 0x4C03, false, std::nullopt},
                      LayerCase{"BG4", 0x0000, 4, 0, true, std::nullopt}));

// A located source is not enough: without captured_a the background is not drawn from the map.
TEST_F(StageTest, UncapturedLayerIsNotShown) {
    StageState& s = game::qorv_state(bus()).stage;
    s.enabled = true;
    s.source_a = 0x02010000;
    s.origin_a = ppu::TileOrigin{};
    io(0x08, 0x4C03);
    EXPECT_EQ(captured_layer(bus(), 0), std::nullopt);
    s.captured_a = true;
    EXPECT_EQ(captured_layer(bus(), 0), 0u);
}

// This second pattern depends on the movement patch rather than the stage capture. It needs mode 0
// with both BG0 and BG1 on, and BG2, whose control is never written, never matches.
TEST_F(StageTest, SecondMapPattern) {
    io(0x08, 0xAA03);
    io(0x0A, 0xAC02);
    io(0x00, 0x0300);
    EXPECT_FALSE(is_stage_layer_alt(bus(), 0));  // movement patch off
    game::qorv_state(bus()).movement.enabled = 1;
    EXPECT_TRUE(is_stage_layer_alt(bus(), 0));
    EXPECT_TRUE(is_stage_layer_alt(bus(), 1));
    EXPECT_FALSE(is_stage_layer_alt(bus(), 2));
    io(0x00, 0x0301);  // mode 1
    EXPECT_FALSE(is_stage_layer_alt(bus(), 0));
    io(0x00, 0x0100);  // BG1 off
    EXPECT_FALSE(is_stage_layer_alt(bus(), 0));
}

// ---- Battle surface and map planes -------------------------------------------------

struct SurfaceCase {
    const char* name;
    u8 release;
    u16 dispcnt;
    u16 bg0, bg1, bg2, bg3;
    // The scene word the game keeps at 0x02007F10; the cases accept scenes up to 161 and reject
    // 162.
    u16 scene;
    // The first background of the recognised pair (0 or 2), or nullopt when no battle map is
    // recognised.
    std::optional<u64> pair;
};

class SurfaceTest : public StageTest, public ::testing::WithParamInterface<SurfaceCase> {};

TEST_P(SurfaceTest, RecognisesTheBattleMap) {
    const SurfaceCase c = GetParam();
    // Release 0 is rejected whatever the registers hold.
    game::qorv_state(bus()).movement.release_b = c.release;
    io(0x00, c.dispcnt);
    io(0x08, c.bg0);
    io(0x0A, c.bg1);
    io(0x0C, c.bg2);
    io(0x0E, c.bg3);
    io(0x10, 0xFE05);  // bits 9-15 are not scroll
    io(0x12, 0x0123);
    io(0x18, 0x0111);
    io(0x1A, 0x0022);
    ew16(0x02007F10, c.scene);
    const auto surface = battle_surface(bus());
    ASSERT_EQ(surface.has_value(), c.pair.has_value()) << c.name;
    if (!surface) return;
    EXPECT_EQ(surface->pair, *c.pair) << c.name;
    EXPECT_EQ(surface->scene, c.scene);
    // The scroll packs the horizontal offset in the low half and the vertical offset in the high
    // half, each cut to 9 bits. For pair 0, 0xFE05 and 0x0123 give 0x005 and 0x123.
    EXPECT_EQ(surface->scroll, *c.pair == 0 ? (0x005u | 0x123u << 16) : (0x111u | 0x22u << 16));
    // The stage state is untouched here, so there is no captured origin to carry.
    EXPECT_FALSE(surface->captured_origin.has_value());
}

// When both pairs qualify, BG0/BG1 is chosen. "pair off" turns on BG2 and BG3, but their controls
// are zero, while BG0 and BG1 are off.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, SurfaceTest,
    ::testing::Values(
        SurfaceCase{"BG0/BG1", 1, 0x0100, 0x4C03, 0x4E02, 0, 0, 161, 0u},
        SurfaceCase{"BG2/BG3", 2, 0x0800, 0, 0, 0x4C03, 0x4E02, 0, 2u},
        SurfaceCase{"BG0/BG1 wins", 1, 0x0F00, 0x4C03, 0x4E02, 0x4C03, 0x4E02, 3, 0u},
        SurfaceCase{"pair off", 1, 0x0C00, 0x4C03, 0x4E02, 0, 0, 3, std::nullopt},
        SurfaceCase{"first release", 0, 0x0100, 0x4C03, 0x4E02, 0, 0, 3, std::nullopt},
        SurfaceCase{"scene 162", 1, 0x0100, 0x4C03, 0x4E02, 0, 0, 162, std::nullopt},
        SurfaceCase{"mode 1", 1, 0x0101, 0x4C03, 0x4E02, 0, 0, 3, std::nullopt},
        SurfaceCase{"forced blank", 1, 0x0180, 0x4C03, 0x4E02, 0, 0, 3, std::nullopt}));

TEST_F(StageTest, SurfaceCarriesTheCapturedOrigin) {
    game::qorv_state(bus()).movement.release_b = 1;
    io(0x00, 0x0100);
    io(0x08, 0x4C03);
    io(0x0A, 0x4E02);
    game::qorv_state(bus()).stage.origin_a = ppu::TileOrigin{6, 7};
    // A located origin alone is not passed on; only once captured_a is set does the surface carry
    // it.
    EXPECT_FALSE(battle_surface(bus())->captured_origin.has_value());
    game::qorv_state(bus()).stage.captured_a = true;
    EXPECT_EQ(battle_surface(bus())->captured_origin, (ppu::TileOrigin{6, 7}));
}

// Only appearance, disappearance and scene changes advance the epoch.
TEST(MapPlanes, EpochCountsSceneChanges) {
    struct Step {
        std::optional<ppu::MapSurface> surface;
        u64 epoch;
        const char* line;
    };
    // Built as pair, origin, scroll and scene. pair2 changes the first three but keeps scene 5.
    const ppu::MapSurface pair0{0, std::nullopt, 0x10, 5};
    const ppu::MapSurface pair2{2, ppu::TileOrigin{1, 1}, 0x20, 5};
    const ppu::MapSurface scene7{2, std::nullopt, 0x20, 7};
    const Step steps[] = {
        {std::nullopt, 0, ""},
        {pair0, 1, "QORV_STAGE frame=101 epoch=1 id=Some(5) bg=Some(0)\n"},
        {pair2, 1, ""},  // pair, scroll and origin do not count
        {scene7, 2, "QORV_STAGE frame=103 epoch=2 id=Some(7) bg=Some(2)\n"},
        {std::nullopt, 3, "QORV_STAGE frame=104 epoch=3 id=None bg=None\n"},
    };
    MapPlanes planes;
    u64 frame = 100;
    for (const Step& step : steps) {
        ::testing::internal::CaptureStderr();
        // The width changes every frame, so the checks below show that the size is stored on every
        // call, whether the epoch moves or not. The last argument switches the log on.
        planes.begin_frame(step.surface, 320 + frame, 200, frame, true);
        // A logged line names the frame, the new epoch, the scene id and the pair, with None when
        // the map has gone.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), step.line) << frame;
        EXPECT_EQ(planes.epoch, step.epoch) << frame;
        EXPECT_EQ(planes.last_surface, step.surface);
        EXPECT_EQ(planes.width, 320 + frame);
        EXPECT_EQ(planes.height, 200u);
        ++frame;
    }
}

TEST(MapPlanes, SilentWithoutTheLogSwitch) {
    MapPlanes planes;
    ::testing::internal::CaptureStderr();
    // Even with the log off, the appearance of a surface advances the epoch from 0 to 1.
    planes.begin_frame(ppu::MapSurface{}, 240, 160, 1, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(planes.epoch, 1u);
}

// ---- Backdrop stretch -------------------------------------------------------------

struct SkyCase {
    const char* name;
    bool side;
    u64 width, wide_y;
    DialogueStyle style;
    float scale, x, y;
    s32 inset;
};

class SkyLayoutTest : public ::testing::TestWithParam<SkyCase> {};

TEST_P(SkyLayoutTest, StretchFromTheTextBoxSettings) {
    const SkyCase c = GetParam();
    // The stretch is worked out from the side, the widened frame's width, the margin height and
    // the text-box style.
    const ppu::SkyLayer sky = sky_layout(c.side, c.width, c.wide_y, c.style);
    EXPECT_FLOAT_EQ(sky.scale, c.scale) << c.name;
    EXPECT_FLOAT_EQ(sky.x_offset, c.x) << c.name;
    EXPECT_FLOAT_EQ(sky.y_offset, c.y) << c.name;
    EXPECT_EQ(sky.inset, c.inset) << c.name;
    EXPECT_EQ(sky.wide_y, static_cast<s32>(c.wide_y)) << c.name;
    EXPECT_EQ(sky.side, c.side) << c.name;
}

// Non-finite styles check the fallbacks: a NaN or infinite scale gives 2.0, and a NaN length gives
// no inset.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Styles, SkyLayoutTest,
    ::testing::Values(
        SkyCase{
            "scale clamps to 3", false, 400, 80, {5.0f, 1.5f, 2.0f, -1.0f}, 6.0f, 4.0f, -2.0f, 60},
        SkyCase{"scale clamps to 0.5", false, 240, 0, {0.1f, 1.0f, 0, 0}, 0.5f, 0, 0, 0},
        SkyCase{"right side", true, 400, 40, {1.0f, 2.5f, 1.0f, 0}, 1.5f, 1.5f + 400 - 360, 0, 120},
        SkyCase{"NaN scale", false, 240, 80, {kNan, 1.0f, 0, 0}, 2.0f, 0, 0, 0},
        SkyCase{"infinite scale", false, 240, 80, {kInf, 1.0f, 0, 0}, 2.0f, 0, 0, 0},
        SkyCase{"NaN length", false, 240, 0, {1.0f, kNan, 0, 0}, 1.0f, 0, 0, 0},
        SkyCase{"short length", false, 240, 0, {1.0f, 0.2f, 0, 0}, 1.0f, 0, 0, 0},
        SkyCase{
            "half rounds away from zero", false, 240, 0, {1.0f, 1.1875f, 0, 0}, 1.0f, 0, 0, 23}));

// ---- Frames that show the battle map ------------------------------------------------

// Solid 4-bit tiles 1-8 and 256 distinct palette colours, so that a pixel
// names the map entry it came from.
class BattleFrameTest : public StageTest {
protected:
    static constexpr u16 kBackdrop = 0x0123;
    static constexpr u32 kOx = 2;
    static constexpr u32 kOy = 4;
    static constexpr u16 kHofs = 13;
    static constexpr u16 kVofs = 5;

    // The bank in the top four bits runs from 0 to 15 and the tile from 1 to 8, so a pixel's
    // colour index is bank * 16 + tile. For row 4, column 2 that is bank 2, tile 7, index 39.
    static u16 entry(u32 row, u32 col) {
        const u32 bank = (row * 7 + col * 3) % 16;
        const u32 tile = 1 + (row + col) % 8;
        return static_cast<u16>(bank << 12 | tile);
    }

    void SetUp() override {
        StageTest::SetUp();
        // Palette entry 0 is the backdrop that fills everything beyond the map.
        pal(0, kBackdrop);
        for (u32 i = 1; i < 256; ++i) pal(i, bg_colour(i));
        // Tile t is solid in colour t, so every pixel of an entry shows the same palette index.
        for (u32 t = 1; t <= 8; ++t) solid_tile4(0, t, static_cast<u8>(t));
        hide_all_sprites();
        // Captures layer A from one consistent row copy, so BG0 is drawn from the full map.
        captured_map_a(kMapBase, kOx, kOy, entry);
        // 0x4C03 is the control the capture recognises for layer A.
        io(0x08, 0x4C03);
        io(0x10, kHofs);
        io(0x12, kVofs);
        io(0x00, 0x0100);  // BG0 alone: shown through the capture, not the pair test
        // 40 extra columns on each side; together with a margin of 63 rows, native pixel (x, y)
        // lands at wide (40 + x, 63 + y).
        set_wide_x(40);
    }

    // What widened row r, column i must show: the full map at the scroll
    // position, the backdrop beyond the map's edges.
    u16 expected(u64 r, u64 i) const {
        // The margin rows above the native frame come first, so the native line is the widened row
        // minus the margin height.
        const s64 line = static_cast<s64>(r) - static_cast<s64>(bus_->margins().y);
        const s64 v = line + kVofs;
        const s64 h = static_cast<s64>(i) + kHofs - static_cast<s64>(bus_->margins().x);
        // This rounds towards minus infinity for negative positions. With a 63-row margin, row 0
        // gives v = -58 and -((7 + 58) / 8) = -8, so map row 4 - 8 = -4 shows the backdrop.
        const s64 row = kOy + (v >= 0 ? v / 8 : -((7 - v) / 8));
        const s64 col = kOx + (h >= 0 ? h / 8 : -((7 - h) / 8));
        if (row < 0 || row > 63 || col < 0 || col > 63) return kBackdrop;
        const u16 e = entry(static_cast<u32>(row), static_cast<u32>(col));
        // Unpacks the bank and tile back into the palette index that SetUp gave a distinct colour.
        return bg_colour((e >> 12) * 16 + (e & 0x3FF));
    }

    void expect_whole_frame() {
        // 160 native rows plus a margin of wide_y rows above and below.
        const u64 rows = 160 + 2 * bus().margins().y;
        for (u64 r = 0; r < rows; ++r) {
            for (u64 i = 0; i < wide_width(); ++i) {
                ASSERT_EQ(wide(i, r), expected(r, i)) << "row " << r << " column " << i;
            }
        }
    }
};

TEST_F(BattleFrameTest, MarginRowsShowTheFullMap) {
    EXPECT_TRUE(game::qorv_state(bus()).stage.captured_a);
    // One-row and 63-row margins: with 63 rows, the top rows reach above map row 0 and must show
    // the backdrop.
    for (const u64 wide_y : {1u, 63u}) {
        set_wide_y(wide_y);
        ASSERT_TRUE(ppu::stage_shown(bus()));
        draw_frame();
        expect_whole_frame();
    }
    // The native frame is the console's own picture of the VRAM window.
    for (u32 y = 0; y < 160; y += 9) {
        // The native frame is compared with the widened frame at the 63-row margin left by the
        // loop above.
        for (u32 x = 0; x < 240; x += 7) ASSERT_EQ(native(x, y), wide(40 + x, 63 + y));
    }
}

TEST_F(BattleFrameTest, ParallelAndSequentialPassesAgree) {
    set_wide_y(64);
    set_parallel(false);
    draw_frame();
    expect_whole_frame();
    // A 64-row margin on each side gives 160 + 128 rows to compare.
    const auto sequential = wide_frame_rows(160 + 128);
    set_parallel(true);
    draw_frame();
    EXPECT_EQ(wide_frame_rows(160 + 128), sequential);
}

// A write into the map area drops the capture: the frame is no longer a
// battle-map frame and stays unshifted.
TEST_F(BattleFrameTest, OverwrittenMapIsNotShown) {
    set_wide_y(16);
    // A single unit into A's area is enough to drop the capture.
    dma(0x02000000, 0x06006100, 1);
    EXPECT_FALSE(ppu::stage_shown(bus()));
    draw_frame();
    // With the map no longer shown, the picture is not moved down by the margin, so widened row 10
    // holds native row 10.
    for (u32 x = 0; x < 240; x += 5) ASSERT_EQ(wide(40 + x, 10), native(x, 10));
}

// With the status box being composed, the interface-layer rows are shifted
// and get their margin rows too, alike in both passes.
TEST_F(BattleFrameTest, InterfaceRowsAgreeInBothPasses) {
    set_wide_y(64);
    const u64 size = (160 + 128) * wide_width();
    auto run = [&](bool parallel) {
        set_parallel(parallel);
        // Drawing every native line first fills the frame that the margin pass then moves and
        // extends.
        for (u32 y = 0; y < 160; ++y) ppu::render_line(bus(), y);
        ppu::UiPass& pass = bus().line.second_pass;
        // Simulates the status box's interface pass. Each row value is its own index cut to 15
        // bits, so a moved pixel shows where it came from.
        pass.region.kind = ppu::kRegionStatusBox;
        pass.region.present = 1;
        pass.row.assign(size, 0);
        for (u64 i = 0; i < 160 * wide_width(); ++i) pass.row[i] = static_cast<u16>(i & 0x7FFF);
        ppu::render_margin_rows(bus());
        return std::make_pair(wide_frame_rows(160 + 128), pass.row);
    };
    const auto sequential = run(false);
    const auto parallel = run(true);
    EXPECT_EQ(parallel.first, sequential.first);
    EXPECT_EQ(parallel.second, sequential.second);
    // The visible rows moved down by 64 rows.
    EXPECT_EQ(sequential.second[64 * wide_width() + 5], 5u);
    // The first pixel of native row 159 lands 64 rows lower, at row 64 + 159.
    EXPECT_EQ(sequential.second[(64 + 159) * wide_width()], (159 * wide_width()) & 0x7FFF);
}

// Forced blank at line 160: the frame turns white, the interface rows are
// shifted but get no margin rows.
TEST_F(BattleFrameTest, ForcedBlankShiftsButKeepsInterfaceRows) {
    set_wide_y(8);
    const u64 width = wide_width();
    // The frame is drawn normally, and forced blank is switched on only afterwards, just before
    // the margin pass.
    for (u32 y = 0; y < 160; ++y) ppu::render_line(bus(), y);
    ppu::UiPass& pass = bus().line.second_pass;
    pass.region.kind = ppu::kRegionStatusBox;
    pass.region.present = 1;
    pass.row.assign((160 + 16) * width, 0x0AAA);
    for (u64 i = 0; i < 160 * width; ++i) pass.row[i] = static_cast<u16>(i & 0x7FFF);
    io(0x00, 0x0180);
    ppu::render_margin_rows(bus());
    const auto rows = wide_frame_rows(160 + 16);
    // 0x7FFF is white; every pixel of the widened frame, margins included, takes it.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](u16 p) { return p == 0x7FFF; }));
    // Index 0's value 0 is now found 8 rows down, so the interface rows were still moved.
    EXPECT_EQ(pass.row[8 * width], 0u);
    EXPECT_EQ(pass.row[(8 + 159) * width + 1], (159 * width + 1) & 0x7FFF);
    EXPECT_EQ(pass.row[(8 + 160) * width], 0x0AAA);  // the bottom margin is not drawn
    EXPECT_EQ(pass.row[0], 0u);  // nor the top one: it keeps what the move left there
    // Both pass flags are cleared once the margin pass is over.
    EXPECT_EQ(bus().line.rows_shifted, 0);
    EXPECT_EQ(bus().line.ui_pass_active, 0);
}

// Splitting a chunk in two jobs (as a four-thread pool does) renders the
// same rows as one job.
TEST_F(BattleFrameTest, SplitChunksRenderTheSameRows) {
    // 71 rows give two margins of 71 rows each, taken alternately by the two parity chunks, and a
    // split point that is not a half.
    constexpr u64 kWideY = 71;
    set_wide_y(kWideY);
    draw_frame();  // latches the backdrop the margin rows use
    const u64 width = wide_width();
    const u16 disp = 0x0100;
    for (u64 parity = 0; parity < 2; ++parity) {
        // The chunk renderer is called here outside the margin pass, so these flags are set by
        // hand to match what that pass sets.
        bus().line.rows_shifted = 1;  // as during the margin pass
        bus().line.ui_pass_active = 1;
        std::vector<u16> whole(kWideY * width);
        ppu::render_rows_chunk(bus(), disp, kWideY, width, parity, 0, whole, {});
        std::vector<u16> split(kWideY * width);
        // The split falls at row 35. The second call starts at row 35 of the same chunk, so its
        // rows must follow on from the first call's.
        const u64 first = kWideY / 2;
        ppu::render_rows_chunk(bus(), disp, kWideY, width, parity, 0,
                               std::span<u16>(split).first(first * width), {});
        ppu::render_rows_chunk(bus(), disp, kWideY, width, parity, first,
                               std::span<u16>(split).subspan(first * width), {});
        EXPECT_EQ(split, whole) << parity;
        // Row i of chunk `parity` is margin row k = parity + 2 i.
        for (u64 i = 0; i < kWideY; ++i) {
            const u64 k = parity + 2 * i;
            // Margin rows past the top margin belong to the bottom one. For parity 1 and i = 40, k
            // = 81 is frame row 241.
            const u64 frame_row = k < kWideY ? k : k + 160;
            ASSERT_EQ(whole[i * width + 100], expected(frame_row, 100)) << i;
        }
    }
}

TEST_F(BattleFrameTest, StageShownNeedsMarginRowsAndAPatch) {
    // With no margin rows there is nothing to show the map in.
    set_wide_y(0);
    EXPECT_FALSE(ppu::stage_shown(bus()));
    set_wide_y(8);
    EXPECT_TRUE(ppu::stage_shown(bus()));
    game::qorv_state(bus()).stage.enabled = false;
    EXPECT_FALSE(ppu::stage_shown(bus()));
    // The movement patch alone lets the pair test decide.
    game::qorv_state(bus()).movement.enabled = 1;
    // With only the movement patch on, the map is shown only when the BG0/BG1 pair pattern
    // matches; BG1 is still unset here.
    EXPECT_FALSE(ppu::stage_shown(bus()));
    io(0x0A, 0x4E02);
    io(0x14, kHofs);
    io(0x16, kVofs);
    // Enables BG0 and BG1 in mode 0. With BG1's control and scroll now set, the pair test matches.
    io(0x00, 0x0300);
    EXPECT_TRUE(ppu::stage_shown(bus()));
}

}  // namespace
}  // namespace zolvak::game::testing
