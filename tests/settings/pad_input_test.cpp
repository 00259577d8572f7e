// Pad input mask with its hysteresis, names, binding capture and the mapping
// of a mask to the game's key word and the session's inputs.
#include "settings/pad_input.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "named_case.hpp"

namespace zolvak::settings {
namespace {

using zolvak::testing::PrintTo;

using P = PadInput;
// Non-finite readings and deadzones below check that no NaN or infinity ever presses an input.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Readings in which only the one button is set; every other field keeps PadReadings' defaults.
PadReadings button(P input, float value) {
    PadReadings r;
    r.buttons[static_cast<std::size_t>(input)] = value;
    return r;
}

// As `button`, for one stick axis.
PadReadings stick(std::size_t axis, float value) {
    PadReadings r;
    r.axes[axis] = value;
    return r;
}
// Axis slots as the readings use them: 0 and 1 are the left stick's X and Y, and 2 is the right
// stick's X.
constexpr std::size_t kLeftX = 0, kLeftY = 1, kRightX = 2;

struct MaskCase {
    const char* name;
    PadReadings readings;
    // The mask from the previous poll; an input already down in it is released by a lower
    // threshold.
    u32 previous;
    float deadzone;
    P input;
    bool down;
};

class PadMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PadMask, SetsTheBitByItsThreshold) {
    const MaskCase& c = GetParam();
    const u32 mask = pad_input_mask(c.readings, c.previous, c.deadzone);
    // Checks only the one input the case names.
    EXPECT_EQ((mask & pad_bit(c.input)) != 0, c.down);
    // Bits 25 and up must stay clear, whatever the readings.
    EXPECT_EQ(mask >> 25, 0u);
}

// Previous masks with the trigger or the stick's right direction already down, for the release
// cases.
const u32 kTriggerHeld = pad_bit(P::LeftTrigger2);
const u32 kRightHeld = pad_bit(P::LeftStickRight);

// With deadzone 0.5, a trigger goes down above 0.5 (0.56, but not 0.50), and once held it stays
// down at 0.41 and goes up at 0.40. A stick presses above 0.5 and, once held, clears at 0.375 but
// not at 0.376. A deadzone of 0.05 acts as 0.12, 1.0 acts as 0.95, and NaN acts as 0.5. Positive Y
// is up, negative X is left, and the right stick sets only its own bits.
const MaskCase kMasks[] = {
    {"TriggerHalfIsUp", button(P::LeftTrigger2, 0.50f), 0, 0.5f, P::LeftTrigger2, false},
    {"TriggerJustPastPressGoesDown", button(P::LeftTrigger2, 0.56f), 0, 0.5f, P::LeftTrigger2,
     true},
    {"TriggerHeldStaysDownAt041", button(P::LeftTrigger2, 0.41f), kTriggerHeld, 0.5f,
     P::LeftTrigger2, true},
    {"TriggerHeldGoesUpAt040", button(P::LeftTrigger2, 0.40f), kTriggerHeld, 0.5f, P::LeftTrigger2,
     false},
    {"PressedButton", button(P::South, 1.0f), 0, 0.5f, P::South, true},
    {"StickPastDeadzone", stick(kLeftX, 0.51f), 0, 0.5f, P::LeftStickRight, true},
    {"StickAtDeadzoneIsUp", stick(kLeftX, 0.50f), 0, 0.5f, P::LeftStickRight, false},
    {"StickHeldStaysAt0376", stick(kLeftX, 0.376f), kRightHeld, 0.5f, P::LeftStickRight, true},
    {"StickHeldClearsAt0375", stick(kLeftX, 0.375f), kRightHeld, 0.5f, P::LeftStickRight, false},
    {"TinyDeadzoneActsAs012", stick(kLeftX, 0.11f), 0, 0.05f, P::LeftStickRight, false},
    {"TinyDeadzoneJustPast012", stick(kLeftX, 0.13f), 0, 0.05f, P::LeftStickRight, true},
    {"FullDeadzoneActsAs095", stick(kLeftX, 0.96f), 0, 1.0f, P::LeftStickRight, true},
    {"NaNDeadzoneActsAsHalf", stick(kLeftX, 0.49f), 0, kNaN, P::LeftStickRight, false},
    {"NaNButtonNeverDown", button(P::South, kNaN), pad_bit(P::South), 0.5f, P::South, false},
    {"InfiniteButtonNeverDown", button(P::South, kInf), 0, 0.5f, P::South, false},
    {"InfiniteAxisNeverDown", stick(kLeftX, kInf), 0, 0.5f, P::LeftStickRight, false},
    {"NegativeInfiniteAxisNeverLeft", stick(kLeftX, -kInf), 0, 0.5f, P::LeftStickLeft, false},
    {"StickUpIsPositiveY", stick(kLeftY, 0.9f), 0, 0.5f, P::LeftStickUp, true},
    {"StickUpIsNotDown", stick(kLeftY, 0.9f), 0, 0.5f, P::LeftStickDown, false},
    {"NegativeXIsLeft", stick(kLeftX, -0.9f), 0, 0.5f, P::LeftStickLeft, true},
    {"RightStickHasItsOwnBits", stick(kRightX, 0.9f), 0, 0.5f, P::RightStickRight, true},
    {"RightStickLeavesLeftStick", stick(kRightX, 0.9f), 0, 0.5f, P::LeftStickRight, false},
};
// Each case's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(Readings, PadMask, ::testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* input;
    bool down;
};
class PadName : public ::testing::TestWithParam<NameCase> {};
TEST_P(PadName, MatchesExactly) {
    // South and RightStickDown are the first and last inputs, so both ends of the name list are
    // covered.
    const u32 mask = pad_bit(P::South) | pad_bit(P::RightStickDown);
    EXPECT_EQ(pad_input_is_down(mask, GetParam().input), GetParam().down);
}
// Names match exactly and with case; an unset input, another backend's name or empty text is never
// down.
const NameCase kNames[] = {
    {"South", "South", true},
    {"LastInput", "RightStickDown", true},
    {"LowerCase", "south", false},
    {"UnsetInput", "East", false},
    {"OtherBackendButton", "DInputButton0", false},
    {"Empty", "", false},
};
INSTANTIATE_TEST_SUITE_P(Names, PadName, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PadNames, BitNumbersFollowTheNames) {
    for (std::size_t i = 0; i < kPadInputCount; ++i)
        EXPECT_TRUE(pad_input_is_down(u32{1} << i, kPadInputNames[i])) << kPadInputNames[i];
}

