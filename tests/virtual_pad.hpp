#pragma once
// SDL's virtual game controller with every button and axis, for tests of
// gamepad input; no device node is needed.
#include <SDL.h>

namespace zolvak::testing {

// Attaches a virtual pad named `name`; its device index, or -1 with SDL's
// error set.
inline int attach_virtual_pad(const char* name) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

// A virtual pad attached for as long as the object lives; attached after the
// session's gamepad layer is open, it arrives as a hot-plug, as a pad plugged
// in mid-game.
class VirtualPad {
public:
    static constexpr const char* kName = "Zolvak Virtual Pad";
    VirtualPad() {
        device_ = attach_virtual_pad(kName);
        id_ = device_ >= 0 ? SDL_JoystickGetDeviceInstanceID(device_) : -1;
    }
    ~VirtualPad() {
        if (device_ >= 0) SDL_JoystickDetachVirtual(device_);
    }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;
    bool attached() const { return device_ >= 0; }
    // Only once the layer has opened the pad does it have a joystick.
    bool press(SDL_GameControllerButton button, bool down) {
        SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id_);
        return joystick != nullptr && SDL_JoystickSetVirtualButton(joystick, button, down) == 0;
    }

private:
    int device_ = -1;
    SDL_JoystickID id_ = -1;
};

}  // namespace zolvak::testing
