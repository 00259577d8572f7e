// SDL2 game controllers as named pad readings. SDL's analog triggers are
// axes from 0 to 32767 and become the two analog trigger buttons; its stick Y
// axes grow downwards, so they are negated for "+Y up".
#include "screen/gamepad_layer.hpp"

#include <algorithm>
#include <array>

#include <SDL.h>
#include <fmt/format.h>

namespace zolvak::screen {

namespace {

using settings::PadInput;

constexpr float kAxisMax = 32767.0f;

// SDL buttons of the pad inputs 0 to 16 (the two analog triggers excepted).
struct ButtonSource {
    PadInput input;
    SDL_GameControllerButton button;
};
constexpr std::array<ButtonSource, 15> kButtons{{
    {PadInput::South, SDL_CONTROLLER_BUTTON_A},
    {PadInput::East, SDL_CONTROLLER_BUTTON_B},
    {PadInput::West, SDL_CONTROLLER_BUTTON_X},
    {PadInput::North, SDL_CONTROLLER_BUTTON_Y},
    {PadInput::LeftTrigger, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {PadInput::RightTrigger, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {PadInput::Select, SDL_CONTROLLER_BUTTON_BACK},
    {PadInput::Start, SDL_CONTROLLER_BUTTON_START},
    {PadInput::Mode, SDL_CONTROLLER_BUTTON_GUIDE},
    {PadInput::LeftThumb, SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {PadInput::RightThumb, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {PadInput::DPadUp, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {PadInput::DPadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {PadInput::DPadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {PadInput::DPadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
}};

float axis(SDL_GameController* c, SDL_GameControllerAxis a) {
    return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(c, a)) / kAxisMax, -1.0f, 1.0f);
}

std::string pad_name(SDL_GameController* c) {
    if (const char* name = SDL_GameControllerName(c)) return name;
    if (const char* name = SDL_JoystickName(SDL_GameControllerGetJoystick(c))) return name;
    return {};
}

}  // namespace

Result<GamepadLayer> GamepadLayer::open() {
    // Pads are read whether or not a window of ours has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // One retry: a device that is being set up can make the first start fail.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0 &&
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        return fail("gamepad layer unavailable ({})", SDL_GetError());
    }
    GamepadLayer layer;
    layer.open_ = true;
    layer.poll();
    return layer;
}

GamepadLayer::GamepadLayer(GamepadLayer&& other) noexcept
    : pads_(std::move(other.pads_)), open_(std::exchange(other.open_, false)) {
    other.pads_.clear();
}

GamepadLayer& GamepadLayer::operator=(GamepadLayer&& other) noexcept {
    if (this != &other) {
        release();
        pads_ = std::move(other.pads_);
        other.pads_.clear();
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

GamepadLayer::~GamepadLayer() {
    release();
}

void GamepadLayer::release() {
    for (Pad& pad : pads_) SDL_GameControllerClose(pad.controller);
    pads_.clear();
    if (open_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    open_ = false;
}

std::vector<PadId> GamepadLayer::poll() {
    std::vector<PadId> gone;
    if (!open_) return gone;
    // Reads the drivers and detects hot-plugged devices without the event
    // queue.
    SDL_GameControllerUpdate();
    std::erase_if(pads_, [&](Pad& pad) {
        if (SDL_GameControllerGetAttached(pad.controller)) return false;
        gone.push_back(pad.id);
        SDL_GameControllerClose(pad.controller);
        return true;
    });
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const PadId id = SDL_JoystickGetDeviceInstanceID(i);
        if (std::any_of(pads_.begin(), pads_.end(), [&](const Pad& p) { return p.id == id; }))
            continue;
        if (SDL_GameController* c = SDL_GameControllerOpen(i))
            pads_.push_back({id, c, pad_name(c)});
    }
    return gone;
}

std::vector<PadInfo> GamepadLayer::pads() const {
    std::vector<PadInfo> out;
    for (const Pad& pad : pads_) out.push_back({pad.id, pad.name});
    return out;
}

settings::PadReadings GamepadLayer::read(PadId id) const {
    settings::PadReadings r;
    auto it = std::find_if(pads_.begin(), pads_.end(), [&](const Pad& p) { return p.id == id; });
    if (it == pads_.end()) return r;
    SDL_GameController* c = it->controller;
    for (const ButtonSource& b : kButtons) {
        r.buttons[static_cast<std::size_t>(b.input)] =
            SDL_GameControllerGetButton(c, b.button) ? 1.0f : 0.0f;
    }
    r.buttons[static_cast<std::size_t>(PadInput::LeftTrigger2)] =
        std::max(axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 0.0f);
    r.buttons[static_cast<std::size_t>(PadInput::RightTrigger2)] =
        std::max(axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0.0f);
    r.axes = {axis(c, SDL_CONTROLLER_AXIS_LEFTX), -axis(c, SDL_CONTROLLER_AXIS_LEFTY),
              axis(c, SDL_CONTROLLER_AXIS_RIGHTX), -axis(c, SDL_CONTROLLER_AXIS_RIGHTY)};
    return r;
}

std::string controller_lines(const GamepadLayer& layer) {
    std::string out;
    for (const PadInfo& pad : layer.pads()) out += fmt::format("SDL2: {}\n", pad.name);
    return out;
}

}  // namespace zolvak::screen
