// Picture diagnostics: the exact report lines, the files they write, and the
// switches that turn them on.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/digest.hpp"
#include "game/qorv_diagnostics.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu_fixture.hpp"
#include "scoped_trace.hpp"

namespace zolvak::game::testing {
using ppu::testing::PpuTest;
namespace {

namespace fs = std::filesystem;
using zolvak::testing::game_log_trace;
using zolvak::testing::ScopedTrace;

// Reads the whole file in binary mode so PPM and raw dumps keep their exact bytes; a path that
// cannot be opened inserts nothing and yields an empty string, which the size checks then catch.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Byte form of file_text, so picture and RAM dumps can be compared element by element with the
// expected buffers.
std::vector<u8> file_bytes(const fs::path& path) {
    const std::string text = file_text(path);
    return {text.begin(), text.end()};
}

// Splits on newlines with getline: a trailing newline adds no empty last element and empty text
// gives no lines, which the exact line count in SelfCheckLines relies on.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lines starting with `tag` followed by a blank.
std::vector<std::string> tagged(const std::string& text, const std::string& tag) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text)) {
        // The blank after the tag keeps a search for QORV_FRAME from also matching QORV_FRAME_HASH
        // or QORV_FRAME_OAM lines.
        if (line.starts_with(tag + " ")) out.push_back(line);
    }
    return out;
}

// Builds the digest of `unit` repeated `count` times; for example {0x34, 0x12} times 38400 gives
// 76800 bytes, the 240 x 160 picture filled with 0x1234 stored low byte first.
std::string digest_of_repeated(std::initializer_list<u8> unit, std::size_t count) {
    std::vector<u8> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), unit);
    return sha256_hex(bytes);
}

