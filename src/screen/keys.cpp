/*
 * Translates SDL scancodes into one-byte key codes and back through two tables filled at compile
 * time. Each key listed in kNamed keeps its settings::Key value as its code. Every other scancode
 * from A up to the right GUI key then takes the next code upward from settings::kFirstUnnamedKey,
 * in scancode order. key_code_from_scancode range-checks its argument and reads the forward table;
 * scancode_from_key_code reads the reverse table, whose slots for codes no key took stay 0.
 */
#include "screen/keys.hpp"

#include <array>

#include <SDL2/SDL_scancode.h>

namespace zolvak::screen {

namespace {

using settings::Key;

// One scancode bound to the settings key it stands for. The static_assert after kNamed requires
// exactly kFirstUnnamedKey entries, so adding a named key means moving that constant too.
struct Named {
    SDL_Scancode scancode;
    Key key;
};

// clang-format off
constexpr Named kNamed[] = {
    {SDL_SCANCODE_ESCAPE, Key::Escape}, {SDL_SCANCODE_F9, Key::F9}, {SDL_SCANCODE_F10, Key::F10},
    {SDL_SCANCODE_EQUALS, Key::Equal}, {SDL_SCANCODE_MINUS, Key::Minus},
    {SDL_SCANCODE_A, Key::A}, {SDL_SCANCODE_B, Key::B}, {SDL_SCANCODE_C, Key::C},
    {SDL_SCANCODE_D, Key::D}, {SDL_SCANCODE_E, Key::E}, {SDL_SCANCODE_F, Key::F},
    {SDL_SCANCODE_G, Key::G}, {SDL_SCANCODE_H, Key::H}, {SDL_SCANCODE_I, Key::I},
    {SDL_SCANCODE_J, Key::J}, {SDL_SCANCODE_K, Key::K}, {SDL_SCANCODE_L, Key::L},
    {SDL_SCANCODE_M, Key::M}, {SDL_SCANCODE_N, Key::N}, {SDL_SCANCODE_O, Key::O},
    {SDL_SCANCODE_P, Key::P}, {SDL_SCANCODE_Q, Key::Q}, {SDL_SCANCODE_R, Key::R},
    {SDL_SCANCODE_S, Key::S}, {SDL_SCANCODE_T, Key::T}, {SDL_SCANCODE_U, Key::U},
    {SDL_SCANCODE_V, Key::V}, {SDL_SCANCODE_W, Key::W}, {SDL_SCANCODE_X, Key::X},
    {SDL_SCANCODE_Y, Key::Y}, {SDL_SCANCODE_Z, Key::Z},
    {SDL_SCANCODE_0, Key::Digit0}, {SDL_SCANCODE_1, Key::Digit1}, {SDL_SCANCODE_2, Key::Digit2},
    {SDL_SCANCODE_3, Key::Digit3}, {SDL_SCANCODE_4, Key::Digit4}, {SDL_SCANCODE_5, Key::Digit5},
    {SDL_SCANCODE_6, Key::Digit6}, {SDL_SCANCODE_7, Key::Digit7}, {SDL_SCANCODE_8, Key::Digit8},
    {SDL_SCANCODE_9, Key::Digit9},
    {SDL_SCANCODE_UP, Key::Up}, {SDL_SCANCODE_DOWN, Key::Down}, {SDL_SCANCODE_LEFT, Key::Left},
    {SDL_SCANCODE_RIGHT, Key::Right}, {SDL_SCANCODE_RETURN, Key::Enter},
    {SDL_SCANCODE_SPACE, Key::Space}, {SDL_SCANCODE_TAB, Key::Tab},
    {SDL_SCANCODE_BACKSPACE, Key::Backspace}, {SDL_SCANCODE_LSHIFT, Key::LeftShift},
    {SDL_SCANCODE_RSHIFT, Key::RightShift},
    {SDL_SCANCODE_F8, Key::F8}, {SDL_SCANCODE_F11, Key::F11},
    {SDL_SCANCODE_KP_ENTER, Key::KeypadEnter}, {SDL_SCANCODE_KP_PLUS, Key::KeypadPlus},
    {SDL_SCANCODE_KP_MINUS, Key::KeypadMinus},
};
// clang-format on
static_assert(std::size(kNamed) == settings::kFirstUnnamedKey);

// Keyboard scancodes run from A (4) to the right GUI key (231); the ones
// above are media and application keys that no keyboard layout types with.
constexpr int kFirstKeyboardScancode = SDL_SCANCODE_A;
// One past the last scancode that receives a code; it sizes the forward table and bounds every
// lookup into it.
constexpr int kEndKeyboardScancode = SDL_SCANCODE_RGUI + 1;

// The reverse table has 256 slots so any u8 code indexes it without a check.
struct Tables {
    std::array<u8, kEndKeyboardScancode> code_of{};
    std::array<u16, 256> scancode_of{};
};

constexpr Tables build_tables() {
    Tables t;
    // kNoKey marks a scancode not yet given a code, which the walk below tests to skip named keys;
    // scancodes below A keep it.
    for (auto& c : t.code_of) c = settings::kNoKey;
    for (const Named& n : kNamed) {
        t.code_of[n.scancode] = static_cast<u8>(n.key);
        t.scancode_of[static_cast<u8>(n.key)] = static_cast<u16>(n.scancode);
    }
    // The reserved ranges of the scancode list get codes too: they cost
    // nothing and keep the numbering a plain walk.
    unsigned next = settings::kFirstUnnamedKey;
    for (int s = kFirstKeyboardScancode; s < kEndKeyboardScancode; ++s) {
        // Scancodes already named keep their code and do not consume one from next.
        if (t.code_of[s] != settings::kNoKey) continue;
        t.code_of[s] = static_cast<u8>(next);
        t.scancode_of[next] = static_cast<u16>(s);
        ++next;
    }
    return t;
}

constexpr Tables kTables = build_tables();
// Every keyboard key has its own code, and none is the "no key" byte.
static_assert(settings::kFirstUnnamedKey + (kEndKeyboardScancode - kFirstKeyboardScancode) -
                  std::size(kNamed) <=
              settings::kNoKey);

}  // namespace

u8 key_code_from_scancode(int scancode) {
    if (scancode < kFirstKeyboardScancode || scancode >= kEndKeyboardScancode) {
        return settings::kNoKey;
    }
    return kTables.code_of[static_cast<std::size_t>(scancode)];
}

int scancode_from_key_code(u8 code) {
    return kTables.scancode_of[code];
}

}  // namespace zolvak::screen
