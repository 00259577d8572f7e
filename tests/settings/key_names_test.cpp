/*
 * Tests the two-way key name table and how configured key bindings resolve to codes and masks.
 * Each listed name must map to its own code, and that code must map back to the same name. Every
 * other text gives kNoKey, and every other code gives no name. resolve_key_bindings replaces each
 * unknown name with the button's default and reports it once on stderr, but keeps the stored text.
 * bound_key_masks builds the same map and prints nothing.
 */
#include "settings/key_names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zolvak::settings {
namespace {

// Each name the table must accept, spelled exactly as stored; OtherTextIsNoKey shows that any
// change of case or spacing is rejected.
constexpr std::string_view kNames[] = {
    "Escape", "F9",    "F10", "Equal",     "Minus",     "A",         "B",    "C",    "D",
    "E",      "F",     "G",   "H",         "I",         "J",         "K",    "L",    "M",
    "N",      "O",     "P",   "Q",         "R",         "S",         "T",    "U",    "V",
    "W",      "X",     "Y",   "Z",         "0",         "1",         "2",    "3",    "4",
    "5",      "6",     "7",   "8",         "9",         "Up",        "Down", "Left", "Right",
    "Enter",  "Space", "Tab", "Backspace", "LeftShift", "RightShift"};

TEST(KeyNames, EveryNameHasItsOwnCodeBothWays) {
    std::set<u8> codes;
    for (const std::string_view name : kNames) {
        const u8 code = key_code_from_name(name);
        ASSERT_NE(code, kNoKey) << name;
        codes.insert(code);
        EXPECT_EQ(key_name_from_code(code), name);
    }
    // Equal sizes prove that no two names share a code; a duplicate would collapse in the set.
    EXPECT_EQ(codes.size(), std::size(kNames));
    // Every code without a name answers none.
    for (unsigned code = 0; code < 256; ++code) {
        // Every code from 0 to 255 that no listed name produced must have no name, so the table
        // holds no name beyond this list.
        if (!codes.contains(static_cast<u8>(code))) {
            EXPECT_EQ(key_name_from_code(static_cast<u8>(code)), std::nullopt) << code;
        }
    }
    // Spot checks tie the texts to Key members, for example "0" to Digit0 rather than to code
    // zero.
    EXPECT_EQ(key_code_from_name("0"), static_cast<u8>(Key::Digit0));
    EXPECT_EQ(key_code_from_name("RightShift"), static_cast<u8>(Key::RightShift));
    EXPECT_EQ(key_code_from_name("Z"), static_cast<u8>(Key::Z));
}

TEST(KeyNames, OtherTextIsNoKey) {
    for (const std::string_view text :
         {"escape", "Esc", "F1", "Ctrl", "", "a", " A", "A ", "LEFTSHIFT", "Numpad0", "10"}) {
        // Near misses (lower case, abbreviations, unlisted keys, padding, empty text) all give
        // kNoKey.
        EXPECT_EQ(key_code_from_name(text), kNoKey) << text;
    }
}

// Names are assigned as std::string below: assigning short literals to an
// array element trips a false -Wrestrict in GCC 12 at -O3.
u8 code(std::string_view name) {
    return key_code_from_name(name);
}

TEST(KeyMap, UnknownNamesFallBackToTheDefaultKeyWithOneReport) {
    const ButtonNames defaults = default_bindings().key;
    InputBindings bindings = default_bindings();
    // "Ctrl" is not in the name table, so resolving this entry must fall back.
    bindings.key[static_cast<std::size_t>(GbaButton::Up)] = std::string("Ctrl");
    // B joins A on Z; a shared key is accepted without a report.
    bindings.key[static_cast<std::size_t>(GbaButton::B)] =
        std::string("Z");  // two buttons on one key

    ::testing::internal::CaptureStderr();
    const KeyMap map = resolve_key_bindings(bindings, defaults);
    // Exactly one line: the unknown Up entry is reported, and the shared Z key is not.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "input.cfg: unknown key Ctrl for up — using default\n");
    // Each entry holds a key code and the button's mask, one bit per button: A is 1, B is 2, up to
    // 512. Up falls back to its default arrow key with mask 64, and A and B both carry Z's code.
    const KeyMap expected = {{{code("Z"), 1},
                              {code("Z"), 2},
                              {code("RightShift"), 4},
                              {code("Enter"), 8},
                              {code("Right"), 16},
                              {code("Left"), 32},
                              {code("Up"), 64},
                              {code("Down"), 128},
                              {code("S"), 256},
                              {code("A"), 512}}};
    EXPECT_EQ(map, expected);
    // Resolving changes only the map; the configured text stays as written.
    EXPECT_EQ(bindings.key[static_cast<std::size_t>(GbaButton::Up)], "Ctrl");  // record kept

    ::testing::internal::CaptureStderr();
    // The same resolution, but silent: the captured stderr stays empty.
    EXPECT_EQ(bound_key_masks(bindings, defaults), expected);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The mouse-and-keyboard layout takes its own table, but an unknown name in
// it falls back to the keyboard default (the Up arrow, not W).
TEST(KeyMap, MouseKeyboardLayoutUsesItsTable) {
    const ButtonNames defaults = default_bindings().key;
    InputBindings bindings = default_bindings();
    bindings.mouse_keyboard = true;
    const std::size_t up = static_cast<std::size_t>(GbaButton::Up);
    const std::size_t left = static_cast<std::size_t>(GbaButton::Left);
    // The mouse-and-keyboard table binds up to W by default.
    EXPECT_EQ(bound_key_masks(bindings, defaults)[up].code, code("W"));
    bindings.mouse_key[up] = std::string("Ctrl");
    // Spoiling the keyboard entry too shows that the fallback comes from `defaults`, not from
    // bindings.key.
    bindings.key[up] = std::string("Ctrl");  // the keyboard table is not read in this layout
    ::testing::internal::CaptureStderr();
    const KeyMap map = resolve_key_bindings(bindings, defaults);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "input.cfg: unknown key Ctrl for up — using default\n");
    // The fallback is the keyboard default (the Up arrow, mask 64) even in this layout.
    EXPECT_EQ(map[up], (KeyMapEntry{code("Up"), 64}));
    // Entries that are still valid keep the mouse table's keys: left is A, with mask 32.
    EXPECT_EQ(map[left], (KeyMapEntry{code("A"), 32}));
}

}  // namespace
}  // namespace zolvak::settings