// One poll of a capture sequence: after `ms` milliseconds, the mask.
struct Poll {
    // Time since the sequence's start, in milliseconds.
    int ms;
    u32 mask;
    // The input this poll must capture.
    const char* captured;  // nullptr: none
    // Whether this poll must report some input pressed that was not down in the previous poll.
    bool any_new;
};

struct CaptureCase {
    const char* name;
    bool wanted;
    std::vector<Poll> polls;
};
class Capture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, YieldsOneInputPerPress) {
    const CaptureCase& c = GetParam();
    // One capture state runs through all polls, so each poll's result depends on those before it.
    PadCapture capture;
    // A default time point; only the offsets between polls matter.
    const PadClock::time_point start{};
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
        const Poll& p = c.polls[i];
        const PadCaptureResult r =
            pad_capture_press(capture, p.mask, c.wanted, start + std::chrono::milliseconds(p.ms));
        EXPECT_EQ(r.any_new, p.any_new) << "poll " << i;
        if (p.captured) {
            EXPECT_EQ(r.captured, std::optional<std::string_view>(p.captured)) << "poll " << i;
        } else {
            EXPECT_EQ(r.captured, std::nullopt) << "poll " << i;
        }
    }
}

const u32 kSouth = pad_bit(P::South);
const u32 kEast = pad_bit(P::East);

