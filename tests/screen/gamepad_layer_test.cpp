// The gamepad layer against SDL's virtual game controller: hot-plug, the
// named readings (with SDL's downward Y turned up), the mapping of a press to
// the game's key word, and the controllers listing.
#include "screen/gamepad_layer.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include "named_case.hpp"

#include <string>

#include "scoped_env.hpp"
#include "settings/settings_fixture.hpp"
#include "virtual_pad.hpp"

namespace zolvak::screen {
namespace {

using zolvak::testing::PrintTo;

using settings::pad_bit;
using settings::PadInput;

constexpr const char* kPadName = "Zolvak Virtual Pad";

// A virtual controller with every SDL button and axis, attached while the
// fixture lives. The layer is opened first, as play does, so the pad arrives
// as a hot-plug.
class VirtualPad : public ::testing::Test {
protected:
    void SetUp() override {
        Result<GamepadLayer> opened = GamepadLayer::open();
        ASSERT_TRUE(opened) << opened.error_text();
        layer_.emplace(std::move(*opened));
        device_ = testing::attach_virtual_pad(kPadName);
        ASSERT_GE(device_, 0) << SDL_GetError();
        id_ = SDL_JoystickGetDeviceInstanceID(device_);
        layer_->poll();
        joystick_ = SDL_JoystickFromInstanceID(id_);
        ASSERT_NE(joystick_, nullptr) << "the layer did not open the virtual pad";
    }
    void TearDown() override {
        if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
        layer_.reset();
    }

    void press(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
    }
    void tilt(SDL_GameControllerAxis a, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, value);
    }
    u32 mask(u32 previous = 0) {
        layer_->poll();
        return settings::pad_input_mask(layer_->read(id_), previous, 0.5f);
    }

    std::optional<GamepadLayer> layer_;
    int device_ = -1;
    PadId id_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

TEST_F(VirtualPad, IsListedWithItsName) {
    bool found = false;
    for (const PadInfo& pad : layer_->pads()) found |= pad.id == id_;
    EXPECT_TRUE(found);
    const std::string lines = controller_lines(*layer_);
    EXPECT_NE(lines.find(std::string("SDL2: ") + kPadName + "\n"), std::string::npos) << lines;
}

TEST_F(VirtualPad, PressingAGivesKeyWord1022) {
    press(SDL_CONTROLLER_BUTTON_A, true);
    const u32 m = mask();
    EXPECT_EQ(m, pad_bit(PadInput::South));
    EXPECT_EQ(settings::map_pad_input(m, settings::default_bindings(), 1023).key_word, 1022);
    press(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(mask(m), 0u);
}

// A press and its release both reported between two reads (a 12 ms tap):
// the read that follows sees the button down, the next one up.
TEST_F(VirtualPad, ATapBetweenTwoReadsIsSeenOnce) {
    press(SDL_CONTROLLER_BUTTON_A, true);
    SDL_GameControllerUpdate();
    SDL_Delay(12);
    press(SDL_CONTROLLER_BUTTON_A, false);
    const u32 m = mask();
    EXPECT_EQ(m, pad_bit(PadInput::South));
    EXPECT_EQ(mask(m), 0u);
}

TEST_F(VirtualPad, FirstPressRecordsThePadInInputCfg) {
    settings::testing::ConfigFolder config;
    settings::InputBindings bindings = settings::default_bindings();
    settings::PadCapture capture;
    press(SDL_CONTROLLER_BUTTON_A, true);
    const settings::PadCaptureResult r =
        settings::pad_capture_press(capture, mask(), false, settings::PadClock::now());
    ASSERT_TRUE(r.any_new);
    std::string name;
    for (const PadInfo& pad : layer_->pads()) {
        if (pad.id == id_) name = pad.name;
    }
    ASSERT_TRUE(settings::remember_controller(bindings, name));
    ASSERT_TRUE(settings::save_input_bindings(bindings));
    const std::optional<std::string> text =
        settings::testing::read_all(config.folder() / "input.cfg");
    ASSERT_TRUE(text);
    EXPECT_EQ(settings::testing::value_in(*text, "gamepad_name"), kPadName);
    EXPECT_EQ(settings::testing::value_in(*text, "device"), "gamepad");
}

struct ReadingCase {
    const char* name;
    bool button;  // a button press, else an axis value
    int source;   // SDL_GameControllerButton or SDL_GameControllerAxis
    Sint16 value;
    PadInput input;
};

class VirtualPadReading : public VirtualPad, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(VirtualPadReading, SetsOnlyItsInput) {
    const ReadingCase& c = GetParam();
    if (c.button) {
        press(static_cast<SDL_GameControllerButton>(c.source), true);
    } else {
        tilt(static_cast<SDL_GameControllerAxis>(c.source), c.value);
    }
    EXPECT_EQ(mask(), pad_bit(c.input));
}

const ReadingCase kReadings[] = {
    {"B", true, SDL_CONTROLLER_BUTTON_B, 0, PadInput::East},
    {"Back", true, SDL_CONTROLLER_BUTTON_BACK, 0, PadInput::Select},
    {"Guide", true, SDL_CONTROLLER_BUTTON_GUIDE, 0, PadInput::Mode},
    {"LeftShoulder", true, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, PadInput::LeftTrigger},
    {"RightStickClick", true, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0, PadInput::RightThumb},
    {"DpadLeft", true, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, PadInput::DPadLeft},
    {"LeftTriggerPressed", false, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000, PadInput::LeftTrigger2},
    {"RightTriggerFull", false, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, PadInput::RightTrigger2},
    // SDL's Y grows downwards: pushed up is negative there.
    {"LeftStickPushedUp", false, SDL_CONTROLLER_AXIS_LEFTY, -30000, PadInput::LeftStickUp},
    {"LeftStickPulledDown", false, SDL_CONTROLLER_AXIS_LEFTY, 30000, PadInput::LeftStickDown},
    {"LeftStickRight", false, SDL_CONTROLLER_AXIS_LEFTX, 30000, PadInput::LeftStickRight},
    {"RightStickPushedUp", false, SDL_CONTROLLER_AXIS_RIGHTY, -32768, PadInput::RightStickUp},
    {"RightStickLeft", false, SDL_CONTROLLER_AXIS_RIGHTX, -30000, PadInput::RightStickLeft},
};
INSTANTIATE_TEST_SUITE_P(Inputs, VirtualPadReading, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

// A virtual trigger axis spans the full -32768..32767 that SDL's mapping
// folds into the controller's 0..32767.
Sint16 trigger_raw(float fraction) {
    return static_cast<Sint16>(fraction * 65535.0f - 32768.0f);
}

TEST_F(VirtualPad, TriggerFollowsItsPressPoint) {
    tilt(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(0.50f));
    EXPECT_EQ(mask(), 0u);
    tilt(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(0.60f));
    const u32 held = mask();
    EXPECT_EQ(held, pad_bit(PadInput::LeftTrigger2));
    tilt(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(0.45f));
    EXPECT_EQ(mask(held), held);
}

TEST_F(VirtualPad, DetachedPadIsReportedGoneOnce) {
    ASSERT_EQ(SDL_JoystickDetachVirtual(device_), 0) << SDL_GetError();
    device_ = -1;
    const std::vector<PadId> gone = layer_->poll();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0], id_);
    EXPECT_TRUE(layer_->poll().empty());
    for (const PadInfo& pad : layer_->pads()) EXPECT_NE(pad.id, id_);
    // An unknown id reads as nothing pressed.
    EXPECT_EQ(settings::pad_input_mask(layer_->read(id_), 0, 0.5f), 0u);
}

}  // namespace
}  // namespace zolvak::screen
