/*
 * Tests the mapping between SDL scancodes and the settings key codes in both directions. Named
 * cases must round-trip, every binding name's key must map back to its own code, every keyboard
 * scancode from A to right GUI must get a distinct code that maps back, some keys have codes but
 * no binding names, and scancodes outside the keyboard give kNoKey.
 */
#include "screen/keys.hpp"

#include <ostream>
#include <set>
#include <string>

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

using settings::Key;

struct NamedScancode {
    const char* name;
    SDL_Scancode scancode;
    Key key;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const NamedScancode& c, std::ostream* os) {
    *os << c.name;
}

class ScancodeToKey : public ::testing::TestWithParam<NamedScancode> {};

// Checks both directions, so a mapping that is correct only one way fails.
TEST_P(ScancodeToKey, GivesTheKeysCode) {
    const NamedScancode& c = GetParam();
    EXPECT_EQ(key_code_from_scancode(c.scancode), settings::key_code(c.key));
    EXPECT_EQ(scancode_from_key_code(settings::key_code(c.key)), c.scancode);
}

// The keys the play session recognises by code, and a sample of the names a
// binding may use.
const NamedScancode kNamed[] = {
    {"Escape", SDL_SCANCODE_ESCAPE, Key::Escape},
    {"Enter", SDL_SCANCODE_RETURN, Key::Enter},
    {"Equal", SDL_SCANCODE_EQUALS, Key::Equal},
    {"Minus", SDL_SCANCODE_MINUS, Key::Minus},
    {"DigitZeroIsTheMainBlockKey", SDL_SCANCODE_0, Key::Digit0},
    {"LeftShift", SDL_SCANCODE_LSHIFT, Key::LeftShift},
    {"RightShift", SDL_SCANCODE_RSHIFT, Key::RightShift},
    {"F8", SDL_SCANCODE_F8, Key::F8},
    {"F9", SDL_SCANCODE_F9, Key::F9},
    {"F11", SDL_SCANCODE_F11, Key::F11},
    {"KeypadEnterIsNotEnter", SDL_SCANCODE_KP_ENTER, Key::KeypadEnter},
    {"KeypadPlus", SDL_SCANCODE_KP_PLUS, Key::KeypadPlus},
    {"KeypadMinusIsNotMinus", SDL_SCANCODE_KP_MINUS, Key::KeypadMinus},
};

INSTANTIATE_TEST_SUITE_P(Named, ScancodeToKey, ::testing::ValuesIn(kNamed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyCodes, BindingNamesReachTheirKeys) {
    // Every name a binding can use is typed by exactly the key of that name.
    for (std::size_t code = 0; code < settings::kKeyCount; ++code) {
        const int scancode = scancode_from_key_code(static_cast<u8>(code));
        ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN) << settings::kKeyNames[code];
        const std::string sdl_name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
        EXPECT_EQ(key_code_from_scancode(scancode), code) << sdl_name;
    }
    // Spot checks that a letter, a digit and Tab map to the codes their binding names give.
    EXPECT_EQ(key_code_from_scancode(SDL_SCANCODE_Q), settings::key_code_from_name("Q"));
    EXPECT_EQ(key_code_from_scancode(SDL_SCANCODE_7), settings::key_code_from_name("7"));
    EXPECT_EQ(key_code_from_scancode(SDL_SCANCODE_TAB), settings::key_code_from_name("Tab"));
}

TEST(KeyCodes, EveryKeyboardKeyHasItsOwnCode) {
    std::set<u8> seen;
    // The range includes both ends. The set catches any two scancodes that share a code, and the
    // reverse lookup must return the original scancode.
    for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_RGUI; ++s) {
        const u8 code = key_code_from_scancode(s);
        ASSERT_NE(code, settings::kNoKey) << SDL_GetScancodeName(static_cast<SDL_Scancode>(s));
        EXPECT_TRUE(seen.insert(code).second) << "code " << int{code} << " given twice";
        EXPECT_EQ(scancode_from_key_code(code), s);
    }
}

TEST(KeyCodes, UnnamedKeysHaveCodesButNoNames) {
    // These keys are usable by code but have no binding name.
    for (SDL_Scancode s : {SDL_SCANCODE_F1, SDL_SCANCODE_LCTRL, SDL_SCANCODE_HOME,
                           SDL_SCANCODE_KP_5, SDL_SCANCODE_F8, SDL_SCANCODE_KP_ENTER}) {
        const u8 code = key_code_from_scancode(s);
        EXPECT_NE(code, settings::kNoKey) << SDL_GetScancodeName(s);
        EXPECT_EQ(settings::key_name_from_code(code), std::nullopt) << SDL_GetScancodeName(s);
    }
}

TEST(KeyCodes, NonKeyboardScancodesHaveNoCode) {
    // 1 and 3 lie below SDL_SCANCODE_A (4). AUDIONEXT lies past the keyboard range. -1 and
    // SDL_NUM_SCANCODES are outside the scancode range entirely.
    for (int s : {int{SDL_SCANCODE_UNKNOWN}, 1, 3, int{SDL_SCANCODE_AUDIONEXT},
                  int{SDL_NUM_SCANCODES}, -1}) {
        EXPECT_EQ(key_code_from_scancode(s), settings::kNoKey) << s;
    }
    // The reverse lookup of kNoKey gives SDL_SCANCODE_UNKNOWN.
    EXPECT_EQ(scancode_from_key_code(settings::kNoKey), SDL_SCANCODE_UNKNOWN);
}

}  // namespace
}  // namespace zolvak::screen
