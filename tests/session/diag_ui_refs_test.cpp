// Interface reference capture: record text, change detection and failures.
#include "session/ui_refs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus.hpp"
#include "game/qorv_state.hpp"
#include "game/scene.hpp"
#include "scoped_env.hpp"

namespace zolvak::session {
namespace {

namespace fs = std::filesystem;

// SetUp writes this bit's high byte into byte 1 of every 8-byte OAM entry. That hides every
// object, so the expected bodies list no objects.
constexpr u16 kObjHidden = 0x0200;  // attr0: object disabled

// Builds the expected JSON for one background plane, with keys in the order the body emits them.
// scroll is ready-made text and candidates is a comma-joined list of glyph-candidate objects.
std::string plane_text(u32 bg, u32 bgcnt, u32 map, u32 chars, const char* scroll,
                       const std::string& candidates) {
    std::ostringstream out;
    out << "{\"bg\":" << bg << ",\"bgcnt\":" << bgcnt << ",\"map_address\":" << map
        << ",\"character_address\":" << chars << ",\"scroll\":" << scroll
        << ",\"coordinate_space\":\"unscrolled_bg\",\"glyph_candidates\":[" << candidates << "]}";
    return out.str();
}

class UiRefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<core::Bus>(std::vector<u8>{});
        for (size_t i = 0; i < bus_->oam.size(); i += 8) bus_->oam[i + 1] = kObjHidden >> 8;
        // The pid and the test name keep concurrent runs and separate tests out of each other's
        // folders. remove_all first clears anything left from an earlier run.
        dir_ = fs::temp_directory_path() /
               ("zolvak-uirefs-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // BG2 with its map in block 1 and tiles in block 1; one drawn tile (3)
    // at map row 1, column 2, and a scroll to show it is not applied.
    void draw_bg2_tile() {
        core::Bus& bus = *bus_;
        // By the GBA layout, BG2CNT 0x0104 puts the character base at block 1 (0x06004000) and the
        // screen base at block 1 × 2 KB (0x06000800). These are the plane addresses the test
        // expects.
        bus.io[0x0C] = 0x04;  // BG2CNT = 0x0104
        bus.io[0x0D] = 0x01;
        // Only the low 9 bits of the scroll register count, so 0x0305 becomes 0x105 = 261, the
        // value that appears in "[261,0]".
        bus.io[0x18] = 0x05;  // BG2HOFS = 0x0305 -> 0x105
        bus.io[0x19] = 0x03;
        // The map entry sits at row 1 × 64 bytes + column 2 × 2 bytes. Its value 3 selects tile 3,
        // and the candidate is reported at x=16, y=8 in unscrolled pixels.
        bus.vram[0x800 + 64 + 4] = 3;
        // Tile 3 starts 3 × 32 bytes into the character block. That gives tile_address 0x06004060
        // = 100679776, and this nonzero byte gives the tile drawn content.
        bus.vram[0x4000 + 3 * 32] = 0x11;
    }

    // The scene has a dialogue node in slot 1 and a funds node in slot 3. The funds node's left
    // edge is -4, stored as a wrapped u32, and the body prints it back as -4.
    static game::Scene dialogue_scene() {
        game::Scene scene;
        game::Node node;
        node.bounds = {8, 92, 232, 152};
        node.role = game::UiRole::Dialogue;
        scene.nodes[1] = node;
        scene.nodes[1]->slot = 1;
        game::Node notice;
        notice.bounds = {static_cast<u32>(-4), 0, 20, 16};
        notice.role = game::UiRole::Funds;
        notice.slot = 3;
        scene.nodes[3] = notice;
        return scene;
    }

    // Returns the file's lines without their newlines; a file that cannot be opened yields an
    // empty vector.
    static std::vector<std::string> lines(const fs::path& path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::unique_ptr<core::Bus> bus_;
    fs::path dir_;
};

TEST(DiagJson, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"EUR:dialogue", "\"EUR:dialogue\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"caf\xc3\xa9/", "\"caf\xc3\xa9/\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(json_string(text), want);
}

// Even with an empty scene and a zeroed bus, BG2 and BG3 are both listed, with zero control and
// base addresses at 0x06000000. The region is reported as unknown.
TEST_F(UiRefsTest, EmptySceneBody) {
    const std::string plane2 = plane_text(2, 0, 0x06000000, 0x06000000, "[0,0]", "");
    const std::string plane3 = plane_text(3, 0, 0x06000000, 0x06000000, "[0,0]", "");
    EXPECT_EQ(ui_refs_body(*bus_, game::Scene{}),
              "\"region\":\"unknown\",\"stage\":null,\"nodes\":[],\"planes\":[" + plane2 + "," +
                  plane3 +
                  "],\"objects\":[],\"effect_planes\":[],\"decoded_text\":false,"
                  "\"rom_string_address\":null");
}

TEST_F(UiRefsTest, NodesAndCandidates) {
    draw_bg2_tile();
    // With this field set and the dialogue scene drawn, the expected body reports region EUR and
    // prefixes node ids with "EUR:".
    game::qorv_state(*bus_).movement.release_b = 1;
    const std::string candidate =
        "{\"x\":16,\"y\":8,\"entry\":3,\"tile_address\":100679776,"
        "\"content_hash\":\"5cb48bfbd9f8bd34\"}";
    const std::string plane2 = plane_text(2, 0x0104, 0x06000800, 0x06004000, "[261,0]", candidate);
    const std::string plane3 = plane_text(3, 0, 0x06000000, 0x06000000, "[0,0]", "");
    const std::string body = ui_refs_body(*bus_, dialogue_scene());
    EXPECT_EQ(body,
              "\"region\":\"EUR\",\"stage\":null,\"nodes\":["
              "{\"id\":\"EUR:dialogue\",\"slot\":1,\"role\":\"dialogue\",\"bounds\":[8, 92, 232, "
              "152]},"
              "{\"id\":\"EUR:clan_funds\",\"slot\":3,\"role\":\"clan_funds\",\"bounds\":[-4, 0, "
              "20, 16]}],\"planes\":[" +
                  plane2 + "," + plane3 +
                  "],\"objects\":[],\"effect_planes\":[],\"decoded_text\":false,"
                  "\"rom_string_address\":null");
    // Without a node BG2 lists no candidates.
    EXPECT_EQ(ui_refs_body(*bus_, game::Scene{}).find("tile_address"), std::string::npos);

    bus_->frame_count = 77;
    const auto bytes = std::span(reinterpret_cast<const u8*>(body.data()), body.size());
    // The record wraps the body with schema 1, the given frame and a 16-hex-digit FNV-1a 64-bit
    // fingerprint of the body bytes.
    EXPECT_EQ(ui_refs_record(77, body),
              fmt::format("{{\"schema\":1,\"frame\":77,\"fingerprint\":\"{:016x}\",{}}}",
                          fnv1a64(bytes), body));
}

TEST_F(UiRefsTest, WritesOnlyChanges) {
    // None of the path's parent folders exist yet, and the capture still writes the file there.
    testing::ScopedEnv env("QORV_UI_REFS", (dir_ / "new" / "dir" / "refs.jsonl").string());
    UiRefsCapture capture = ui_refs_open();
    draw_bg2_tile();
    const game::Scene scene = dialogue_scene();
    const u64 frames[] = {10, 11, 12};
    // Frame 11 matches frame 10, so its fingerprint repeats and no line is written. At frame 12
    // one byte of tile 3 changes, which changes the body and adds a second line.
    for (const u64 frame : frames) {
        bus_->frame_count = frame;
        if (frame == 12) bus_->vram[0x4000 + 3 * 32 + 5] = 0x22;  // one tile byte changes
        ui_refs_capture(capture, *bus_, scene);
    }
    const auto got = lines(dir_ / "new" / "dir" / "refs.jsonl");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("{\"schema\":1,\"frame\":10,\"fingerprint\":\"", 0), 0u);
    EXPECT_EQ(got[1].rfind("{\"schema\":1,\"frame\":12,\"fingerprint\":\"", 0), 0u);
    EXPECT_EQ(got[1], ui_refs_record(12, ui_refs_body(*bus_, scene)));
    EXPECT_FALSE(capture.disabled);
}

TEST_F(UiRefsTest, FailureDisablesOnceAndUnsetWritesNothing) {
    // A regular file named blocker makes blocker/refs.jsonl impossible to create, and the error
    // reads "Not a directory".
    std::ofstream(dir_ / "blocker") << "x";
    UiRefsCapture capture;
    capture.path = (dir_ / "blocker" / "refs.jsonl").string();
    ::testing::internal::CaptureStderr();
    ui_refs_capture(capture, *bus_, game::Scene{});
    bus_->vram[0] = 1;
    bus_->io[0x0E] = 1;  // BG3CNT changes: a new record would be due
    // The state has changed, but the capture is already disabled, so no write is tried and no
    // second error line appears.
    ui_refs_capture(capture, *bus_, game::Scene{});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(capture.disabled);
    EXPECT_EQ(err, "QORV_UI_REFS disabled=true error=Not a directory (os error 20)\n");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

    // With the variable unset, open gives no path, and capturing then records no fingerprint.
    testing::ScopedEnv env("QORV_UI_REFS", std::nullopt);
    UiRefsCapture off = ui_refs_open();
    EXPECT_FALSE(off.path);
    ui_refs_capture(off, *bus_, game::Scene{});
    EXPECT_FALSE(off.last_fingerprint);
}

}  // namespace
}  // namespace zolvak::session
