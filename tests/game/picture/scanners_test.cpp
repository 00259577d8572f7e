// Screen scanners on synthetic BG3 maps, EWRAM window records, sprite
// attributes and cartridge images.
#include <algorithm>

#include "game/qorv_scanners.hpp"
#include "game/qorv_state.hpp"
#include "stage_fixture.hpp"

namespace zolvak::game::testing {
using ppu::testing::tile_rect;
namespace {

// ---- The framed band ---------------------------------------------------------

constexpr u32 kBg3Base = 0xF000;  // BG3CNT screen block 30

// One framed band in the BG3 map: two tile rows whose ends take corner entries and whose inner
// columns take edge entries, with the hflip (0x400) and vflip (0x800) bits of a map entry giving
// each piece its side.
struct Band {
    u32 row, col, width;  // tiles; columns wrap at 32
    // -1 marks no broken column; any value from 1 to width - 2 gives that inner column's bottom
    // row the unflipped top-edge entry, so that bottom edge no longer matches.
    s32 broken = -1;      // inner column whose bottom edge is wrong
};

// The bands drawn, the DISPCNT, WIN0H, WIN0V and WININ values set, and the rectangle and shift
// find_band should return; a nullopt rect means no band is found.
struct BandCase {
    const char* name;
    std::vector<Band> bands;
    u16 dispcnt, win0h, win0v, winin;
    std::optional<ppu::Rect> rect;
    u64 shift;
};

class BandTest : public StageTest, public ::testing::WithParamInterface<BandCase> {
protected:
    // The map is 32 entries of 2 bytes per row at kBg3Base, so an entry sits at 64 * row + 2 *
    // column; columns wrap modulo 32, rows do not.
    void draw_band(const Band& b) {
        auto put = [&](u32 row, u32 col, u16 entry) {
            vram16(kBg3Base + 64 * row + 2 * (col % 32), entry);
        };
        put(b.row, b.col, 0xB032);
        put(b.row + 1, b.col, 0xB832);
        put(b.row, b.col + b.width - 1, 0xB432);
        put(b.row + 1, b.col + b.width - 1, 0xBC32);
        // Only the columns between the two ends get edge entries, so a width of 4 draws inner
        // columns 1 and 2.
        for (u32 k = 1; k + 1 < b.width; ++k) {
            put(b.row, b.col + k, 0xB033);
            put(b.row + 1, b.col + k, static_cast<s32>(k) == b.broken ? 0xB033 : 0xB833);
        }
    }
};

// Every map entry is first set to 5 so that nothing outside the drawn bands looks like a band
// piece.
TEST_P(BandTest, FindsTheOneBand) {
    const BandCase c = GetParam();
    // BG3CNT screen block 30 puts the map at 0xF000, the kBg3Base the bands are written to.
    io(0x0E, 30 << 8);
    for (u32 i = 0; i < 0x800; i += 2) vram16(kBg3Base + i, 0x0005);
    for (const Band& b : c.bands) draw_band(b);
    io(0x00, c.dispcnt);
    io(0x40, c.win0h);
    io(0x44, c.win0v);
    io(0x48, c.winin);
    const BandResult r = find_band(bus());
    EXPECT_EQ(r.rect, c.rect) << c.name;
    EXPECT_EQ(r.shift, c.shift) << c.name;
}

// The DISPCNT bit that turns window 0 on; one case also ORs in 0x4000 for window 1 and gets no
// band.
constexpr u16 kWin0 = 0x2000;
// Packs two edges as WIN0H and WIN0V take them, the first in the high byte: win(32, 192) is
// 0x20C0.
constexpr u16 win(u32 a, u32 b) {
    return static_cast<u16>(a << 8 | b);
}

// A band at tile (row 5, column 2), 20 wide, gives x 16 to 176 and y 40 to 56. When it would end
// past x 240, as columns 11 to 30 do (end 248), the rect starts at 0 and the shift is the first
// column's x, 88; columns 28 to 33 wrap to give shift 224 and width 48. With two bands the window
// picks one, and if that one is broken or the window misses it, the other is returned.
INSTANTIATE_TEST_SUITE_P(
    Bands, BandTest,
    ::testing::Values(
        BandCase{"one band", {{5, 2, 20}}, 0, 0, 0, 0, ppu::Rect{16, 40, 176, 56}, 0},
        BandCase{"smallest band", {{18, 0, 4}}, 0, 0, 0, 0, ppu::Rect{0, 144, 32, 160}, 0},
        BandCase{
            "ends at the native edge", {{3, 10, 20}}, 0, 0, 0, 0, ppu::Rect{80, 24, 240, 40}, 0},
        BandCase{
            "one column further wraps", {{3, 11, 20}}, 0, 0, 0, 0, ppu::Rect{0, 24, 160, 40}, 88},
        BandCase{
            "wraps past the map edge", {{7, 28, 6}}, 0, 0, 0, 0, ppu::Rect{0, 56, 48, 72}, 224},
        BandCase{"broken edge", {{5, 2, 20, 7}}, 0, 0, 0, 0, std::nullopt, 0},
        BandCase{"two bands", {{2, 0, 20}, {10, 4, 20}}, 0, 0, 0, 0, std::nullopt, 0},
        BandCase{"window picks one of two",
                 {{2, 0, 20}, {10, 4, 20}},
                 kWin0,
                 win(32, 192),
                 win(80, 96),
                 0x1F,
                 ppu::Rect{32, 80, 192, 96},
                 0},
        BandCase{"window band with a broken last edge",
                 {{2, 0, 20}, {10, 4, 20, 18}},
                 kWin0,
                 win(32, 192),
                 win(80, 96),
                 0x1F,
                 ppu::Rect{0, 16, 160, 32},
                 0},
        BandCase{"window of 152 columns",
                 {{2, 0, 19}, {10, 4, 19}},
                 kWin0,
                 win(32, 184),
                 win(80, 96),
                 0x1F,
                 std::nullopt,
                 0},
        BandCase{"window 1 on too",
                 {{2, 0, 20}, {10, 4, 20}},
                 kWin0 | 0x4000,
                 win(32, 192),
                 win(80, 96),
                 0x1F,
                 std::nullopt,
                 0},
        BandCase{"other window contents",
                 {{2, 0, 20}, {10, 4, 20}},
                 kWin0,
                 win(32, 192),
                 win(80, 96),
                 0x3F,
                 std::nullopt,
                 0},
        BandCase{"window of 24 rows",
                 {{2, 0, 20}, {10, 4, 20}},
                 kWin0,
                 win(32, 192),
                 win(80, 104),
                 0x1F,
                 std::nullopt,
                 0},
        BandCase{"window off the band",
                 {{2, 0, 20}},
                 kWin0,
                 win(40, 200),
                 win(80, 96),
                 0x1F,
                 ppu::Rect{0, 16, 160, 32},
                 0}));

// ---- Window records --------------------------------------------------------------

struct Record {
    // EWRAM offset the record is written at; a record at 0x40000 - 40 is still found.
    u32 at = 0x1000;  // EWRAM offset
    // Map addresses are compared with the BG2 and BG3 screen blocks SetUp selects (0xE000 and
    // 0xF000); moving bg2_map by 0x800 makes the record fail.
    u32 bg2_map = 0x0600E000;
    u32 bg3_map = 0x0600F000;
    // Tiles: the defaults give x 2 * 8 = 16 to (2 + 10) * 8 = 96 and y 3 * 8 = 24 to (3 + 4) * 8 =
    // 56, the rect of the "match" case.
    u8 x = 2, y = 3, w = 10, h = 4;
    // Compared with the 0x0800 key the tests pass to find_window_record.
    u16 key = 0x0800;
    u16 tag = 0x0B20;
    // Compared with the class asked for; 0x3000D needs a width limit, 0x30032 does not.
    u32 klass = 0x3000D;
    std::array<u16, 4> limits{10, 4, 0, 0};  // width, height, width 2, height 2
};

// Selects the screen blocks that the default record's bg2_map and bg3_map name.
class RecordTest : public StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        io(0x0C, 28 << 8);  // BG2 map 0xE000
        io(0x0E, 30 << 8);  // BG3 map 0xF000
    }
    // Writes the record through the shared fixture, turning the tile fields into a pixel rect with
    // tile_rect.
    void put(const Record& r) {
        window_record(r.at, {r.bg2_map, r.bg3_map, tile_rect(r.x, r.y, r.w, r.h), r.key, r.tag,
                             r.klass, r.limits});
    }
};

