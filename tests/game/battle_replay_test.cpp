// Record, then replay, on the assembled key-log fixture showing a battle
// map: the mouse targets armed while recording come back at their frames,
// and the key words the game read (logged by the fixture in EWRAM) are the
// same in both runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/input_script.hpp"
#include "app/run_binary.hpp"
#include "core/machine.hpp"
#include "game/guest_mem.hpp"
#include "game/guest_poke.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "session/input_recorder.hpp"

namespace zolvak::game {
namespace {

constexpr u32 kKeyLog = 0x30000;  // EWRAM offset of the fixture's key table
constexpr u32 kFrames = 60;

class BattleMachine {
public:
    BattleMachine() {
        std::ifstream in(ZOLVAK_ROM_DIR "/key_log.gba", std::ios::binary);
        machine = core::Machine::create({std::istreambuf_iterator<char>(in), {}});
        core::Bus& b = machine->bus;
        ids_.recognise(b.rom, core::ImageRelease::B);
        game::qorv_state(b).release = core::ImageIdentity::of(b.rom, ids_.table).release;
        game::qorv_state(b).battle_mouse = BattleMouse::create(b.rom, game::qorv_state(b).release);
    }
    // Runs one frame after the battle map is (re)drawn by the game.
    void run_frame() {
        core::Bus& b = machine->bus;
        testing::small_battle_map(b);
        if (with_menu) {
            // A five-row command list open over the map.
            testing::battle_map_layout(b);
            testing::put_list_object(b, 0x1000,
                                     {.column = 3, .width = 8, .visible = 5, .count = 5, .y = 16});
        }
        while (!b.frame_ready()) machine->step();
        b.begin_frame();
    }
    std::vector<u8> key_log() const {
        const auto& e = machine->bus.ewram;
        return {e.begin() + kKeyLog, e.begin() + kKeyLog + 2 * kFrames};
    }
    std::unique_ptr<core::Machine> machine;
    bool with_menu = false;

private:
    game::testing::SyntheticIdentity ids_;
};

// Records a session whose pointer does `pointer`, the way the play session
// does: the key filter before every frame, the armed targets and the key
// word written to the script.
// `act` is what the pointer does before frame f.
std::vector<u8> record(const std::filesystem::path& path, bool with_menu,
                       const std::function<void(core::Bus&, u64)>& act) {
    BattleMachine m;
    m.with_menu = with_menu;
    core::Bus& bus = m.machine->bus;
    auto recorder = session::InputRecorder::create(path);
    if (!recorder) return {};
    for (u64 f = bus.frame_count; f < kFrames; f = bus.frame_count) {
        act(bus, f);
        const u16 word = battle_key_filter(bus, core::kNoKeysPressed);
        bus.set_keys(word);
        if (game::qorv_state(bus).battle_mouse.event_waiting != 0) {
            recorder->mouse(f, game::qorv_state(bus).battle_mouse.event_code);
            game::qorv_state(bus).battle_mouse.event_waiting = 0;
        }
        recorder->keys(f, word);
        m.run_frame();
    }
    return m.key_log();
}

std::vector<u8> replay(const std::filesystem::path& path, bool with_menu) {
    BattleMachine m;
    m.with_menu = with_menu;
    core::Bus& bus = m.machine->bus;
    const Result<app::InputScript> script = app::read_input_script(path.string());
    EXPECT_TRUE(script) << script.error_text();
    if (!script) return {};
    for (u64 f = bus.frame_count; f < kFrames; f = bus.frame_count) {
        bus.set_keys(script->keys_at(f));
        const Status replayed =
            app::replay_mouse_events(script->mouse, bus, f, app::mouse_replay());
        EXPECT_TRUE(replayed) << replayed.error_text();
        m.run_frame();
    }
    return m.key_log();
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BattleReplay, TileTargetReplaysToTheSameKeys) {
    zolvak::testing::TempDir dir;
    const std::filesystem::path path = dir.path() / "tile.txt";
    // Tile (2, 1) lies at (136, 64).
    const std::vector<u8> recorded = record(path, false, [](core::Bus& bus, u64 f) {
        if (f != 10) return;
        game::qorv_state(bus).battle_mouse.active = true;
        battle_click(bus, 0, 136, 64);
    });
    const std::string text = file_text(path);
    EXPECT_NE(text.find("10 mouse:274\n"), std::string::npos) << text;
    EXPECT_NE(text.find("10 3ef\n"), std::string::npos) << text;  // Right, once
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(replay(path, false), recorded);
}

TEST(BattleReplay, MenuRowPickReplaysToTheSameKeys) {
    zolvak::testing::TempDir dir;
    const std::filesystem::path path = dir.path() / "row.txt";
    const std::vector<u8> recorded = record(path, true, [](core::Bus& bus, u64 f) {
        if (f != 10) return;
        game::qorv_state(bus).battle_mouse.active = true;
        ASSERT_TRUE(battle_menu_select(bus, 2, 0));
    });
    const std::string text = file_text(path);
    EXPECT_NE(text.find("10 mouse:514\n"), std::string::npos) << text;
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(replay(path, true), recorded);
}

}  // namespace
}  // namespace zolvak::game