// Gives each test a private directory for the files that the diagnostics write, and helpers to
// build host sprites and catch the stderr text of one capture.
class DiagnosticsTest : public PpuTest {
protected:
    void SetUp() override {
        PpuTest::SetUp();
        // Process id plus test name keeps concurrent runs and different tests apart; the
        // remove_all below clears anything left by an earlier run of the same test, so file counts
        // start from zero.
        dir_ = fs::temp_directory_path() /
               ("zolvak-diag-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // The directory is removed before the base teardown, so no test leaves pictures or dumps
    // behind.
    void TearDown() override {
        fs::remove_all(dir_);
        PpuTest::TearDown();
    }
    // A path prefix inside the test directory; the code under test appends its own suffixes such
    // as "-bg0.ppm" or "-31.ppm".
    std::string prefix(const char* name) const { return (dir_ / name).string(); }

    // Fills every field of a HostSprite; owner and group default to 0, which the report prints as
    // owner=00000000 group=0.
    static ppu::HostSprite host(u64 slot, s32 x, s32 y, std::array<u16, 3> attrs, bool replaces,
                                u32 owner = 0, u64 group = 0) {
        ppu::HostSprite s;
        s.slot = slot;
        s.x = x;
        s.y = y;
        s.attrs = attrs;
        s.replaces = replaces;
        s.owner = owner;
        s.group = group;
        return s;
    }

    // The frame number is set before capturing because every report line carries it and it decides
    // which lines and files the capture produces.
    std::string capture(u64 frame) {
        bus().frame_count = frame;
        ::testing::internal::CaptureStderr();
        capture_frame(bus());
        return ::testing::internal::GetCapturedStderr();
    }

    fs::path dir_;
};

// ---- BG dump ---------------------------------------------------------------------

class BgDumpTest : public DiagnosticsTest {
protected:
    // One red tile fills both screen blocks of BG0, BG2 points at an empty map, and a 4-column
    // margin makes the dumped pictures 248 wide.
    void scene() {
        pal(1, 0x001F);
        solid_tile4(0x4000, 1, 1);
        for (u32 i = 0; i < 0x1000; i += 2) vram16(0xE000 + i, 1);  // both screen blocks
        io(0x08, 0x5C05);  // BG0: map 0xE000, characters 0x4000, 512 x 256, priority 1
        // Reported as hofs=3, so only the low nine bits of 0x0203 count.
        io(0x10, 0x0203);
        io(0x12, 4);
        io(0x0C, 0x1E00);  // BG2: empty map at 0xF000
        // Turns on BG0 and BG2 in mode 0, so exactly bg0 and bg2 are dumped and bg1 gets no file.
        io(0x00, 0x0500);
        bus().frame_count = 42;
        set_wide_x(4);
    }
};

TEST_F(BgDumpTest, WritesEachEnabledLayer) {
    ScopedTrace log(game_log_trace(true));
    game::qorv_state(bus()).switches.bg_dump_prefix = prefix("d");
    scene();
    ::testing::internal::CaptureStderr();
    const Status status = dump_bg(bus());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status.ok()) << status.error_text();
    EXPECT_EQ(err,
              "QORV_BG_LAYER frame=42 bg=0 cnt=0x5C05 map=0x0600E000 char=0x06004000 "
              "size=512x256 priority=1 hofs=3 vofs=4 path=" +
                  prefix("d") + "-bg0.ppm\n" +
                  "QORV_BG_LAYER frame=42 bg=2 cnt=0x1E00 map=0x0600F000 char=0x06000000 "
                  "size=256x256 priority=0 hofs=0 vofs=0 path=" +
                  prefix("d") + "-bg2.ppm\n");
    const std::string header = "P6\n248 160\n255\n";
    const std::vector<u8> bg0 = file_bytes(prefix("d") + "-bg0.ppm");
    // A P6 header followed by three bytes per pixel over the 240 + 2 x 4 = 248 column picture.
    ASSERT_EQ(bg0.size(), header.size() + 248 * 160 * 3);
    EXPECT_EQ(std::string(bg0.begin(), bg0.begin() + 15), header);
    // Palette colour 0x001F has red 31, which expands to (31 << 3) | (31 >> 2) = 255.
    EXPECT_EQ(bg0[header.size()], 255);  // red, also in the margin columns
    EXPECT_EQ(bg0[header.size() + 1], 0);
    const std::vector<u8> bg2 = file_bytes(prefix("d") + "-bg2.ppm");
    ASSERT_EQ(bg2.size(), bg0.size());
    // Skips the 15-byte header; the empty map of BG2 leaves every pixel black.
    EXPECT_TRUE(std::all_of(bg2.begin() + 15, bg2.end(), [](u8 b) { return b == 0; }));
    EXPECT_FALSE(fs::exists(prefix("d") + "-bg1.ppm"));
    // Nothing but the two pictures is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// With the log off, or with no prefix set, the dump does nothing and still succeeds; a non-zero
// mode or a missing directory make it fail with the texts below.
TEST_F(BgDumpTest, SwitchesAndErrors) {
    scene();
    {
        game::qorv_state(bus()).switches.bg_dump_prefix = prefix("d");
        ScopedTrace log(game_log_trace(false));
        EXPECT_TRUE(dump_bg(bus()).ok());
        EXPECT_FALSE(fs::exists(prefix("d") + "-bg0.ppm"));
    }
    ScopedTrace log(game_log_trace(true));
    {
        game::qorv_state(bus()).switches.bg_dump_prefix = std::nullopt;
        EXPECT_TRUE(dump_bg(bus()).ok());
    }
    {
        game::qorv_state(bus()).switches.bg_dump_prefix = prefix("d");
        io(0x00, 0x0501);
        const Status status = dump_bg(bus());
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error_text(), "QORV_BG_DUMP requires text mode 0");
        io(0x00, 0x0500);
    }
    game::qorv_state(bus()).switches.bg_dump_prefix = prefix("missing/d");
    const Status status = dump_bg(bus());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error_text(),
              prefix("missing/d") + "-bg0.ppm: No such file or directory (os error 2)");
    // None of the four calls left a file, including the failed ones.
    EXPECT_TRUE(fs::is_empty(dir_));
}

// ---- Per-frame capture ----------------------------------------------------------