// The record to write, the class asked for, and the rect and shift expected when found is set.
struct RecordCase {
    const char* name;
    Record record;
    u32 klass;  // asked for
    bool found;
    ppu::Rect rect;
    u64 shift;
};

class FindRecordTest : public RecordTest, public ::testing::WithParamInterface<RecordCase> {};

// The rect and shift are only compared for records that should be found.
TEST_P(FindRecordTest, MatchesOnlyAGameWindow) {
    const RecordCase c = GetParam();
    put(c.record);
    const WindowRecordResult r = find_window_record(bus(), 2, 6, 0x0800, c.klass);
    EXPECT_EQ(r.found, c.found) << c.name;
    if (!c.found) return;
    EXPECT_EQ(r.rect, c.rect) << c.name;
    EXPECT_EQ(r.shift, c.shift) << c.name;
}

// Builds a default Record and applies one edit to it; each captureless lambda converts to the
// function pointer.
Record with(void (*edit)(Record&)) {
    Record r;
    edit(r);
    return r;
}

// x 25 with width 10 ends at 280, past 240, so the rect moves to 0 to 80 with shift 25 * 8 = 200;
// x 20 ends exactly at 240 and keeps shift 0.
INSTANTIATE_TEST_SUITE_P(
    Records, FindRecordTest,
    ::testing::Values(
        RecordCase{"match", Record{}, 0x3000D, true, ppu::Rect{16, 24, 96, 56}, 0},
        RecordCase{"wraps", with([](Record& r) { r.x = 25; }), 0x3000D, true,
                   ppu::Rect{0, 24, 80, 56}, 200},
        RecordCase{"ends at the native edge", with([](Record& r) { r.x = 20; }), 0x3000D, true,
                   ppu::Rect{160, 24, 240, 56}, 0},
        RecordCase{"last place in EWRAM", with([](Record& r) { r.at = 0x40000 - 40; }), 0x3000D,
                   true, ppu::Rect{16, 24, 96, 56}, 0},
        RecordCase{"other class asked", Record{}, 0x30032, false, {}, 0},
        RecordCase{"other BG2 map",
                   with([](Record& r) { r.bg2_map = 0x0600E800; }),
                   0x3000D,
                   false,
                   {},
                   0},
        RecordCase{"other tag", with([](Record& r) { r.tag = 0x0B21; }), 0x3000D, false, {}, 0},
        RecordCase{"too low", with([](Record& r) { r.h = 1; }), 0x3000D, false, {}, 0},
        RecordCase{"too high", with([](Record& r) { r.h = 7; }), 0x3000D, false, {}, 0},
        RecordCase{"below row 20", with([](Record& r) { r.y = 17; }), 0x3000D, false, {}, 0},
        RecordCase{"too narrow",
                   with([](Record& r) {
                       // Only the width of 3 should reject this record: its second width limit of
                       // 3 does not exceed it.
                       r.w = 3;
                       r.limits = {0, 0, 3, 0};
                   }),
                   0x3000D,
                   false,
                   {},
                   0},
        RecordCase{"too wide", with([](Record& r) { r.w = 31; }), 0x3000D, false, {}, 0},
        RecordCase{"x beyond the map", with([](Record& r) { r.x = 32; }), 0x3000D, false, {}, 0},
        RecordCase{"narrower than its cursor",
                   with([](Record& r) { r.limits[2] = 11; }),
                   0x3000D,
                   false,
                   {},
                   0},
        RecordCase{"lower than its cursor",
                   with([](Record& r) { r.limits[3] = 5; }),
                   0x3000D,
                   false,
                   {},
                   0},
        RecordCase{"no width limit",
                   with(
                       [](Record& r) {
                           // With every limit zero a 0x3000D record is not accepted.
                           r.limits = {0, 0, 0, 0};
                       }),
                   0x3000D,
                   false,
                   {},
                   0},
        RecordCase{"second width limit", with([](Record& r) {
                       // The second width limit alone is enough for a match.
                       r.limits = {0, 0, 4, 0};
                   }),
                   0x3000D, true, ppu::Rect{16, 24, 96, 56}, 0},
        RecordCase{"list class needs no limit", with([](Record& r) {
                       // A record of class 0x30032 is found with all limits zero.
                       r.klass = 0x30032;
                       r.limits = {0, 0, 0, 0};
                   }),
                   0x30032, true, ppu::Rect{16, 24, 96, 56}, 0}));

