#pragma once
// The gamepad layer: SDL2's game controller subsystem, with the controller
// mapping database SDL carries, turned into the named readings of
// settings/pad_input.hpp.
//
// Contract:
// - `GamepadLayer::open` starts SDL's game controller subsystem (joystick and
//   event subsystems with it; no video). Several layers may be open at once;
//   SDL counts them. A layer is move-only and closes its pads and its share of
//   the subsystem when destroyed.
// - `poll` asks SDL's drivers for new state and hot-plugged devices itself,
//   so the layer works whether or not someone else drains SDL's event queue.
// - Main thread only (SDL's joystick calls are not to be raced).
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "settings/pad_input.hpp"

typedef struct _SDL_GameController SDL_GameController;
typedef union SDL_Event SDL_Event;

namespace zolvak::screen {

using PadId = s32;  // SDL's joystick instance id, unique for the process

struct PadInfo {
    PadId id = -1;
    // The name of its entry in the mapping database, else the system's name.
    std::string name;
};

class GamepadLayer {
public:
    // Errors: "gamepad layer unavailable ({SDL's reason})".
    static Result<GamepadLayer> open();

    GamepadLayer(GamepadLayer&& other) noexcept;
    GamepadLayer& operator=(GamepadLayer&& other) noexcept;
    GamepadLayer(const GamepadLayer&) = delete;
    GamepadLayer& operator=(const GamepadLayer&) = delete;
    ~GamepadLayer();

    // Updates every pad's state, opens pads that appeared and closes the
    // ones that went away; returns the ids that went away since the last
    // poll.
    std::vector<PadId> poll();
    // The connected pads in the order they were opened.
    std::vector<PadInfo> pads() const;
    // The pad's current readings; all zero for an unknown id. A button
    // pressed since the last read counts as down even when it was released
    // again before it: a tap between two reads is never lost.
    settings::PadReadings read(PadId id);

private:
    struct Pad {
        PadId id;
        SDL_GameController* controller;
        std::string name;
    };
    // Buttons pressed since the pad was last read, as bits of PadInput,
    // filled by an event watch: SDL reports each press even when the release
    // comes in the same update.
    struct Taps {
        std::mutex mutex;
        std::array<std::pair<PadId, u32>, 16> pads{};
        std::size_t count = 0;
    };
    GamepadLayer() = default;
    void release();
    static int watch_press(void* taps, SDL_Event* event);

    std::vector<Pad> pads_;
    std::unique_ptr<Taps> taps_;
    bool open_ = false;
};

// The lines of the controllers listing: "SDL2: {name}\n" per connected pad.
std::string controller_lines(const GamepadLayer& layer);

}  // namespace zolvak::screen