class CaptureFrameTest : public DiagnosticsTest {
protected:
    void SetUp() override {
        DiagnosticsTest::SetUp();
        hide_all_sprites();
        // Slot 3 holds x 0x1EC and y 5, reported as x9=492 y8=5; only slots 3 and 7 are left
        // visible, so only they get OAM lines.
        oam(3, 0x0005, 0x01EC, 0x0010);
        oam(7, 0x4150, 0x8023, 0x2001);  // affine: shown
        io(0x08, 0x4C03);
        io(0x0A, 0x4E02);
        // BG0 offsets 0xFE01 and 2 show as the camera pair (1, 2), the offset again cut to nine
        // bits.
        io(0x10, 0xFE01);
        io(0x12, 2);
        // BG2 horizontal offset 0x01FF shows as 511 in the third camera pair.
        io(0x18, 0x01FF);
        SpritePatch& patch = game::qorv_state(bus()).sprite_patch;
        // Slot 3 copies the OAM entry and replaces it with an owner and group; slot 9 is placed
        // off the picture and does not replace, and in the expected report line it counts once in
        // original_rejected_or_capped and once in out_of_obj_vram.
        patch.host_list = std::vector<ppu::HostSprite>{
            host(3, -20, 5, {0x0005, 0x01EC, 0x0010}, true, 0x02001234, 77),
            host(9, 300, -8, {0x00F8, 0x412C, 0xA3FF}, false),  // 16x16 from tile 1023
        };
        patch.publications = 4;
        patch.mismatches = 1;
        std::fill(bus().frame.begin(), bus().frame.end(), 0x1234);
        std::fill(bus().wide_frame.begin(), bus().wide_frame.end(), 0x0567);
        // OBJ VRAM, the upper 0x8000 bytes, is filled with 0xAB; the byte at 0xFFFF sits just
        // below it, so the obj_vram digest of 0x8000 copies of 0xAB is unchanged.
        std::fill(bus().vram.begin() + 0x10000, bus().vram.end(), 0xAB);
        bus().vram[0xFFFF] = 1;
    }
};

TEST_F(CaptureFrameTest, LinesOfADigestFrame) {
    ScopedTrace log(game_log_trace(true));
    const std::string expected =
        "QORV_FRAME frame=30 camera=[(1, 2), (0, 0), (511, 0), (0, 0)] "
        "bgcnt=4c03,4e02,0000,0000 host=2 publications=4 mismatches=1\n"
        "QORV_FRAME_HOST frame=30 index=0 slot=3 x=-20 y=5 attrs=[0005, 01ec, 0010] "
        "replaces=true owner=02001234 group=77\n"
        "QORV_FRAME_HOST frame=30 index=1 slot=9 x=300 y=-8 attrs=[00f8, 412c, a3ff] "
        "replaces=false owner=00000000 group=0\n"
        "QORV_FRAME_OAM frame=30 slot=3 x9=492 y8=5 attrs=[0005, 01ec, 0010]\n"
        "QORV_FRAME_OAM frame=30 slot=7 x9=35 y8=80 attrs=[4150, 8023, 2001]\n"
        "QORV_FRAME_HASH frame=30 framebuffer=" +
        digest_of_repeated({0x34, 0x12}, 38400) +
        " wide=" + digest_of_repeated({0x67, 0x05}, 38400) + " oam=" + sha256_hex(bus().oam) +
        " obj_vram=" + digest_of_repeated({0xAB}, 0x8000) +
        "\n"
        "QORV_HOST_TILES frame=30 objects=2 original_rejected_or_capped=1 all_tiles_zero=0 "
        "out_of_obj_vram=1 obj_vram_nonzero_bytes=32768 status=CONTENTS_ONLY\n";
    EXPECT_EQ(capture(30), expected);
}

// A log that is off prints nothing; with a log starting at frame 50, frame 49 stays silent and
// frame 50 prints its line.
TEST_F(CaptureFrameTest, OnlyWhileTheLogIsActive) {
    {
        ScopedTrace log(game_log_trace(false));
        EXPECT_EQ(capture(30), "");
    }
    ScopedTrace log(game_log_trace(true, 50));
    EXPECT_EQ(capture(49), "");
    EXPECT_EQ(tagged(capture(50), "QORV_FRAME").size(), 1u);
    // A hint overrides the bus's frame counter.
    bus().frame_count = 10;
    ::testing::internal::CaptureStderr();
    // The hint 60, a multiple of 30, gives a digest line although the bus counter 10 would not.
    capture_frame(bus(), 60);
    EXPECT_EQ(tagged(::testing::internal::GetCapturedStderr(), "QORV_FRAME_HASH").size(), 1u);
}