// Once an input is captured, capture latches until nothing has been held for more than 20 ms.
// Released at 10 ms, East is taken at 31 ms, but not at 20 or 35 ms after shorter releases.
// Holding East at 15 ms restarts the timer, so after the release at 20 ms East at 36 ms still
// falls short. Of two new presses the lower bit wins (South before East). Presses count as new
// even when no capture is wanted.
const CaptureCase kCaptures[] = {
    {"LowestNewPressWins", true, {{0, kSouth | kEast, "South", true}}},
    {"HeldInputIsNotNew", true, {{0, kSouth, "South", true}, {5, kSouth, nullptr, false}}},
    {"ShortReleaseDoesNotUnlatch",
     true,
     {{0, kSouth, "South", true},
      {10, 0, nullptr, false},
      {20, kEast, nullptr, true},
      {25, 0, nullptr, false},
      {35, kEast, nullptr, true}}},
    {"TwentyMillisecondsReleasedUnlatch",
     true,
     {{0, kSouth, "South", true},
      {10, 0, nullptr, false},
      {30, 0, nullptr, false},
      {31, kEast, "East", true}}},
    {"ReleaseTimerRestartsWhenAnythingIsHeld",
     true,
     {{0, kSouth, "South", true},
      {10, 0, nullptr, false},
      {15, kEast, nullptr, true},
      {20, 0, nullptr, false},
      {35, 0, nullptr, false},
      {36, kEast, nullptr, true}}},
    {"NotWantedNeverLatchesButReportsPresses",
     false,
     {{0, kSouth, nullptr, true}, {1, 0, nullptr, false}, {2, kEast, nullptr, true}}},
};
INSTANTIATE_TEST_SUITE_P(Sequences, Capture, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PadCapture, UnwantedPressesDoNotLatchALaterCapture) {
    PadCapture capture;
    // An unwanted poll still records South as held, without latching.
    pad_capture_press(capture, kSouth, false, {});
    EXPECT_FALSE(capture.latched);
    // Still held when the capture starts: not a new press.
    EXPECT_EQ(pad_capture_press(capture, kSouth, true, {}).captured, std::nullopt);
    // East is the only new press, so it is captured even with South still held.
    EXPECT_EQ(pad_capture_press(capture, kSouth | kEast, true, {}).captured, "East");
}

// --- Mapping a mask for one frame ------------------------------------------

struct MapCase {
    const char* name;
    u32 mask;
    DpadSource source;
    // The key word from the keyboard for this frame, which the pad's presses are merged into.
    u16 keyboard_word;
    u16 key_word;
};
class PadMap : public ::testing::TestWithParam<MapCase> {};
TEST_P(PadMap, GivesTheKeyWord) {
    const MapCase& c = GetParam();
    InputBindings b = default_bindings();
    b.dpad_source = c.source;
    EXPECT_EQ(map_pad_input(c.mask, b, c.keyboard_word).key_word, c.key_word);
}

// The key word has ten buttons, and a set bit means released: 1023 is nothing pressed, and
// pressing A (bit 0) gives 1022.
constexpr u16 kNone = 1023;
u16 pressed(std::initializer_list<GbaButton> buttons) {
    u16 w = kNone;
    // Clears each button's bit, for example {A, B} gives 1023 & ~1 & ~2 = 1020.
    for (GbaButton b : buttons) w &= static_cast<u16>(~(1u << static_cast<u8>(b)));
    return w;
}

// Keyboard and pad presses add up, and a button pressed by both stays pressed once. The left stick
// moves the D-pad under Both or LeftStick, and the right stick only under RightStick. The D-pad
// works under the Dpad source, and the two lower triggers press L and R.
const MapCase kMaps[] = {
    {"NothingDown", 0, DpadSource::Both, kNone, kNone},
    {"SouthPressesA", pad_bit(P::South), DpadSource::Both, kNone, 1022},
    {"KeyboardAndPadCombine", pad_bit(P::East), DpadSource::Both, pressed({GbaButton::A}),
     pressed({GbaButton::A, GbaButton::B})},
    {"SameButtonFromBothStaysPressed", pad_bit(P::South), DpadSource::Both, pressed({GbaButton::A}),
     pressed({GbaButton::A})},
    {"DpadPressesUp", pad_bit(P::DPadUp), DpadSource::Dpad, kNone, pressed({GbaButton::Up})},
    {"LeftStickMovesDpadWithBoth", pad_bit(P::LeftStickLeft), DpadSource::Both, kNone,
     pressed({GbaButton::Left})},
    {"LeftStickMovesDpadWithLeftStick", pad_bit(P::LeftStickDown), DpadSource::LeftStick, kNone,
     pressed({GbaButton::Down})},
    {"LeftStickIgnoredWithDpadSource", pad_bit(P::LeftStickLeft), DpadSource::Dpad, kNone, kNone},
    {"RightStickIgnoredWithBoth", pad_bit(P::RightStickUp), DpadSource::Both, kNone, kNone},
    {"RightStickMovesDpadWithRightStick", pad_bit(P::RightStickUp), DpadSource::RightStick, kNone,
     pressed({GbaButton::Up})},
    {"TriggersPressLAndR", pad_bit(P::LeftTrigger2) | pad_bit(P::RightTrigger2), DpadSource::Both,
     kNone, pressed({GbaButton::L, GbaButton::R})},
};
INSTANTIATE_TEST_SUITE_P(Masks, PadMap, ::testing::ValuesIn(kMaps),
                         [](const auto& info) { return std::string(info.param.name); });