// Two matching records at different places give no result; once the second one's key is changed,
// only the first matches and it is found again.
TEST_F(RecordTest, TwoMatchesAreNone) {
    put(Record{});
    Record second;
    second.at = 0x2000;
    second.y = 8;
    put(second);
    EXPECT_FALSE(find_window_record(bus(), 2, 6, 0x0800, 0x3000D).found);
    second.key = 0x0404;  // no longer a match
    put(second);
    EXPECT_TRUE(find_window_record(bus(), 2, 6, 0x0800, 0x3000D).found);
}

// A list record: class 0x30032, key 0x0404, two rows, first limits only; each case changes one
// field and expects has_window_record to reject it.
TEST_F(RecordTest, ListWindowRecord) {
    Record list;
    list.klass = 0x30032;
    list.key = 0x0404;
    list.h = 2;
    list.limits = {7, 1, 0, 0};
    struct Case {
        const char* name;
        void (*edit)(Record&);
        bool present;
    };
    const Case cases[] = {
        {"list", [](Record&) {}, true},
        {"three rows", [](Record& r) { r.h = 3; }, false},
        {"second width limit", [](Record& r) { r.limits[2] = 1; }, false},
        {"second height limit", [](Record& r) { r.limits[3] = 1; }, false},
        {"other key", [](Record& r) { r.key = 0x0800; }, false},
        {"other class", [](Record& r) { r.klass = 0x3000D; }, false},
        {"other BG3 map", [](Record& r) { r.bg3_map = 0x0600E000; }, false},
    };
    for (const Case& c : cases) {
        // EWRAM is cleared before each case so a record left by the previous case cannot be found.
        std::fill(bus().ewram.begin(), bus().ewram.end(), 0);
        Record r = list;
        c.edit(r);
        put(r);
        EXPECT_EQ(has_window_record(bus()), c.present) << c.name;
    }
}