// Digests every 30 frames or when listed; pictures every 120 frames or when
// listed.
TEST_F(CaptureFrameTest, ListedFramesAndPictures) {
    ScopedTrace log(game_log_trace(true));
    // Frames 31 and 37 are listed, so they get both digests and pictures; 33, 35 and 38 get
    // neither, 60 only digests and 240 both.
    game::qorv_state(bus()).switches.oam_capture_frames = {31, 37};
    game::qorv_state(bus()).switches.oam_capture_prefix = prefix("p");
    struct Case {
        u64 frame;
        bool digests;
        bool picture;
    };
    const Case cases[] = {{31, true, true}, {33, false, false}, {35, false, false},
                          {37, true, true}, {38, false, false}, {60, true, false},
                          {240, true, true}};
    for (const Case& c : cases) {
        const std::string err = capture(c.frame);
        EXPECT_EQ(tagged(err, "QORV_FRAME_HASH").size(), c.digests ? 1u : 0u) << c.frame;
        EXPECT_EQ(tagged(err, "QORV_HOST_TILES").size(), c.digests ? 1u : 0u) << c.frame;
        const fs::path picture = prefix("p") + "-" + std::to_string(c.frame) + ".ppm";
        EXPECT_EQ(fs::exists(picture), c.picture) << c.frame;
    }
    const std::vector<u8> ppm = file_bytes(prefix("p") + "-31.ppm");
    const std::string header = "P6\n240 160\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 240 * 160 * 3);
    // 0x0567: red 7, green 11, blue 1.
    EXPECT_EQ(ppm[header.size()], (7 << 3) | (7 >> 2));
    EXPECT_EQ(ppm[header.size() + 1], (11 << 3) | (11 >> 2));
    EXPECT_EQ(ppm[header.size() + 2], (1 << 3) | (1 >> 2));

    // A picture that cannot be written is reported as a line on stderr, not as a failure of the
    // call.
    game::qorv_state(bus()).switches.oam_capture_prefix = prefix("none/p");
    EXPECT_EQ(tagged(capture(120), "QORV_CAPTURE_ERROR"),
              std::vector<std::string>{"QORV_CAPTURE_ERROR " + prefix("none/p") +
                                       "-120.ppm No such file or directory (os error 2)"});
}

TEST_F(CaptureFrameTest, RamIdentityAndDumps) {
    ScopedTrace log(game_log_trace(true));
    // A 296-byte pattern in IWRAM that the ROM copy below must match for equal=true.
    for (u32 i = 0; i < 296; ++i) bus().iwram[0x62EC + i] = static_cast<u8>(i * 7);
    const std::string ram_digest =
        sha256_hex(std::span<const u8>(bus().iwram).subspan(0x62EC, 296));
    // The ROM ends exactly where the copied block ends: 0xA38EA0 + 296 = 0xA38FC8.
    bus().rom.assign(0xA38FC8, 0);
    std::copy_n(bus().iwram.begin() + 0x62EC, 296, bus().rom.begin() + 0xA38EA0);
    EXPECT_EQ(tagged(capture(10500), "QORV_RAM_ID"),
              std::vector<std::string>{"QORV_RAM_ID frame=10500 ram=030062ec rom=08a38ea0 "
                                       "length=296 equal=true sha256=" +
                                       ram_digest});
    // One byte short, the ROM no longer holds the whole block, so the comparison reports
    // equal=false while the RAM digest stays the same.
    bus().rom.pop_back();
    EXPECT_EQ(tagged(capture(10500), "QORV_RAM_ID")[0],
              "QORV_RAM_ID frame=10500 ram=030062ec rom=08a38ea0 length=296 equal=false "
              "sha256=" +
                  ram_digest);
    EXPECT_TRUE(tagged(capture(10501), "QORV_RAM_ID").empty());

    bus().ewram[5] = 0x5A;
    bus().iwram[0x7FFF] = 0xA5;
    {
        game::qorv_state(bus()).switches.oam_ram_dump_prefix = prefix("r");
        const std::string err = capture(12042);
        EXPECT_TRUE(tagged(err, "QORV_RAM_DUMP_ERROR").empty());
        EXPECT_EQ(file_bytes(prefix("r") + "-12042-ewram.bin"),
                  std::vector<u8>(bus().ewram.begin(), bus().ewram.end()));
        EXPECT_EQ(file_bytes(prefix("r") + "-12042-iwram.bin"),
                  std::vector<u8>(bus().iwram.begin(), bus().iwram.end()));
        // Frame 12043 writes no dump, while 12042 did.
        capture(12043);
        EXPECT_FALSE(fs::exists(prefix("r") + "-12043-ewram.bin"));
    }
    // A missing directory gives one error line per region, EWRAM first, instead of failing the
    // capture.
    game::qorv_state(bus()).switches.oam_ram_dump_prefix = prefix("gone/r");
    EXPECT_EQ(
        tagged(capture(11340), "QORV_RAM_DUMP_ERROR"),
        (std::vector<std::string>{"QORV_RAM_DUMP_ERROR " + prefix("gone/r") +
                                      "-11340-ewram.bin No such file or directory (os error 2)",
                                  "QORV_RAM_DUMP_ERROR " + prefix("gone/r") +
                                      "-11340-iwram.bin No such file or directory (os error 2)"}));
}

