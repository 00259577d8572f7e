// The manager's per-frame watch of the game on a synthetic second-release
// bus: the world-map snapshot and the requests that wait for it, the battle
// preview's timing, and when the timed autosave may run.
#include <gtest/gtest.h>

#include <functional>

#include "file_screen_fixture.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_poke.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_roster.hpp"
#include "game/qorv_state.hpp"
#include "session/autosave.hpp"

namespace zolvak::session {
namespace {

// Fixture that opens the file screen on a synthetic image and writes raw bytes into the bus, so
// each test can set the screen registers and the game's RAM to one exact state before ticking the
// manager.
class Tick : public testing::FileScreenTest {
public:
    Tick() : FileScreenTest(game::testing::synthetic_image(0x71C)) {}

    // Stores the value little-endian across two I/O bytes: io16(0x08, 0xAA03) puts 0x03 at io[8]
    // and 0xAA at io[9].
    void io16(u32 offset, u16 value) {
        bus().io[offset] = static_cast<u8>(value);
        bus().io[offset + 1] = static_cast<u8>(value >> 8);
    }
    void ew16(u32 address, u16 value) {
        ewram8(address) = static_cast<u8>(value);
        ewram8(address + 1) = static_cast<u8>(value >> 8);
    }

    // The world map as the game shows it once it accepts input.
    void world_map() {
        // Most of these writes are undone one at a time by a NotTheWorldMap case, so dropping any
        // of them here stops the snapshot.
        io16(0x00, 0x0F00);
        io16(0x08, 0xAA03);
        io16(0x0A, 0xAC02);
        iwram32(game::kScreenRoutineWord, game::kWorldMapScreen);
        ewram8(0x0201C3C4) = 0;
        // First link of the readiness chain: this word points to 0x02020000, whose word at +4
        // points to the status byte at 0x02020100.
        iwram32(0x03002810, 0x02020000);
        // Writes the pointer lowest byte first, so a 32-bit read at 0x02020004 sees 0x02020100.
        for (u32 i = 0; i < 4; ++i) ewram8(0x02020004 + i) = static_cast<u8>(0x02020100 >> (8 * i));
        ewram8(0x02020100) = 0x05;  // (byte & 3) == 1: ready
    }
    // The battle map on BG0/BG1 with the game's scene value.
    void battle(u16 scene) {
        io16(0x00, 0x0F00);
        io16(0x08, 0x4C03);
        io16(0x0A, 0x4E02);
        ew16(0x02007F10, scene);
    }
    // The manager takes the frame number from the bus, so it is set before the tick;
    // snapshot_frame and the preview timing both follow it.
    void tick_at(u64 frame) {
        bus().frame_count = frame;
        manager->tick(*machine);
    }
};

// A snapshot is taken on arrival only: frame 10 takes one and frame 11 keeps it. Leaving at 12 and
// coming back at 13 takes a new one. A pending request drops the snapshot, and the next world-map
// frame (14) retakes it and serves the request.
TEST_F(Tick, SnapshotOnArrivalOnlyAndAgainForAPendingRequest) {
    world_map();
    tick_at(10);
    ASSERT_TRUE(manager->snapshot());
    EXPECT_EQ(manager->snapshot_frame, 10u);
    EXPECT_TRUE(manager->on_world_map);
    tick_at(11);
    EXPECT_EQ(manager->snapshot_frame, 10u);

    io16(0x08, 0);  // somewhere else
    tick_at(12);
    EXPECT_FALSE(manager->on_world_map);
    world_map();
    tick_at(13);
    EXPECT_EQ(manager->snapshot_frame, 13u);

    manager->request_pending_save(4);
    EXPECT_FALSE(manager->snapshot());
    tick_at(14);
    EXPECT_EQ(manager->snapshot_frame, 14u);
    EXPECT_FALSE(manager->pending_request);
    EXPECT_EQ(manager->save_message, "SAVING");
    // The file check follows shutdown, and the name Save5 for index 4 shows that slot indices
    // count from zero.
    manager->shutdown();
    EXPECT_TRUE(std::filesystem::exists(saves / "Save5"));
}

// Once the writer is gone, the request for index 0 stays pending and every world-map frame retakes
// the snapshot for it. The error still reaches stderr only once across five ticks.
TEST_F(Tick, RefusedRequestIsRetriedAndPrintedOnce) {
    world_map();
    manager->shutdown();
    manager->request_pending_save(0);
    ::testing::internal::CaptureStderr();
    for (u64 frame = 1; frame <= 5; ++frame) tick_at(frame);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_IMPORT error=Save writer unavailable\n");
    EXPECT_EQ(manager->pending_request, 0u);
    EXPECT_EQ(manager->snapshot_frame, 5u) << "retried on every world-map frame";
}

struct MapCase {
    const char* name;
    std::function<void(Tick&)> spoil;
};

class NotTheWorldMap : public Tick, public ::testing::WithParamInterface<MapCase> {};

TEST_P(NotTheWorldMap, TakesNoSnapshot) {
    world_map();
    GetParam().spoil(*this);
    tick_at(1);
    EXPECT_FALSE(manager->snapshot());
    EXPECT_FALSE(manager->on_world_map);
}

const MapCase kMapCases[] = {
    {"Blanked", [](Tick& t) { t.io16(0x00, 0x0F80); }},
    {"Bg3Off", [](Tick& t) { t.io16(0x00, 0x0700); }},
    {"OtherBg1Control", [](Tick& t) { t.io16(0x0A, 0xAC03); }},
    {"OtherRoutine", [](Tick& t) { t.iwram32(game::kScreenRoutineWord, game::kLoadScreen); }},
    {"MapBusy", [](Tick& t) { t.ewram8(0x0201C3C4) = 1; }},
    {"GameNotReady", [](Tick& t) { t.ewram8(0x02020100) = 0x02; }},
    {"ReadyChainOutsideEwram", [](Tick& t) { t.iwram32(0x03002810, 0x0203FFFC); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotTheWorldMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PreviewCase {
    const char* name;
    u16 scene;
    u64 first_frame;
    std::optional<u64> taken_at;  // none: never
};

// Scene 10, first seen at frame 1000, is kept at 1770, a 770-frame wait. Scene 64's frame is
// (64*97)%600+600 = 208+600 = 808. Scenes 62, 65 and 67 are never kept within 1300 frames.
const PreviewCase kPreviewCases[] = {
    {"SceneTen", 10, 1000, 1770},
    {"SceneSixtyFour", 64, 0, (64 * 97) % 600 + 600},
    {"SceneSixtyTwo", 62, 0, std::nullopt},
    {"SceneSixtyFive", 65, 0, std::nullopt},
    {"SceneSixtySeven", 67, 0, std::nullopt},
};

class BattlePreview : public Tick, public ::testing::WithParamInterface<PreviewCase> {};

// Filling the frame with 0x1234 lets the preview's first pixel prove it was copied from the
// screen. Only three ticks run, so the wait is counted in frame numbers, not ticks.
TEST_P(BattlePreview, KeepsThePictureOnceTheSceneHasShownLongEnough) {
    const PreviewCase& c = GetParam();
    battle(c.scene);
    bus().frame.fill(0x1234);
    tick_at(c.first_frame);
    const u64 last = c.taken_at.value_or(c.first_frame + 1300);
    tick_at(last - 1);
    EXPECT_TRUE(manager->battle_preview.empty());
    tick_at(last);
    if (!c.taken_at) {
        EXPECT_TRUE(manager->battle_preview.empty());
        return;
    }
    ASSERT_EQ(manager->battle_preview.size(), kPreviewPixels);
    EXPECT_EQ(manager->battle_preview.front(), 0x1234);
}

INSTANTIATE_TEST_SUITE_P(Cases, BattlePreview, ::testing::ValuesIn(kPreviewCases),
                         [](const auto& info) { return std::string(info.param.name); });

// On its own, scene 10 first seen at 1000 would be kept at 1770. Switching to 11 before the 1769
// tick makes 1769 that scene's first frame, so 1770 is too soon.
TEST_F(Tick, NewSceneRestartsTheWait) {
    battle(10);
    tick_at(1000);
    battle(11);
    tick_at(1769);
    tick_at(1770);
    EXPECT_TRUE(manager->battle_preview.empty()) << "scene 11 started at 1769";
}

struct AllowedCase {
    const char* name;
    std::function<void(Tick&)> arrange;
    bool allowed;
};

class AutosaveAllowed : public Tick, public ::testing::WithParamInterface<AllowedCase> {};

// Unlike the snapshot, a busy world map still allows the save. A battle map stops allowing it when
// blanked or under the save or load screen routine.
TEST_P(AutosaveAllowed, OnTheMapsOnly) {
    GetParam().arrange(*this);
    EXPECT_EQ(autosave_allowed(bus()), GetParam().allowed);
}

const AllowedCase kAllowedCases[] = {
    {"WorldMap", [](Tick& t) { t.world_map(); }, true},
    // The world map counts even while the game is busy there.
    {"WorldMapBusy",
     [](Tick& t) {
         t.world_map();
         t.ewram8(0x0201C3C4) = 1;
     },
     true},
    {"BattleMap", [](Tick& t) { t.battle(10); }, true},
    {"BattleMapBlanked",
     [](Tick& t) {
         t.battle(10);
         t.io16(0x00, 0x0F80);
     },
     false},
    {"SaveScreen",
     [](Tick& t) {
         t.battle(10);
         t.iwram32(game::kScreenRoutineWord, game::kSaveScreen);
     },
     false},
    {"LoadScreen",
     [](Tick& t) {
         t.battle(10);
         t.iwram32(game::kScreenRoutineWord, game::kLoadScreen);
     },
     false},
    {"Elsewhere", [](Tick& t) { t.io16(0x00, 0x0100); }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AutosaveAllowed, ::testing::ValuesIn(kAllowedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A roster list open over the battle map (the party list): the game is in a
// list of its own, so no timed save runs there; closed, the map counts again.
TEST(AutosaveAllowedRoster, NotWhileARosterListIsOpen) {
    for (const bool open : {false, true}) {
        game::testing::ReleaseMachine release(core::ImageRelease::B);
        core::Bus& bus = release.bus();
        game::qorv_state(bus).battle_mouse.active = true;
        game::testing::poke16(bus, 0x04000000, 0x0F00);
        game::testing::poke16(bus, 0x04000008, 0x4C03);
        game::testing::poke16(bus, 0x0400000A, 0x4E02);
        game::testing::poke16(bus, 0x02007F10, 10);
        game::testing::poke32(bus, 0x03002804, game::kWorldMapScreen);
        if (open) game::testing::party_list(bus, 0x4000, 12, 10, 6);
        // Checking list detection first keeps a failure to find the list apart from a failure of
        // the autosave rule.
        ASSERT_EQ(game::find_roster_list(bus).has_value(), open);
        EXPECT_EQ(autosave_allowed(bus), !open) << (open ? "list open" : "list closed");
    }
}

}  // namespace
}  // namespace zolvak::session