// ---- Window sprites ----------------------------------------------------------------

struct SpriteCase {
    // Raw attributes 0 and 1, the sprite's screen position, the register set-up, and whether
    // is_window_sprite should accept it.
    const char* name;
    u16 attr0, attr1;
    s32 x, y;
    u32 screen;  // 0 map on BG2/BG3, 1 map on BG0/BG1 with the status pair, 2 with the
                 // effect pair, 3 no map
    bool window;
};

class WindowSpriteTest : public StageTest, public ::testing::WithParamInterface<SpriteCase> {};

TEST_P(WindowSpriteTest, Classifies) {
    const SpriteCase c = GetParam();
    // Case 0 enables BG2 and BG3 with their maps; cases 1 and 2 enable all four BGs and differ in
    // BG2CNT and BG3CNT; the default enables the BGs but writes no control registers.
    switch (c.screen) {
        case 0:
            io(0x00, 0x0C00);
            io(0x0C, 0x4C03);
            io(0x0E, 0x4E02);
            break;
        case 1:
        case 2:
            io(0x00, 0x0F00);
            io(0x08, 0x4C03);
            io(0x0A, 0x4E02);
            io(0x0C, c.screen == 1 ? 0x5C08 : 0x0B08);
            io(0x0E, c.screen == 1 ? 0x4A09 : 0x0A08);
            break;
        default:
            io(0x00, 0x0F00);
            break;
    }
    // Attribute 0 goes in bits 0 to 15 and attribute 1 in bits 32 to 47; bits 16 to 31 are all
    // ones to show they do not change the result.
    const u64 attrs = static_cast<u64>(c.attr0) | static_cast<u64>(c.attr1) << 32 |
                      static_cast<u64>(0xFFFF) << 16;  // attribute 2's bits are not read
    EXPECT_EQ(is_window_sprite(bus(), attrs, c.x, c.y), c.window) << c.name;
}