// The game objects the sprite patch met, and the unit slots from frame 11340.
TEST_F(CaptureFrameTest, GameObjectsAndUnits) {
    ScopedTrace log(game_log_trace(true));
    SpritePatch& patch = game::qorv_state(bus()).sprite_patch;
    constexpr u32 kObject = 0x02003000;
    patch.owners_seen = {kObject};
    // Tile 5 lies inside OBJ VRAM and tile 2000 past it, giving tile_out_of_range=1.
    patch.owner_tiles[kObject].tiles = {5, 2000};
    auto ew = [&](u32 address, u32 value, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i)
            bus().ewram[address - 0x02000000 + i] = static_cast<u8>(value >> (8 * i));
    };
    ew(kObject, 0xBEEF, 2);
    ew(kObject + 4, 0x08000010, 4);
    // 0xFFFB read as a signed 16-bit value is the x=-5 of the report.
    ew(kObject + 12, 0xFFFB, 2);
    ew(kObject + 14, 7, 2);
    for (u32 i = 0; i < 3; ++i) ew(kObject + 16 + 4 * i, 0x11111111 * (i + 1), 4);
    ew(kObject + 30, 0x04030201, 4);
    // The object's graphics word 0x08000010 points at ROM offset 0x10, whose four bytes read low
    // first give gfx_word0 12000078.
    bus().rom.assign(0x20, 0);
    bus().rom[0x10] = 0x78;
    bus().rom[0x13] = 0x12;
    // Tile 5 has three zero bytes and 29 ones, the tile_nonzero=29 of the report.
    for (u32 i = 0; i < 32; ++i) bus().vram[0x10000 + 5 * 32 + i] = i < 3 ? 0 : 1;
    std::vector<u8> tile(bus().vram.begin() + 0x10000 + 160, bus().vram.begin() + 0x10000 + 192);
    EXPECT_EQ(tagged(capture(31), "QORV_INSTANCE"),
              std::vector<std::string>{
                  "QORV_INSTANCE frame=31 address=02003000 flags=beef x=-5 y=7 tile=5 "
                  "priority_bytes=[01, 02, 03, 04] bounds_and_links=[11111111, 22222222, "
                  "33333333] tile_bytes=32 tile_nonzero=29 tile_out_of_range=1 "
                  "tile_sha256=" +
                  sha256_hex(tile) + " gfx=08000010 gfx_word0=[12000078]"});

    // Without a host list the unit line still appears from frame 11340 but not at 11339.
    patch.host_list.reset();
    EXPECT_TRUE(tagged(capture(11339), "QORV_CHARACTERS").empty());
    EXPECT_EQ(tagged(capture(11340), "QORV_CHARACTERS"),
              std::vector<std::string>{
                  "QORV_CHARACTERS frame=11340 roster_valid=false present=9 ids=0|0|0|0|0|0|0|0|0 "
                  "visible=0 visible_ids= oam=0 oam_ids= duplicate_groups=0 npc_present=0 "
                  "npc_pixels=0 auxiliary_pixels=0"});
}

// ---- Self-check --------------------------------------------------------------------

