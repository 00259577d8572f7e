// Record, then replay, on the assembled key-log fixture showing a battle
// map: the mouse targets armed while recording come back at their frames,
// and the key words the game read (logged by the fixture in EWRAM) are the
// same in both runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/input_script.hpp"
#include "app/run_binary.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "ppu/identity_fixture.hpp"
#include "session/input_recorder.hpp"

namespace zolvak::game {
namespace {

constexpr u32 kKeyLog = 0x30000;  // EWRAM offset of the fixture's key table
constexpr u32 kFrames = 60;

void poke(core::Bus& bus, u32 offset, u64 value, u32 width) {
    for (u32 i = 0; i < width; ++i) bus.ewram[offset + i] = static_cast<u8>(value >> (8 * i));
}

void poke_io(core::Bus& bus, u32 offset, u16 value) {
    bus.io[offset] = static_cast<u8>(value);
    bus.io[offset + 1] = static_cast<u8>(value >> 8);
}

// A 4 x 4 battle map with its cursor on (0, 0), seen from A = 120, B = 40.
void show_battle_map(core::Bus& bus) {
    poke(bus, 0xF3AC, core::kEwramBase + 0x10000, 4);  // the selected unit's record
    poke(bus, 0xF3B0, 1, 1);                           // mode: on the map
    poke(bus, 0x7F14, core::kEwramBase + 0x20000, 4);  // height map
    poke(bus, 0x7F18, 4, 1);
    poke(bus, 0x7F19, 4, 1);
    poke(bus, 0x7F1D, 4, 1);
    poke(bus, 0x7F1F, 4, 1);
    poke(bus, 0x7F60, 120, 2);
    poke(bus, 0x7F62, 40, 2);
    for (u32 t = 0; t < 16; ++t) poke(bus, 0x20000 + 2 * t, 1, 1);
}

class BattleMachine {
public:
    BattleMachine() {
        std::ifstream in(ZOLVAK_ROM_DIR "/key_log.gba", std::ios::binary);
        machine = core::Machine::create({std::istreambuf_iterator<char>(in), {}});
        core::Bus& b = machine->bus;
        ids_.recognise(b.rom, core::ImageRelease::B);
        b.release = core::ImageIdentity::of(b.rom, ids_.table).release;
        b.battle_mouse = BattleMouse::create(b.rom, b.release);
    }
    // Runs one frame after the battle map is (re)drawn by the game.
    void run_frame() {
        core::Bus& b = machine->bus;
        poke_io(b, 0x00, 0x1300);
        poke_io(b, 0x08, 0x4C03);
        poke_io(b, 0x0A, 0x4E02);
        show_battle_map(b);
        while (!b.frame_ready) machine->step();
        b.frame_ready = false;
    }
    std::vector<u8> key_log() const {
        const auto& e = machine->bus.ewram;
        return {e.begin() + kKeyLog, e.begin() + kKeyLog + 2 * kFrames};
    }
    std::unique_ptr<core::Machine> machine;

private:
    ppu::testing::SyntheticIdentity ids_;
};

struct PointerAt {
    u64 frame;
    bool press;
    float x, y;
};

// Records a session whose pointer does `pointer`, the way the play session
// does: the key filter before every frame, the armed targets and the key
// word written to the script.
std::vector<u8> record(const std::filesystem::path& path, const std::vector<PointerAt>& pointer) {
    BattleMachine m;
    core::Bus& bus = m.machine->bus;
    auto recorder = session::InputRecorder::create(path);
    if (!recorder) return {};
    for (u64 f = bus.frame_count; f < kFrames; f = bus.frame_count) {
        for (const PointerAt& p : pointer) {
            if (p.frame == f) {
                bus.battle_mouse.active = true;
                battle_click(bus, p.press ? 1 : 0, p.x, p.y);
            }
        }
        const u16 word = battle_key_filter(bus, keys::kNone);
        bus.keyinput = word;
        if (bus.battle_mouse.event_waiting != 0) {
            recorder->mouse(f, bus.battle_mouse.event_code);
            bus.battle_mouse.event_waiting = 0;
        }
        recorder->keys(f, word);
        m.run_frame();
    }
    return m.key_log();
}

std::vector<u8> replay(const std::filesystem::path& path) {
    BattleMachine m;
    core::Bus& bus = m.machine->bus;
    const Result<app::InputScript> script = app::read_input_script(path.string());
    EXPECT_TRUE(script) << script.error_text();
    if (!script) return {};
    for (u64 f = bus.frame_count; f < kFrames; f = bus.frame_count) {
        bus.keyinput = script->keys_at(f);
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
    const std::vector<u8> recorded = record(path, {{10, false, 136, 64}});
    const std::string text = file_text(path);
    EXPECT_NE(text.find("10 mouse:274\n"), std::string::npos) << text;
    EXPECT_NE(text.find("10 3ef\n"), std::string::npos) << text;  // Right, once
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(replay(path), recorded);
}

}  // namespace
}  // namespace zolvak::game