struct NavCase {
    const char* name;
    u32 mask;
    DpadSource source;
    NavInputs nav;
};
class PadNav : public ::testing::TestWithParam<NavCase> {};
TEST_P(PadNav, DrivesTheMenu) {
    InputBindings b = default_bindings();
    b.dpad_source = GetParam().source;
    // Binds the menu to Mode for the BoundMenuInput case.
    b.pad_menu = "Mode";
    EXPECT_EQ(map_pad_input(GetParam().mask, b, kNone).nav, GetParam().nav);
}
// The menu follows the D-pad and the left stick whatever the source, and never the right stick.
// South confirms and East cancels. The menu opens with its bound input or with Start and Select
// held together, but not with Start alone.
const NavCase kNavs[] = {
    {"DpadUp", pad_bit(P::DPadUp), DpadSource::Both, {.up = true}},
    {"LeftStickMovesMenuEvenWithDpadSource",
     pad_bit(P::LeftStickLeft),
     DpadSource::Dpad,
     {.left = true}},
    {"RightStickNeverMovesMenu", pad_bit(P::RightStickDown), DpadSource::RightStick, {}},
    {"SouthConfirms", pad_bit(P::South), DpadSource::Both, {.confirm = true}},
    {"EastCancels", pad_bit(P::East), DpadSource::Both, {.cancel = true}},
    {"BoundMenuInput", pad_bit(P::Mode), DpadSource::Both, {.menu = true}},
    {"StartAndSelectTogetherOpenMenu",
     pad_bit(P::Start) | pad_bit(P::Select),
     DpadSource::Both,
     {.menu = true}},
    {"StartAloneIsNotMenu", pad_bit(P::Start), DpadSource::Both, {}},
};
INSTANTIATE_TEST_SUITE_P(Masks, PadNav, ::testing::ValuesIn(kNavs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PadMap, SessionInputsFollowTheirBindings) {
    InputBindings b = default_bindings();
    b.pad_zoom_in = "North";
    b.pad_zoom_out = "West";
    b.pad_ff = "RightTrigger2";
    // A binding to a name that is not an input.
    b.pad_ff_toggle = "NoSuchInput";
    const PadFrameInput in = map_pad_input(pad_bit(P::North) | pad_bit(P::RightTrigger2), b, kNone);
    EXPECT_TRUE(in.zoom_in);
    EXPECT_FALSE(in.zoom_out);
    EXPECT_TRUE(in.fast_forward);
    // Even with every bit set, the unknown name never fires.
    EXPECT_FALSE(map_pad_input(~u32{0}, b, kNone).fast_forward_toggle);
}

struct RememberCase {
    const char* name;
    const char* stored;
    InputDevice device;
    const char* pressed_by;
    bool changed;
};
class RememberController : public ::testing::TestWithParam<RememberCase> {};
// The stored pad name and device always end up as the pressing pad and Gamepad.
TEST_P(RememberController, SwitchesToThePadThatPressed) {
    const RememberCase& c = GetParam();
    InputBindings b = default_bindings();
    b.gamepad_name = c.stored;
    b.device = c.device;
    InputBindings expected = b;
    expected.gamepad_name = c.pressed_by;
    expected.device = InputDevice::Gamepad;
    // The result is true only when the name or the device had to change.
    EXPECT_EQ(remember_controller(b, c.pressed_by), c.changed);
    EXPECT_EQ(b, expected);
}
// Names compare with case, so "pad one" against "Pad One" counts as a switch.
const RememberCase kRemembers[] = {
    {"SamePadAlreadyActive", "Pad One", InputDevice::Gamepad, "Pad One", false},
    {"OtherPad", "Pad One", InputDevice::Gamepad, "Pad Two", true},
    {"SamePadWhileKeyboardActive", "Pad One", InputDevice::Keyboard, "Pad One", true},
    {"FirstPadEver", "", InputDevice::MouseKeyboard, "Pad One", true},
    {"NamesDifferOnlyInCase", "pad one", InputDevice::Gamepad, "Pad One", true},
};
INSTANTIATE_TEST_SUITE_P(Pads, RememberController, ::testing::ValuesIn(kRemembers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::settings
