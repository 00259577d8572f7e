// Text forms of the interface records in trace headers.
#include "session/text_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zolvak::session {
namespace {

// Integral values keep a trailing ".0". Here 0.0001 stays plain while 0.00001 becomes 1e-5, and
// 1e16 uses an exponent. NaN and the infinities use fixed words, and negative zero keeps its sign.
TEST(TextForms, FloatsAreShortestRoundTripText) {
    const std::pair<float, const char*> singles[] = {
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {1234.25f, "1234.25"},
        {0.1f, "0.1"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-5"},
        {1.5e-5f, "1.5e-5"},
        {1e16f, "1e16"},
        {-2.5e20f, "-2.5e20"},
        {160.0f, "160.0"},
        {std::nanf(""), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : singles) EXPECT_EQ(float_text(value), text) << text;
    // Doubles keep their own width: 0.1 as a double is not 0.1f.
    EXPECT_EQ(float_text(0.1), "0.1");
    // Widening 0.1f to double exposes its exact binary value, which the double form prints in
    // full; 1e15 as a double still prints plain.
    EXPECT_EQ(float_text(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(float_text(1e15), "1000000000000000.0");
    EXPECT_EQ(float_text(1.25e-100), "1.25e-100");
}

TEST(TextForms, SceneWithNodes) {
    game::Scene scene;
    // An empty scene still prints all four slots, each as None.
    EXPECT_EQ(to_text(scene), "Scene { nodes: [None, None, None, None] }");

    game::Node node;
    node.slot = 1;
    node.role = game::UiRole::ServiceContent;
    // An Edge anchor prints its first flag as right and its float as vertical; its second flag
    // does not appear.
    node.anchor = {game::AnchorKind::Edge, true, false, 0.00001f};
    // -8 and -1 are stored as wrapped u32 values and printed back as signed numbers.
    node.bounds = {static_cast<u32>(-8), 0, 120, static_cast<u32>(-1)};
    node.length = true;
    scene.nodes[1] = node;
    node.anchor = {game::AnchorKind::Corner, false, true, 0.0f};
    node.role = game::UiRole::NameEntry;
    // The copy keeps slot 1 even though it is stored in array slot 3, and the text shows the
    // node's own slot field.
    scene.nodes[3] = node;
    EXPECT_EQ(to_text(scene),
              "Scene { nodes: [None, Some(Node { slot: 1, role: ServiceContent, anchor: Edge { "
              "right: true, vertical: 1e-5 }, bounds: [-8, 0, 120, -1], length: true }), None, "
              "Some(Node { slot: 1, role: NameEntry, anchor: Corner { right: false, bottom: true "
              "}, bounds: [-8, 0, 120, -1], length: true })] }");

    const std::pair<game::AnchorKind, const char*> bare[] = {
        {game::AnchorKind::Center, "Center"},
        {game::AnchorKind::Modal, "Modal"},
        {game::AnchorKind::PanelCenter, "PanelCenter"},
        {game::AnchorKind::TopCenter, "TopCenter"},
    };
    // These four kinds print only their name, whatever their flags and float hold.
    for (const auto& [kind, text] : bare)
        EXPECT_EQ(to_text(game::Anchor{kind, true, true, 3.0f}), text);
}

TEST(TextForms, StyleSpritesAndHeaderValues) {
    EXPECT_EQ(to_text(game::DialogueStyle{}),
              "DialogueStyle { scale: 1.0, length: 1.0, offset_x: 0.0, offset_y: 0.0 }");

    ppu::HostSprite sprite;
    sprite.owner = 0x03001234;
    sprite.group = (u64{7} << 32) | 3;
    sprite.x = -16;
    sprite.y = 150;
    sprite.attrs = {0x4000, 0x80F0, 0x0123};
    sprite.stats_background = 1;
    sprite.slot = 127;
    sprite.replaces = true;
    const std::optional<std::vector<ppu::HostSprite>> sprites = std::vector{sprite};
    // owner 0x03001234 prints as 50336308 and group (7<<32)|3 as 30064771075. The attrs 0x4000,
    // 0x80F0 and 0x0123 print as 16384, 33008 and 291, and stats_background 1 prints as true.
    EXPECT_EQ(to_text(sprites),
              "Some([HostSprite { owner: 50336308, group: 30064771075, x: -16, y: 150, attrs: "
              "[16384, 33008, 291], stats_background: true, stats_inner_padding: false, slot: "
              "127, replaces: true }])");
    // A present but empty list prints Some([]), while an absent list prints None.
    EXPECT_EQ(to_text(std::optional<std::vector<ppu::HostSprite>>(std::vector<ppu::HostSprite>{})),
              "Some([])");
    EXPECT_EQ(to_text(std::optional<std::vector<ppu::HostSprite>>()), "None");

    EXPECT_EQ(to_text(std::optional(std::pair{120.5, 80.0})), "Some((120.5, 80.0))");
    EXPECT_EQ(to_text(std::array<float, 4>{1.0f, 2.5f, 240.0f, 160.0f}),
              "[1.0, 2.5, 240.0, 160.0]");
    EXPECT_EQ(to_text(std::array<std::optional<u32>, 2>{33554432u, std::nullopt}),
              "[Some(33554432), None]");
    EXPECT_EQ(to_text(std::array<std::optional<std::pair<s32, s32>>, 2>{std::pair{-3, 4}}),
              "[Some((-3, 4)), None]");
    EXPECT_EQ(to_text(std::array<bool, 2>{true, false}), "[true, false]");
}

}  // namespace
}  // namespace zolvak::session