TEST_F(CaptureFrameTest, SelfCheckLines) {
    SpritePatch& patch = game::qorv_state(bus()).sprite_patch;
    patch.spr_on = true;
    patch.entries = 12;
    patch.productions = 9;
    patch.cache_misses = 2;
    // Reported as last_failed_buffer; cache_misses below is printed as no_input.
    patch.failed_arg = 0x0300ABCD;
    patch.last_mismatch = PatchMismatch{4, 0x11, 0x22, 0x33, {0x44, 0x55, 0x66}};
    // A single entry, and the pipeline line reports pending=1.
    patch.vis_returns[{0x03007F00, 0x1F}] = VisReturn{};
    bus().frame_count = 900;
    // A 2-column margin gives the width 244 and the wide digest over 244 x 160 pixels.
    set_wide_x(2);
    io(0x0C, 0x1E08);
    std::fill(bus().wide_frame.begin(), bus().wide_frame.end(), 0x0567);
    {
        // With verification switched off nothing at all is printed.
        game::qorv_state(bus()).switches.patch_verify = false;
        ::testing::internal::CaptureStderr();
        verify_patches(bus());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    game::qorv_state(bus()).switches.patch_verify = true;
    ::testing::internal::CaptureStderr();
    verify_patches(bus());
    const auto lines = lines_of(::testing::internal::GetCapturedStderr());
    // Five lines: the summary, host, pipeline, view and host-tile lines, the publication and
    // mismatch counts coming from SetUp.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "QORV_PATCH_VERIFY frames=900 extra=2 sprite_enabled=true calls=12 "
              "framebuffer=" +
                  digest_of_repeated({0x34, 0x12}, 38400) + " oam=" + sha256_hex(bus().oam));
    EXPECT_EQ(lines[1], "QORV_HOST publications=4 objects=2");
    EXPECT_EQ(lines[2],
              "QORV_PIPELINE decoded=9 last_failed_buffer=0300abcd no_input=2 mismatches=1 "
              "last_mismatch=4:00000011/00000022/0033:[0044,0055,0066] active=true pending=1");
    EXPECT_EQ(lines[3],
              "QORV_VIEW width=244 wide_sha256=" + digest_of_repeated({0x67, 0x05}, 244 * 160) +
                  " bgcnt=4c03,4e02,1e08,0000");
    EXPECT_TRUE(lines[4].starts_with("QORV_HOST_TILES frame=900 objects=2 "));
}

// ---- Host tiles --------------------------------------------------------------------

struct TileCase {
    const char* name;
    std::array<u16, 3> attrs;
    bool replaces;
    bool one_dimensional;
    u32 set_tile;  // a tile with one non-zero byte; 0 = none
    // Expected counts for original_rejected_or_capped, all_tiles_zero and out_of_obj_vram.
    u64 rejected, zero, outside;
};

class HostTilesTest : public DiagnosticsTest, public ::testing::WithParamInterface<TileCase> {};

TEST_P(HostTilesTest, CountsWhatTheTilesHold) {
    const TileCase c = GetParam();
    // Bit 6 of DISPCNT selects one-dimensional OBJ tile mapping, which decides which tiles a 16x16
    // sprite covers.
    io(0x00, c.one_dimensional ? 0x1040 : 0x1000);
    // The last byte of the chosen tile becomes non-zero, the single byte obj_vram_nonzero_bytes
    // then counts.
    if (c.set_tile != 0) bus().vram[0x10000 + c.set_tile * 32 + 31] = 9;
    game::qorv_state(bus()).sprite_patch.host_list =
        std::vector<ppu::HostSprite>{host(0, 0, 0, c.attrs, c.replaces)};
    bus().frame_count = 5;
    ::testing::internal::CaptureStderr();
    report_host_tiles(bus());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              fmt::format("QORV_HOST_TILES frame=5 objects=1 original_rejected_or_capped={} "
                          "all_tiles_zero={} out_of_obj_vram={} obj_vram_nonzero_bytes={} "
                          "status=CONTENTS_ONLY\n",
                          c.rejected, c.zero, c.outside, c.set_tile != 0 ? 1 : 0))
        << c.name;
}

// A replacing sprite counts in none of the columns. A 16x16 sprite at tile 10 covers tiles 10 to
// 13 in one-dimensional mapping but 10, 11, 42 and 43 in two-dimensional rows of 32, so tile 42
// only shows in the latter; from tile 1000 the second row reaches 1032, past the 1024 tiles, and
// 256 colours double the tiles used, so 16x16 from tile 10 reaches tile 17.
INSTANTIATE_TEST_SUITE_P(
    Sprites, HostTilesTest,
    ::testing::Values(
        TileCase{"replacing", {0, 0, 7}, true, true, 0, 0, 0, 0},
        TileCase{"empty tile", {0, 0, 7}, false, true, 0, 1, 1, 0},
        TileCase{"drawn tile", {0, 0, 7}, false, true, 7, 1, 0, 0},
        TileCase{"last tile", {0, 0, 1023}, false, true, 0, 1, 1, 0},
        TileCase{"16x16 from the last tile", {0, 0x4000, 1023}, false, true, 0, 1, 0, 1},
        TileCase{"256 colours from the last tile", {0x2000, 0, 1023}, false, true, 0, 1, 0, 1},
        TileCase{"256 colours 16x16", {0x2000, 0x4000, 10}, false, true, 17, 1, 0, 0},
        TileCase{"one-dimensional 16x16", {0, 0x4000, 10}, false, true, 42, 1, 1, 0},
        TileCase{"two-dimensional 16x16", {0, 0x4000, 10}, false, false, 42, 1, 0, 0},
        TileCase{"two-dimensional past the end", {0, 0x4000, 1000}, false, false, 0, 1, 0, 1},
        TileCase{"shape 3", {0xC000, 0x4000, 1023}, false, true, 0, 1, 0, 0}));

