// Replay of a recorded menu target on the assembled list-screen fixture: the
// game's selection byte changes at the event's frame, not before.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/input_script.hpp"
#include "core/machine.hpp"
#include "game/picture/identity_fixture.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

constexpr u32 kSelection = 0x17D36;  // EWRAM offset of the first sub-list's cursor

std::vector<u8> fixture_image() {
    std::ifstream in(ZOLVAK_ROM_DIR "/list_screen.gba", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void run_frame(core::Machine& m) {
    while (!m.bus.frame_ready()) m.step();
    m.bus.begin_frame();
}

TEST(MenuReplay, SelectsTheRecordedEntryAtItsFrame) {
    std::unique_ptr<core::Machine> m = core::Machine::create(fixture_image());
    ASSERT_GT(m->bus.rom.size(), 0x13FFCEu);
    game::testing::SyntheticIdentity ids;
    ids.recognise(m->bus.rom, core::ImageRelease::B);
    game::qorv_state(m->bus).release = core::ImageIdentity::of(m->bus.rom, ids.table).release;

    const std::vector<app::MouseTargetEvent> events = {{6, 34}};
    for (u64 f = m->bus.frame_count; f < 10; f = m->bus.frame_count) {
        const Status replayed = app::replay_mouse_events(events, m->bus, f, app::mouse_replay());
        ASSERT_TRUE(replayed) << replayed.error_text();
        EXPECT_EQ(m->bus.ewram[kSelection], f < 6 ? 0 : 2) << "frame " << f;
        run_frame(*m);
    }
    // A target of another screen is a mismatch.
    const std::vector<app::MouseTargetEvent> wrong = {{m->bus.frame_count, 152}};
    const Status status =
        app::replay_mouse_events(wrong, m->bus, m->bus.frame_count, app::mouse_replay());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error_text(),
              "mouse replay scene/ROM mismatch at frame " + std::to_string(m->bus.frame_count));
}

}  // namespace
}  // namespace zolvak::game
