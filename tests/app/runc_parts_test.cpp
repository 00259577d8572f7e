// The runc command's pieces in process: the zoom schedule, the movement dump's
// value builders and the battle result screen's follow-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/cmd_runc.hpp"
#include "app/headless.hpp"
#include "core/machine.hpp"
#include "game/qorv_state.hpp"
#include "sound/shadow.hpp"
#include "translator/build_fixture.hpp"

namespace zolvak::app::runc {
namespace {

// Each case pairs a schedule with the start width that caps its levels, and with either the steps
// expected or the exact error. Steps come back sorted by frame, and steps on one frame keep their
// written order. A bare level means frame 0. Blanks around an item are dropped but not after its
// colon, a plus sign is accepted, and an empty item fails. The cap follows max_zoom_level: 6 at
// width 240, 3 at 1040, 0 at 1536.
TEST(RuncZoom, ScheduleParsing) {
    struct Case {
        std::string value;
        float start_width;
        std::vector<ZoomStep> steps;
        std::string error;  // empty: parses
    };
    const Case cases[] = {
        {"3", 240, {{0, 3}}, ""},
        {" 600:6 , 0:0 ", 240, {{0, 0}, {600, 6}}, ""},
        {"+5:+1,5:2,0:4", 240, {{0, 4}, {5, 1}, {5, 2}}, ""},  // one frame keeps its order
        {"3: 4", 240, {}, "QORV_ZOOM_LEVEL: invalid level"},
        {"1,", 240, {}, "QORV_ZOOM_LEVEL: invalid level"},
        {"", 240, {}, "QORV_ZOOM_LEVEL: invalid level"},
        {"-1:2", 240, {}, "QORV_ZOOM_LEVEL: invalid frame"},
        {":2", 240, {}, "QORV_ZOOM_LEVEL: invalid frame"},
        {"x:9", 240, {}, "QORV_ZOOM_LEVEL: invalid frame"},  // the frame is checked first
        {"4294967296", 240, {}, "QORV_ZOOM_LEVEL: invalid level"},
        {"7", 240, {}, "QORV_ZOOM_LEVEL: level 7 exceeds 6"},
        {"2,4", 1040, {}, "QORV_ZOOM_LEVEL: level 4 exceeds 3"},
        {"1", 1536, {}, "QORV_ZOOM_LEVEL: level 1 exceeds 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = parse_zoom_schedule(c.value, c.start_width);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.ok()) << parsed.error_text();
            // The whole vector is compared, so both the sorting and the kept order of the
            // "+5:+1,5:2" case are checked.
            EXPECT_EQ(*parsed, c.steps);
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error_text(), c.error);
        }
    }
}

// The cases agree with a zoomed width capped at 1536 pixels. Level 6 doubles the width, so 768
// reaches exactly 1536 and keeps 6, 770 drops to 5, and 1536 leaves only level 0.
TEST(RuncZoom, LevelsAndMargins) {
    EXPECT_EQ(max_zoom_level(240), 6u);
    EXPECT_EQ(max_zoom_level(284), 6u);
    EXPECT_EQ(max_zoom_level(768), 6u);  // exactly one doubling left
    EXPECT_EQ(max_zoom_level(770), 5u);
    EXPECT_EQ(max_zoom_level(1536), 0u);
    struct Case {
        u32 level;
        float start_width;
        ViewMargins margins;
    };
    // Margins are per side and counted from the 240 by 160 base. At level 0 a 284 start keeps (284
    // − 240) / 2 = 22 on each side. At level 6 a 240 start adds 120 a side, giving 480, and a 768
    // start adds 648 a side, giving 240 + 2 × 648 = 1536.
    const Case cases[] = {
        {0, 240, {0, 0}},   {0, 284, {22, 0}},   {1, 240, {15, 10}},
        {3, 240, {50, 34}}, {6, 240, {120, 80}}, {6, 768, {648, 80}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_margins(c.level, c.start_width), c.margins)
            << "level " << c.level << " width " << c.start_width;
    }
}

TEST(RuncMovement, ValueBuilders) {
    std::array<u8, core::kIoSize> io{};
    io[0x10] = 0x34;  // BG0HOFS: 9 bits kept
    io[0x11] = 0xFF;
    io[0x12] = 0x07;
    io[0x16] = 0xFF;  // BG1VOFS
    io[0x17] = 0x02;
    // Registers are read low byte first and cut to 9 bits, so 0xFF34 gives 0x134 and BG1VOFS
    // 0x02FF gives 0x0FF. BG0VOFS reads 0x007 and the untouched BG1HOFS reads 0. Each pair is
    // horizontal then vertical, for backgrounds 0 and 1.
    EXPECT_EQ(collect_bg_scrolls(core::IoRegs(io), 0, 2),
              (std::vector<std::pair<u16, u16>>{{0x134, 0x007}, {0x000, 0x0FF}}));

    std::vector<u8> vram(0x18000);
    vram[0x5000] = 0x01;  // tile 1
    vram[0x5003] = 0xFC;  // tile 0 with flip and palette bits only
    vram[0x57FE] = 0x00;
    vram[0x57FF] = 0x02;  // tile 0x200 in the block's last entry
    vram[0x5800 + 2 * 7 + 1] = 0x03;
    vram[0x6000] = 0x01;  // beyond the two blocks
    // A map entry counts when its low 10 bits, the tile number, are nonzero. The first block has
    // tiles 1 and 0x200 but not the entry 0xFC00. The second block has 0x0300 in entry 7, and the
    // byte at 0x6000 lies outside both blocks.
    EXPECT_EQ(count_map_entries(vram, 0, 2), (std::vector<u64>{2, 1}));

    const std::vector<u16> pixels = {0, 1, 0, 0x8000, 0, 0, 7};
    // Only whole chunks are counted. With size 3 the chunks are {0,1,0} and {0x8000,0,0}, so the
    // top bit alone counts as nonzero, and the trailing 7 is dropped. A chunk size larger than the
    // buffer gives no chunks at all.
    EXPECT_EQ(count_nonzero_per_chunk(pixels, 3), (std::vector<u64>{1, 1}));
    EXPECT_EQ(count_nonzero_per_chunk(pixels, 8), (std::vector<u64>{}));

    const std::vector<u8> lead = {9};
    const std::vector<u8> tail = {8, 7};
    const std::vector<u16> halfwords = {0x1234, 0xABCD};
    // Halfwords are written low byte first, between the optional leading and trailing bytes.
    EXPECT_EQ(concat_dump_bytes(std::nullopt, halfwords, std::nullopt),
              (std::vector<u8>{0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_EQ(concat_dump_bytes(lead, halfwords, tail),
              (std::vector<u8>{9, 0x34, 0x12, 0xCD, 0xAB, 8, 7}));
}

// After a forced battle result the harness waits for the game's result
// screen to go idle, then asks it to clean up.
TEST(RuncBattleResult, ResultScreenFollowUp) {
    constexpr u32 kRoutineWord = 0x2804;  // IWRAM
    constexpr u32 kBusyByte = 0xF424;     // EWRAM
    constexpr u32 kCleanupByte = 0xF390;  // EWRAM
    struct Case {
        u32 routine;
        u8 busy;
        bool flag_after;
        u8 cleanup_after;
    };
    // Of the two routine values, 0x08025115 is the one that leads to the follow-up. Bit 3 of the
    // busy byte means still busy: 0x08 waits, while 0xF7, every other bit set, lets the cleanup
    // byte be written with 8.
    const Case cases[] = {
        {0x08025114, 0x00, false, 0},  // another screen: the request lapses
        {0x08025115, 0x08, true, 0},   // still busy: wait
        {0x08025115, 0xF7, false, 8},  // idle: clean up
    };
    // This first machine only supplies a bus for building the harnesses from the environment. The
    // same harnesses then serve every case, each on a fresh machine.
    const auto first = core::Machine::create(
        translator::testing::read_fixture(translator::testing::rom_path("smoke")));
    auto harnesses = StateHarnesses::from_env(first->bus);
    ASSERT_TRUE(harnesses.ok()) << harnesses.error_text();
    for (const Case& c : cases) {
        auto machine = core::Machine::create(
            translator::testing::read_fixture(translator::testing::rom_path("smoke")));
        core::Bus& bus = machine->bus;
        // The routine is stored low byte first, so the word reads back as c.routine.
        for (u32 i = 0; i < 4; ++i)
            bus.iwram[kRoutineWord + i] = static_cast<u8>(c.routine >> 8 * i);
        bus.ewram[kBusyByte] = c.busy;
        game::qorv_state(bus).battle_result_flag = true;
        ::testing::internal::CaptureStderr();
        // The harnesses run before frame 0, which is the frame named in the printed line.
        ASSERT_TRUE(harnesses->before_frame(*machine).ok());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(game::qorv_state(bus).battle_result_flag, c.flag_after) << std::hex << c.routine;
        EXPECT_EQ(bus.ewram[kCleanupByte], c.cleanup_after);
        EXPECT_EQ(err, c.cleanup_after != 0 ? "QORV_DEBUG_WIN frame=0 result_screen_finished=true "
                                              "cleanup_requested=true\n"
                                            : "");
    }
}

// With no shadow attached, nothing is printed. Correlation is shown to three places and ratio and
// gain to two, so 0.98765 prints as 0.988. Only the MP2K line carries mode, and active reads true
// although it is never set.
TEST(RuncShadows, StatisticsLines) {
    auto machine = core::Machine::create(
        translator::testing::read_fixture(translator::testing::rom_path("smoke")));
    core::Bus& bus = machine->bus;
    const auto printed = [&] {
        ::testing::internal::CaptureStderr();
        print_shadow_statistics(bus);
        return ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(printed(), "");

    bus.attach_shadow(sound::Mp2kHle::create({}));
    sound::Mp2kHle& shadow = *bus.mp2k_hle();
    shadow.hooks = 120;
    shadow.stale = 2;
    shadow.bad_waves = 1;
    shadow.mode = 1;
    shadow.engaged = true;
    shadow.monitor.corr = 0.98765f;
    shadow.monitor.ratio = 1.005f;
    shadow.monitor.gain = 2.0f;
    EXPECT_EQ(printed(),
              "mp2k: hooks=120 stale=2 bad_waves=1 corr=0.988 ratio=1.00 gain=2.00 mode=1 "
              "pauses=0 proven=false engaged=true active=true\n");
    shadow.monitor.pauses = 3;
    shadow.monitor.pause_reason = "level out of band";
    // A pause reason is appended after a tab and a blank, as PAUSED: followed by the reason.
    EXPECT_THAT(printed(), ::testing::EndsWith(" pauses=3 proven=false engaged=true active=true\t "
                                               "PAUSED: level out of band\n"));

    // The GAX and in-house lines follow the MP2K one, in that order.
    bus.attach_shadow(std::unique_ptr<sound::Mp2kHle>{});
    // Attaching an empty MP2K pointer drops that shadow, so only the other two lines remain. GAX
    // prints before rdrv although it is attached after it.
    bus.attach_shadow(std::make_unique<sound::RdrvHle>());
    bus.rdrv_hle()->hooks = 7;
    bus.rdrv_hle()->monitor.proven = true;
    bus.attach_shadow(std::make_unique<sound::GaxHle>());
    bus.gax_hle()->stale = 4;
    bus.gax_hle()->active = false;
    EXPECT_EQ(printed(),
              "gax: hooks=0 stale=4 bad_waves=0 corr=0.000 ratio=0.00 gain=1.00 pauses=0 "
              "proven=false engaged=false active=false\n"
              "rdrv: hooks=7 stale=0 bad_waves=0 corr=0.000 ratio=0.00 gain=1.00 pauses=0 "
              "proven=true engaged=false active=true\n");
}

}  // namespace
}  // namespace zolvak::app::runc
