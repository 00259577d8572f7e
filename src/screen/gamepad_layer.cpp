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

// Dividing by the largest positive axis value maps a stick to about -1..1 and a trigger to 0..1.
// SDL's negative extreme, -32768, gives about -1.00003, which axis() clamps to -1.
constexpr float kAxisMax = 32767.0f;

// SDL buttons of the pad inputs 0 to 16 (the two analog triggers excepted).
struct ButtonSource {
    PadInput input;
    SDL_GameControllerButton button;
};
// Fifteen entries: pad inputs 0 to 16 without LeftTrigger2 and RightTrigger2, which read() takes
// from the trigger axes instead. The shoulder buttons feed LeftTrigger and RightTrigger. Lookups
// scan the table linearly, so entry order does not matter.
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

// Falls back to the joystick's name when the controller has none, and to an empty string when
// neither has a name.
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
    // Taps lives on the heap so that the address SDL holds as the watch's user data stays the same
    // when the layer is moved; a move only transfers the unique_ptr.
    layer.taps_ = std::make_unique<Taps>();
    SDL_AddEventWatch(&GamepadLayer::watch_press, layer.taps_.get());
    // Opens the pads that are already connected. The returned ids are dropped because nothing was
    // open yet.
    layer.poll();
    return layer;
}

// Clearing other's vector makes sure the moved-from layer's destructor closes none of the
// controllers now owned here. Exchanging open_ leaves exactly one of the two layers holding the
// subsystem share.
GamepadLayer::GamepadLayer(GamepadLayer&& other) noexcept
    : pads_(std::move(other.pads_)),
      taps_(std::move(other.taps_)),
      open_(std::exchange(other.open_, false)) {
    other.pads_.clear();
}

GamepadLayer& GamepadLayer::operator=(GamepadLayer&& other) noexcept {
    if (this != &other) {
        // This layer's own pads, event watch and subsystem share are given up before it takes over
        // other's.
        release();
        pads_ = std::move(other.pads_);
        other.pads_.clear();
        taps_ = std::move(other.taps_);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

GamepadLayer::~GamepadLayer() {
    release();
}

// Controllers are closed before the watch is removed and the subsystem is quit. SDL_QuitSubSystem
// runs only when this layer holds a share, so moved-from layers never lower SDL's count.
void GamepadLayer::release() {
    for (Pad& pad : pads_) SDL_GameControllerClose(pad.controller);
    pads_.clear();
    if (taps_) SDL_DelEventWatch(&GamepadLayer::watch_press, taps_.get());
    taps_.reset();
    if (open_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    open_ = false;
}

std::vector<PadId> GamepadLayer::poll() {
    std::vector<PadId> gone;
    if (!open_) return gone;
    // Reads the drivers and detects hot-plugged devices without the event
    // queue.
    SDL_GameControllerUpdate();
    // Pads whose device was detached are closed inside the predicate and their ids collected,
    // before any new devices are looked for.
    std::erase_if(pads_, [&](Pad& pad) {
        if (SDL_GameControllerGetAttached(pad.controller)) return false;
        gone.push_back(pad.id);
        SDL_GameControllerClose(pad.controller);
        return true;
    });
    const int count = SDL_NumJoysticks();
    // Pads are matched by instance id, so a pad that stays attached is never reopened. A device
    // that fails to open is skipped and tried again on the next poll.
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

// Records presses as they pass through SDL's event queue, so that a press released again before
// read() still shows. Buttons outside kButtons and every other event type are left alone; the
// watch always returns 1.
int GamepadLayer::watch_press(void* taps, SDL_Event* event) {
    if (event->type != SDL_CONTROLLERBUTTONDOWN) return 1;
    const auto source = std::find_if(kButtons.begin(), kButtons.end(), [&](const ButtonSource& b) {
        return b.button == event->cbutton.button;
    });
    if (source == kButtons.end()) return 1;
    // One bit per pad input: for example, an input with index 3 sets 0x8. Repeated presses of the
    // same button between reads set the same bit.
    const u32 bit = 1u << static_cast<u32>(source->input);
    auto& t = *static_cast<Taps*>(taps);
    const std::lock_guard lock(t.mutex);
    // Only the first count slots are live.
    const auto end = t.pads.begin() + static_cast<std::ptrdiff_t>(t.count);
    const auto pad = std::find_if(t.pads.begin(), end, [&](const auto& entry) {
        return entry.first == event->cbutton.which;
    });
    if (pad != end) {
        pad->second |= bit;
    } else if (t.count < t.pads.size()) {
        t.pads[t.count++] = {event->cbutton.which, bit};
    }
    return 1;
}

settings::PadReadings GamepadLayer::read(PadId id) {
    settings::PadReadings r;
    auto it = std::find_if(pads_.begin(), pads_.end(), [&](const Pad& p) { return p.id == id; });
    if (it == pads_.end()) return r;
    u32 tapped = 0;
    if (taps_) {
        const std::lock_guard lock(taps_->mutex);
        const auto end = taps_->pads.begin() + static_cast<std::ptrdiff_t>(taps_->count);
        const auto pad = std::find_if(taps_->pads.begin(), end,
                                      [&](const auto& entry) { return entry.first == id; });
        if (pad != end) {
            tapped = pad->second;
            *pad = taps_->pads[--taps_->count];
        }
    }
    SDL_GameController* c = it->controller;
    for (const ButtonSource& b : kButtons) {
        // A button reads as down when it is held now or was tapped since this pad's last read.
        const bool down = SDL_GameControllerGetButton(c, b.button) != 0 ||
                          (tapped >> static_cast<u32>(b.input) & 1u) != 0;
        r.buttons[static_cast<std::size_t>(b.input)] = down ? 1.0f : 0.0f;
    }
    // Trigger axes run 0..32767; max with 0 keeps the analog trigger buttons at 0 or above.
    r.buttons[static_cast<std::size_t>(PadInput::LeftTrigger2)] =
        std::max(axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 0.0f);
    r.buttons[static_cast<std::size_t>(PadInput::RightTrigger2)] =
        std::max(axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0.0f);
    r.axes = {axis(c, SDL_CONTROLLER_AXIS_LEFTX), -axis(c, SDL_CONTROLLER_AXIS_LEFTY),
              axis(c, SDL_CONTROLLER_AXIS_RIGHTX), -axis(c, SDL_CONTROLLER_AXIS_RIGHTY)};
    return r;
}

// One line per connected pad in opening order; the string is empty when no pad is connected.
std::string controller_lines(const GamepadLayer& layer) {
    std::string out;
    for (const PadInfo& pad : layer.pads()) out += fmt::format("SDL2: {}\n", pad.name);
    return out;
}

}  // namespace zolvak::screen