// With no host list at all the report prints nothing, not even a zero-count line.
TEST_F(DiagnosticsTest, NoHostTilesWithoutAList) {
    ::testing::internal::CaptureStderr();
    report_host_tiles(bus());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Character report ----------------------------------------------------------------

TEST_F(DiagnosticsTest, CharacterReportRecord) {
    // Slots are 144 bytes apart in EWRAM; each holds its object's address at +92 and its id at
    // +100.
    constexpr u32 kSlots = 0x223A4;
    auto put32 = [&](u32 offset, u32 value) {
        for (u32 i = 0; i < 4; ++i) bus().ewram[offset + i] = static_cast<u8>(value >> (8 * i));
    };
    // Slot i: id (8 - i) for i < 9, its object at 0x02030000 + 0x100 i.
    for (u32 i = 0; i < 9; ++i) {
        const u32 slot = kSlots + 144 * i;
        put32(slot, 0x0024616C);
        put32(slot + 92, 0x02030000 + 0x100 * i);
        put32(slot + 100, 8 - i);
        // The object's position word holds x in the low half and y in the high half, so 0xFFFE
        // gives y=-2.
        put32(0x30000 + 0x100 * i + 12, 0xFFFE0000 | (10 + i));  // x 10 + i, y -2
    }
    SpritePatch& patch = game::qorv_state(bus()).sprite_patch;
    // Owners 0x02030100, 0x02030300 and 0x02030800 belong to slots 1, 3 and 8, ids 7, 5 and 0.
    patch.host_list = std::vector<ppu::HostSprite>{
        host(0, 0, 0, {}, true, 0x02030100, 1),  // id 7
        host(1, 0, 0, {}, true, 0x02030100, 2),  // id 7 again, from another call
        host(2, 0, 0, {}, true, 0x02030300, 3),  // id 5
        host(3, 0, 0, {}, true, 0x02030300, 3),  // id 5, same call
        host(4, 0, 0, {}, true, 0x02030800, 4),  // id 0
    };
    patch.owner_pixels = {{0x02030300, 12}, {0x02030400, 0}, {0x02030000, 9}, {0x0200FFFF, 4}};
    bus().frame_count = 11400;
    EXPECT_EQ(frame_report(bus()),
              "11400,true,3,1,0|5|7,5,7,6:12:-2|4:14:-2|3:15:-2|2:16:-2|1:17:-2");
    // After this the report has roster_valid=false and no longer lists 4:14:-2.
    bus().ewram[kSlots + 144 * 4 + 100] = 9;  // an id of 9 spoils the roster
    EXPECT_EQ(frame_report(bus()), "11400,false,3,1,0|5|7,5,7,6:12:-2|3:15:-2|2:16:-2|1:17:-2");

    ScopedTrace log(game_log_trace(true));
    // Id 4 is put back so the capture below has roster_valid=true.
    bus().ewram[kSlots + 144 * 4 + 100] = 4;
    ::testing::internal::CaptureStderr();
    capture_frame(bus());
    EXPECT_EQ(tagged(::testing::internal::GetCapturedStderr(), "QORV_CHARACTERS"),
              std::vector<std::string>{
                  "QORV_CHARACTERS frame=11400 roster_valid=true present=8 "
                  "ids=7|6|5|4|3|2|1|0 visible=3 visible_ids=0|5|7 oam=1 oam_ids=5 "
                  "duplicate_groups=1 npc_present=1 npc_pixels=9 auxiliary_pixels=4"});
}

}  // namespace
}  // namespace zolvak::game::testing
