// Recorded input scripts: what the reader accepts and refuses, and the
// per-frame replay of mouse-target events.
#include "app/input_script.hpp"
#include "support/fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine.hpp"
#include "run_binary.hpp"

namespace zolvak::app {
namespace {

// Every expected error below begins with this path, so the parser prefixes its messages with
// whatever path it is handed; nothing is read from disk in the parse tests.
constexpr std::string_view kPath = "rec/in.txt";

// One script the parser must refuse, paired with the exact error text it must give.
struct Refused {
    std::string text;
    std::string error;
};

// The header must be the whole first line, and a mask must be hex that fits 16 bits, so 13fe0 is
// too large. Two spaces before the mask leave an empty-looking field that fails as a bad mask.
// Mouse targets that do not parse give a bare "bad mouse target" without the line, kept apart from
// targets that parse but fall in no accepted range.
TEST(InputScript, MalformedScriptsNameFileAndLine) {
    const std::string h = "gba-input v1\n";
    const Refused cases[] = {
        {"", "rec/in.txt: not a gba-input v1 file"},
        {"\n120 3fe\n", "rec/in.txt: not a gba-input v1 file"},
        {"gba-input v2\n", "rec/in.txt: not a gba-input v1 file"},
        {"gba-input v1 extra\n", "rec/in.txt: not a gba-input v1 file"},
        {h + "120\n", "rec/in.txt: bad line 120"},
        {h + "  120 \t\n", "rec/in.txt: bad line 120"},
        // The line is echoed on one line with its control characters
        // escaped, and cut when long.
        {h + "120\t3fe\n", "rec/in.txt: bad line 120\\x093fe"},
        {h + "1\x1b[2J\x1b]0;owned\x07\n", "rec/in.txt: bad line 1\\x1b[2J\\x1b]0;owned\\x07"},
        {h + "1 3f\re\n", "rec/in.txt: bad mask in 1 3f\\x0de: invalid digit found in text"},
        {h + std::string(100, '7') + "\n",
         std::string("rec/in.txt: bad line ").append(80, '7').append("...")},
        {h + "abc 3fe\n", "rec/in.txt: bad frame in abc 3fe: invalid digit found in text"},
        {h + "-5 3fe\n", "rec/in.txt: bad frame in -5 3fe: invalid digit found in text"},
        {h + "99999999999999999999 3fe\n",
         "rec/in.txt: bad frame in 99999999999999999999 3fe: number too large to fit in target "
         "type"},
        {h + "120 13fe0\n",
         "rec/in.txt: bad mask in 120 13fe0: number too large to fit in target type"},
        {h + "120 3fg\n", "rec/in.txt: bad mask in 120 3fg: invalid digit found in text"},
        {h + "120  3fe\n", "rec/in.txt: bad mask in 120  3fe: invalid digit found in text"},
        {h + "120 +\n", "rec/in.txt: bad mask in 120 +: invalid digit found in text"},
        {h + "5 mouse:\n", "rec/in.txt: bad mouse target"},
        {h + "5 mouse:-3\n", "rec/in.txt: bad mouse target"},
        {h + "5 mouse:x\n", "rec/in.txt: bad mouse target"},
        {h + "5 mouse: 3\n", "rec/in.txt: bad mouse target"},
        {h + "5 mouse:65536\n", "rec/in.txt: bad mouse target"},
        {h + "5 mouse:200\n", "rec/in.txt: mouse target out of range"},
        {h + "5 mouse:600\n", "rec/in.txt: mouse target out of range"},
        {h + "x mouse:3\n", "rec/in.txt: bad frame"},
        {h + "-1 mouse:3\n", "rec/in.txt: bad frame"},
        // The target is judged before the frame.
        {h + "x mouse:2000\n", "rec/in.txt: mouse target out of range"},
        // A bad line after good ones still refuses the whole script.
        {h + "1 3fe\n2 mouse:3\n3 zz\n",
         "rec/in.txt: bad mask in 3 zz: invalid digit found in text"},
    };
    // ASSERT_FALSE ends the test at the first text that is wrongly accepted, before its error text
    // is compared.
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        const auto script = parse_input_script(kPath, c.text);
        ASSERT_FALSE(script.ok());
        EXPECT_EQ(script.error_text(), c.error);
    }
}

// A script that must parse, with the key and mouse events it must yield, each list already in
// frame order.
struct Accepted {
    std::string text;
    std::vector<KeyEvent> keys;
    std::vector<MouseTargetEvent> mouse;
};

// White space around fields, CRLF endings, blank lines, a leading plus, leading zeros, upper-case
// hex and a missing final newline all read like the plain form. The last case shows events sorted
// by frame while lines of the same frame keep their file order: 10 3fd stays before 10 3f7, and 5
// mouse:1 before 5 mouse:0.
TEST(InputScript, WellFormedVariantsReadAlike) {
    const Accepted cases[] = {
        {"gba-input v1", {}, {}},
        {"gba-input v1\r\n120 3fe\r\n", {{120, 0x3FE}}, {}},
        {" gba-input v1 \n+120 +3FE\n", {{120, 0x3FE}}, {}},
        {"gba-input v1\n\n   \n 120 03fe \n", {{120, 0x3FE}}, {}},
        {"gba-input v1\n9 ffff\n", {{9, 0xFFFF}}, {}},
        {"gba-input v1\n7 mouse:+4096\n7 3ff", {{7, 0x3FF}}, {{7, 4096}}},
        {"gba-input v1\n30 3fe\n10 3fd\n30 3fb\n10 3f7\n5 mouse:1\n2 mouse:256\n5 mouse:0\n",
         {{10, 0x3FD}, {10, 0x3F7}, {30, 0x3FE}, {30, 0x3FB}},
         {{2, 256}, {5, 1}, {5, 0}}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        const auto script = parse_input_script(kPath, c.text);
        ASSERT_TRUE(script.ok()) << script.error_text();
        EXPECT_EQ(script->keys, c.keys);
        EXPECT_EQ(script->mouse, c.mouse);
    }
}

// Accepted codes come in separate ranges with gaps between them, so 200 lands in the gap after 153
// and is refused. World points from 4096 are 4096 + x + 240 * y, so 42495 is (239, 159), the last
// accepted, and 42496 is the first code past it.
TEST(InputScript, MouseTargetCodeEdges) {
    const std::pair<u32, bool> cases[] = {
        {0, true},     {4, true},      {5, false},     {31, false},   {32, true},    {35, true},
        {36, false},   {39, false},    {40, true},     {42, true},    {43, false},   {47, false},
        {48, true},    {52, true},     {53, false},    {56, true},    {57, true},    {58, false},
        {60, true},    {61, true},     {62, false},    {63, false},   {64, true},    {65, false},
        {79, false},   {80, true},     {139, true},    {140, false},  {143, false},  {144, true},
        {148, true},   {149, false},   {151, false},   {152, true},   {153, true},   {154, false},
        {255, false},  {256, true},    {511, true},    {512, true},   {543, true},   {544, false},
        {1023, false}, {1024, true},   {1029, true},   {1030, false}, {4095, false}, {4096, true},
        {42495, true}, {42496, false}, {65535, false},
    };
    // Each code goes through the full parser inside a one-event script, so any refusal is the
    // range check and not a syntax error.
    for (const auto& [code, accepted] : cases) {
        SCOPED_TRACE(code);
        const auto script =
            parse_input_script(kPath, fmt::format("gba-input v1\n1 mouse:{}\n", code));
        EXPECT_EQ(script.ok(), accepted);
        if (!accepted) {
            EXPECT_EQ(script.error_text(), "rec/in.txt: mouse target out of range");
        }
    }
}

// keys_at gives the mask of the last event at or before the frame, or 0x3FF before any event. Two
// events share frames 10 and 30, and the later line wins: frame 10 reads 3f7, and frame 29 still
// reads it.
TEST(InputScript, KeysAtTakesLastEventAtOrBeforeFrame) {
    const auto script = parse_input_script(kPath, "gba-input v1\n30 3fe\n10 3fd\n30 3fb\n10 3f7\n");
    ASSERT_TRUE(script.ok());
    const std::pair<u64, u16> cases[] = {{0, 0x3FF},  {9, 0x3FF},  {10, 0x3F7},
                                         {29, 0x3F7}, {30, 0x3FB}, {~0ull, 0x3FB}};
    // The ~0ull case shows that the largest frame number still finds the last event.
    for (const auto& [frame, keys] : cases) EXPECT_EQ(script->keys_at(frame), keys) << frame;
    EXPECT_EQ(InputScript{}.keys_at(5), kNoKeysPressed);
}

// A read failure is reported as the path followed by the OS message, and bytes that are not valid
// UTF-8 refuse the file before any line is parsed.
TEST(InputScript, ReadsFilesAndRefusesUnreadableOnes) {
    testing::TempDir dir;
    const std::string good = dir.write("good.txt", "gba-input v1\n3 3fe\n");
    const auto script = read_input_script(good);
    ASSERT_TRUE(script.ok()) << script.error_text();
    EXPECT_EQ(script->keys, (std::vector<KeyEvent>{{3, 0x3FE}}));

    const std::string missing = (dir.path() / "missing.txt").string();
    EXPECT_EQ(read_input_script(missing).error_text(),
              missing + ": No such file or directory (os error 2)");

    const std::string binary = dir.write("bin.txt", "gba-input v1\n3 3fe\xff\n");
    EXPECT_EQ(read_input_script(binary).error_text(),
              binary + ": stream did not contain valid UTF-8");
}

// Records every aim; refuses the kinds named in `refuse`.
class RecordingReplay final : public MouseReplay {
public:
    // Each aim's text in call order, so a test can check which events ran and in what order.
    std::vector<std::string> calls;
    // The kind whose aims report a missing target; it is empty by default, so every aim succeeds.
    std::string refuse;
    // How many times drive_keys ran, counted across calls to replay_mouse_events.
    int drives = 0;

    bool world_point(core::Bus&, float x, float y) override {
        return note(fmt::format("world {} {}", x, y), "world");
    }
    bool menu_target(core::Bus&, u16 target) override {
        return note(fmt::format("menu {}", target), "menu");
    }
    bool map_tile(core::Bus&, u32 column, u32 row) override {
        return note(fmt::format("tile {} {}", column, row), "tile");
    }
    bool battle_menu_row(core::Bus&, u32 row) override {
        return note(fmt::format("row {}", row), "row");
    }
    bool shop_entry(core::Bus&, u32 entry) override {
        return note(fmt::format("shop {}", entry), "shop");
    }
    void drive_keys(core::Bus&) override { ++drives; }

private:
    // Logs the call first, so the refused aim is itself the last entry in calls.
    bool note(std::string call, std::string_view kind) {
        calls.push_back(std::move(call));
        return refuse != kind;
    }
};

class MouseReplayTest : public ::testing::Test {
protected:
    // Frame 4 holds one event, frame 5 holds one of each of the five kinds, and frame 6 holds one.
    std::unique_ptr<core::Machine> machine = zolvak::testing::blank_machine(512);
    // world (10, 3), menu 3, tile column 5 row 7, menu rows 7 and 3 (a shop
    // strip pick is 1024 + entry), then one event on the next frame.
    const std::vector<MouseTargetEvent> events = {
        {4, 1},       {5, 4096 + 10 + 240 * 3},
        {5, 3},       {5, 256 + 5 + 16 * 7},
        {5, 512 + 7}, {5, 1024 + 3},
        {6, 2},
    };
};

// Only the five frame-5 events reach the replay, in script order, and the events of frames 4 and 6
// are skipped. Frame 7 has no events, yet drive_keys still runs, so it has run twice after these
// two calls.
TEST_F(MouseReplayTest, AppliesOnlyTheFramesEventsInOrder) {
    RecordingReplay replay;
    ASSERT_TRUE(replay_mouse_events(events, machine->bus, 5, replay).ok());
    EXPECT_EQ(replay.calls,
              (std::vector<std::string>{"world 10 3", "menu 3", "tile 5 7", "row 7", "shop 3"}));
    replay.calls.clear();
    ASSERT_TRUE(replay_mouse_events(events, machine->bus, 7, replay).ok());
    EXPECT_TRUE(replay.calls.empty());
    EXPECT_EQ(replay.drives, 2);  // also after a frame without events
}

// The first refused aim stops the replay with a message naming its kind. That aim is the last call
// recorded, and drive_keys never runs, so drives stays at 0.
TEST_F(MouseReplayTest, FirstMissingTargetEndsTheReplay) {
    const std::pair<std::string, std::string> cases[] = {
        {"world", "world mouse replay mismatch at frame 5"},
        {"menu", "mouse replay scene/ROM mismatch at frame 5"},
        {"tile", "battle mouse replay mismatch at frame 5"},
        {"row", "battle menu replay mismatch at frame 5"},
        {"shop", "shop mouse replay mismatch at frame 5"},
    };
    for (const auto& [kind, error] : cases) {
        SCOPED_TRACE(kind);
        RecordingReplay replay;
        replay.refuse = kind;
        const Status status = replay_mouse_events(events, machine->bus, 5, replay);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error_text(), error);
        EXPECT_TRUE(replay.calls.back().starts_with(kind));
        EXPECT_EQ(replay.drives, 0);
    }
}

// The key filter sees every replayed frame, a pressed key too, so that a
// recorded key drops what the mouse had armed, as it did while recording.
TEST_F(MouseReplayTest, KeyFilterRunsOnEveryFrame) {
    // Frame 6 is replayed once with a key held and once with none, and drive_keys must run both
    // times.
    RecordingReplay replay;
    machine->bus.set_keys(0x3FE);
    ASSERT_TRUE(replay_mouse_events(events, machine->bus, 6, replay).ok());
    machine->bus.set_keys(kNoKeysPressed);
    ASSERT_TRUE(replay_mouse_events(events, machine->bus, 6, replay).ok());
    EXPECT_EQ(replay.drives, 2);
}

}  // namespace
}  // namespace zolvak::app