// Accepted sprites use 8-bit colours with attribute 1 bit 9 set; attribute 0 bit 11, attribute 1
// bit 11 and plain hiding reject them. y is accepted from -64 up to 159 and x from -256 up to 255,
// and the effect pair also needs attribute 1 bit 10.
INSTANTIATE_TEST_SUITE_P(
    Sprites, WindowSpriteTest,
    ::testing::Values(SpriteCase{"map on BG2", 0x2000, 0x0200, 10, 10, 0, true},
                      SpriteCase{"status pair", 0x2000, 0x0200, 10, 10, 1, true},
                      SpriteCase{"effect pair without bit 10", 0x2000, 0x0200, 10, 10, 2, false},
                      SpriteCase{"effect pair with bit 10", 0x2000, 0x0600, 10, 10, 2, true},
                      SpriteCase{"no battle map", 0x2000, 0x0600, 10, 10, 3, false},
                      SpriteCase{"4-bit colours", 0x0000, 0x0200, 10, 10, 0, false},
                      SpriteCase{"attribute 0 bit 11", 0x2800, 0x0200, 10, 10, 0, false},
                      SpriteCase{"hidden", 0x2200, 0x0200, 10, 10, 0, false},
                      SpriteCase{"affine double size", 0x2300, 0x0200, 10, 10, 0, true},
                      SpriteCase{"attribute 1 bit 11", 0x2000, 0x0A00, 10, 10, 0, false},
                      SpriteCase{"attribute 1 bit 9 clear", 0x2000, 0x0000, 10, 10, 0, false},
                      SpriteCase{"top limit", 0x2000, 0x0200, 0, -64, 0, true},
                      SpriteCase{"above", 0x2000, 0x0200, 0, -65, 0, false},
                      SpriteCase{"below", 0x2000, 0x0200, 0, 160, 0, false},
                      SpriteCase{"left limit", 0x2000, 0x0200, -256, 0, 0, true},
                      SpriteCase{"right", 0x2000, 0x0200, 256, 0, 0, false}));

// ---- The window object pointer ------------------------------------------------------

struct PointerCase {
    // The release value stored, the image length kept, whether the code bytes are placed, the word
    // written to EWRAM 0x0200918C, and the expected verdict.
    const char* name;
    u8 release;
    std::size_t image_size;
    bool code;
    u32 pointer;
    bool valid;
};

class PointerTest : public StageTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerTest, ChecksTheSecondReleasePointer) {
    const PointerCase c = GetParam();
    game::qorv_state(bus()).movement.release_b = c.release;
    bus().rom = synthetic_image(3);
    // The eight bytes end at 0x11954, so images cut shorter leave them incomplete.
    if (c.code) {
        const u8 code[8] = {0x30, 0xB5, 0x03, 0x48, 0x03, 0x68, 0x05, 0x1C};
        std::copy(code, code + 8, bus().rom.begin() + 0x1194C);
    }
    // Resizing after the copy lets a case cut the placed bytes off; with size 0x11953 a pointer of
    // 3 is still accepted.
    bus().rom.resize(c.image_size);
    ew32(0x0200918C, c.pointer);
    EXPECT_EQ(window_pointer_valid(bus()), c.valid) << c.name;
}

// With release 0, missing code or a cut image any pointer passes; otherwise the word must be
// 4-aligned and lie from 0x02000000 up to 0x0203FFBC.
INSTANTIATE_TEST_SUITE_P(
    Pointers, PointerTest,
    ::testing::Values(PointerCase{"first release", 0, 0x20000, true, 3, true},
                      PointerCase{"no window code", 1, 0x20000, false, 3, true},
                      PointerCase{"image ends inside the code", 1, 0x11953, true, 3, true},
                      PointerCase{"good pointer", 1, 0x11954, true, 0x02001000, true},
                      PointerCase{"last good pointer", 1, 0x20000, true, 0x0203FFBC, true},
                      PointerCase{"past the last", 1, 0x20000, true, 0x0203FFC0, false},
                      PointerCase{"unaligned", 1, 0x20000, true, 0x02001002, false},
                      PointerCase{"below EWRAM", 1, 0x20000, true, 0x01FFFFFC, false},
                      PointerCase{"null", 1, 0x20000, true, 0, false}));

}  // namespace
}  // namespace zolvak::game::testing
