#pragma once
// Parts of the play session's state that are values with operations of
// their own: the keyboard's keys and the button word they make, the zoom's
// level and animation, the edges of the gamepads' shortcut buttons, the
// frame statistics, the stage picture's colours and blend, the overlay
// menu's running state, the slot picker's latches, the window-size canvas
// and the saves' failures as shown. The
// session (play_session.hpp) owns one of each and uses them on its main
// thread only; none touches the machine, the window or a clock of its own,
// so each can be tried alone.
#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.hpp"
#include "core/keypad.hpp"
#include "menu/menu.hpp"
#include "screen/blend.hpp"
#include "screen/gamepad_layer.hpp"
#include "screen/lut.hpp"
#include "screen/ui_layer.hpp"
#include "screen/window.hpp"
#include "session/slot_picker_input.hpp"
#include "settings/av_settings.hpp"
#include "settings/key_names.hpp"
#include "settings/pad_input.hpp"

namespace zolvak::session {

// The button word with every button released (a pressed button is a 0 bit).
using core::kNoKeysPressed;

// The keyboard's keys, by key code, and the button words taken from them.
struct KeyState {
    std::bitset<256> held;
    std::bitset<256> fresh;  // pressed since the last sample
    // Buttons of a sample whose iteration ran no frame: they reach the next
    // frame that runs.
    u16 unplayed = kNoKeysPressed;
    // The word the frames of this iteration play.
    u16 word = kNoKeysPressed;
    // Buttons that read as released until the player lets go of them.
    u16 suppressed = 0;

    // Held now, or pressed since the last sample: a key tapped and released
    // between two iterations is seen pressed by one of them.
    bool down(u8 code) const {
        return code != settings::kNoKey && (held.test(code) || fresh.test(code));
    }
    void press(u8 code) {
        held.set(code);
        // Remembered until the next sample as well: the release of a short
        // tap may arrive before the frame loop looks.
        fresh.set(code);
    }
    void release(u8 code) { held.reset(code); }
    // Every press this iteration could see has been seen.
    void sampled() { fresh.reset(); }
    // Every key up and no buttons left to play (focus lost).
    void release_all() {
        held.reset();
        fresh.reset();
        unplayed = kNoKeysPressed;
        word = kNoKeysPressed;
    }
    // Every key up, nothing left to play and nothing suppressed (a restored
    // machine starts from released buttons).
    void start_over() {
        release_all();
        suppressed = kNoKeysPressed;
    }
    // The buttons pressed in `held_word` read as released until let go.
    void suppress_pressed(u16 held_word) {
        suppressed = static_cast<u16>(~held_word & kNoKeysPressed);
    }
    void also_suppress_pressed(u16 held_word) {
        suppressed |= static_cast<u16>(~held_word & kNoKeysPressed);
    }
    // `word` with the suppressed buttons released. A suppressed button stays
    // suppressed for as long as it is physically held (in `held_word`),
    // whatever became of `word` meanwhile.
    u16 without_suppressed(u16 word_in, u16 held_word) {
        const u16 old = suppressed;
        suppressed = static_cast<u16>(old & ~held_word);
        return static_cast<u16>(word_in | old);
    }
    // The word the iteration's frames play: `sampled_word` plus the buttons
    // of an iteration that ran none.
    void play(u16 sampled_word) { word = static_cast<u16>(sampled_word & unplayed); }
    // After the iteration: its buttons wait for a frame when it ran none.
    void played(bool ran) { unplayed = ran ? kNoKeysPressed : word; }
};

// The zoom level and its animation from the factor it was at to the level's.
struct ZoomAnimation {
    using Clock = std::chrono::steady_clock;

    int step = 0;
    int max_step = 0;
    float factor = 1.0f;  // the factor shown now
    float from = 1.0f;    // the factor the animation started at
    std::optional<Clock::time_point> started;

    // A new highest level; the level is held to it.
    void limit(int new_max_step) {
        max_step = new_max_step;
        step = std::min(step, max_step);
    }
    // Starts the animation toward level `new_step` at `now`.
    void start(int new_step, Clock::time_point now) {
        from = factor;
        started = now;
        step = new_step;
    }
    // Moves `factor` to `now` on a smooth step toward `target` (the level's
    // factor) over `seconds`; a finished animation rests at the target.
    // Answers the factor the stage is laid out for: it grows at once when
    // zooming out and shrinks only when a zoom-in has finished, so the
    // margins are never short of the view.
    float advance(float target, Clock::time_point now, double seconds) {
        double t = 1.0;
        if (started) {
            const double elapsed =
                now < *started ? 0.0 : std::chrono::duration<double>(now - *started).count();
            t = std::min(elapsed / seconds, 1.0);
        }
        const float s = static_cast<float>(t * t * (3.0 - 2.0 * t));
        factor = from + (target - from) * s;
        if (t >= 1.0) {
            started.reset();
            from = target;
        }
        return t >= 1.0 ? target : (std::isnan(target) ? from : std::max(from, target));
    }
};

// The gamepads' shortcut buttons (zoom in, zoom out, fast-forward toggle)
// as they were held at the last poll, and what a poll newly presses.
struct PadShortcuts {
    bool zoom_in = false;
    bool zoom_out = false;
    bool ff_toggle = false;
    // Fast-forward held on the pad steering the game.
    bool ff_held = false;

    // The shortcuts of `input` that were not held at the last poll; the
    // poll's buttons are kept for the next.
    PadShortcuts pressed(const settings::PadFrameInput& input) {
        const PadShortcuts fresh{input.zoom_in && !zoom_in, input.zoom_out && !zoom_out,
                                 input.fast_forward_toggle && !ff_toggle, input.fast_forward};
        *this = {input.zoom_in, input.zoom_out, input.fast_forward_toggle, input.fast_forward};
        return fresh;
    }
};

// The gamepads: their layer, each connected pad's capture state, the pad
// that steers and a binding input captured from one.
struct PadSet {
    // None: no gamepad input. With `directinput` the pads are polled but
    // never read for input.
    std::optional<screen::GamepadLayer> layer;
    bool directinput = false;
    std::map<screen::PadId, settings::PadCapture> states;
    // The pad that pressed something last.
    std::optional<screen::PadId> active;
    // The input name a binding capture took, until the menu takes it.
    std::optional<std::string> captured;
    PadShortcuts shortcuts;

    // Forgets a pad that went away.
    void forget(screen::PadId gone) {
        states.erase(gone);
        if (active == gone) active.reset();
    }
    // Keeps the states of the connected `pads` only.
    void keep_only(const std::vector<screen::PadInfo>& pads) {
        std::erase_if(states, [&](const auto& state) {
            return std::none_of(pads.begin(), pads.end(),
                                [&](const screen::PadInfo& pad) { return pad.id == state.first; });
        });
    }
    // The pad whose input steers: the active pad, else the remembered
    // controller `remembered`, else the first connected; none when pads are
    // only polled.
    const screen::PadInfo* to_read(const std::vector<screen::PadInfo>& pads,
                                   const std::string& remembered) const {
        if (directinput) return nullptr;
        for (const screen::PadInfo& pad : pads) {
            if (active == pad.id) return &pad;
        }
        for (const screen::PadInfo& pad : pads) {
            if (pad.name == remembered) return &pad;
        }
        return pads.empty() ? nullptr : &pads.front();
    }
    // The captured input name, taken.
    std::optional<std::string> take_captured() {
        std::optional<std::string> name = std::move(captured);
        captured.reset();
        return name;
    }
};

// The frame statistics: a running average of the emulation time per frame,
// the frames run, and the guest instructions run natively and on the
// interpreter since the last report.
struct FrameStats {
    // Frames run before a slow average counts, and the average that is slow.
    static constexpr u64 kSlowGrace = 120;
    static constexpr double kSlowMs = 15.0;

    double ms_avg = 0.0;
    u64 frames = 0;
    u64 native_steps = 0;
    u64 interp_steps = 0;
    bool slow_warned = false;

    void count_steps(u64 native, u64 interpreted) {
        native_steps += native;
        interp_steps += interpreted;
    }
    // Counts a frame that took `ms` to emulate; true once, the first time
    // the average stays slow past the grace frames.
    bool add_frame(double ms) {
        ms_avg = frames == 0 ? ms : 0.05 * ms + 0.95 * ms_avg;
        ++frames;
        if (slow_warned || frames <= kSlowGrace || !(ms_avg > kSlowMs)) return false;
        slow_warned = true;
        return true;
    }
    // The percentage of instructions run natively since the last report;
    // the next report counts from here.
    double take_native_share() {
        const u64 total = native_steps + interp_steps;
        const double share =
            total == 0 ? 0.0
                       : 100.0 * static_cast<double>(native_steps) / static_cast<double>(total);
        native_steps = 0;
        interp_steps = 0;
        return share;
    }
};

// The stage picture: the colour table, the blend of each frame with the
// ones before it, and the picture they make, one RGBA pixel per stage pixel
// (`rgba`, and the same bytes as words in `pixels` for the presenters).
struct StagePicture {
    screen::ColorLut lut;
    screen::BlendMode mode;
    float keep;
    screen::FrameBlender blender;
    std::vector<screen::Rgba8> rgba;
    std::vector<u32> pixels;

    // A stage of `stage_pixels` pixels, black.
    StagePicture(screen::ColorLut lut_in, screen::BlendMode mode_in, float keep_in,
                 std::size_t stage_pixels)
        : lut(std::move(lut_in)),
          mode(mode_in),
          keep(keep_in),
          blender(screen::FrameBlender::create(stage_pixels, mode, 0, keep)),
          rgba(stage_pixels, screen::Rgba8{}),
          pixels(stage_pixels, 0) {}

    // The blend starts over from no frames (a restored machine, other
    // colours); the picture stays until the next blend.
    void restart() { blender = screen::FrameBlender::create(blender.pixels(), mode, 0, keep); }
    // A stage of another size: a black picture and a new blend.
    void resize(std::size_t stage_pixels) {
        rgba.assign(stage_pixels, screen::Rgba8{});
        pixels.assign(stage_pixels, 0);
        blender = screen::FrameBlender::create(stage_pixels, mode, 0, keep);
    }
    // Other colours and blend.
    void recolour(screen::ColorLut lut_in, screen::BlendMode mode_in, float keep_in) {
        lut = std::move(lut_in);
        mode = mode_in;
        keep = keep_in;
        restart();
    }
    void push(std::span<const u16> frame) { blender.push(frame, lut); }
    // The picture of the frames pushed so far.
    void blend() {
        static_assert(sizeof(screen::Rgba8) == sizeof(u32), "a pixel is one word");
        blender.apply(lut, rgba);
        std::memcpy(pixels.data(), rgba.data(), pixels.size() * sizeof(u32));
    }
};

// A pointer event for the open menu, taken at the next iteration.
struct MenuPointer {
    enum class Kind : u8 { Move, Press, Wheel };
    Kind kind = Kind::Move;
    bool primary = false;  // a press of the left button; a wheel turned up
    double x = 0;          // where a move or press was, in window pixels
    double y = 0;
};

// The overlay menu as the session runs it: its pages, whether the session
// offers it at all, whether it is open and due to be drawn again, the key
// and the pointer events it was given since the last iteration, the
// navigation inputs held at the last iteration, and when each of its
// actions last acted (play_parts.cpp).
struct OverlayMenu {
    using Clock = std::chrono::steady_clock;
    // An action acts again no sooner than this after it last acted.
    static constexpr auto kDebounce = std::chrono::milliseconds(20);

    // What an iteration does with the menu.
    enum class Call : u8 {
        Play,     // the game runs
        Iterate,  // the menu runs, opened first when it is closed
        Quit,     // the menu key ends play: the session offers no menu
    };

    menu::Menu menu = menu::Menu::create(true);
    bool enabled = true;
    bool open = false;
    bool dirty = false;  // drawn again at the next iteration
    u8 key_pressed = settings::kNoKey;
    // Pointer moves, clicks and wheel turns over the open menu since the
    // last iteration, handled there after the keys, so that a binding
    // capture a key completed or cancelled is over before they act.
    std::vector<MenuPointer> pointer_events;
    // The window changed size or place since the last iteration: the menu
    // moved under the pointer, wherever the pointer events put it.
    bool window_changed = false;
    settings::NavInputs latches;
    std::map<std::string, Clock::time_point, std::less<>> action_times;

    // The menu key pressed in `nav` and not held at the last iteration.
    bool menu_pressed(const settings::NavInputs& nav) const { return nav.menu && !latches.menu; }
    Call call(const settings::NavInputs& nav) const {
        if (open) return Call::Iterate;
        if (!menu_pressed(nav)) return Call::Play;
        return enabled ? Call::Iterate : Call::Quit;
    }
    // The menu key closes the open menu, but not while a binding waits for
    // its input (which may be that key).
    bool closing(const settings::NavInputs& nav) const {
        return menu_pressed(nav) && !menu.bind_target;
    }
    // Opens the menu at its root, or at the developer tools page, with no
    // pointer event or window change from before the opening.
    void open_at(bool developer_tools);
    void close(const settings::NavInputs& nav) {
        open = false;
        latches = nav;
    }
    // The key pressed for the menu since the last iteration, taken.
    u8 take_key() { return std::exchange(key_pressed, settings::kNoKey); }
    // Whether the action `name` may act at `now`: not within the debounce
    // of the last time it acted (a refused try does not count as acting).
    bool action_ready(std::string_view name, Clock::time_point now);
    // The menu actions of the navigation inputs pressed in `nav` and not
    // in `previous`, on the settings `av`; each such press draws the menu
    // again.
    void nav_events(const settings::NavInputs& nav, const settings::NavInputs& previous,
                    Clock::time_point now, settings::AvSettings& av,
                    std::vector<menu::MenuEvent>& events);
};

// The slot picker's side of the session: its navigation inputs as held at
// the last iteration (a press acts once, however long it is held) and the
// emulated frame with the picker drawn in.
struct PickerState {
    std::array<bool, 4> latches{};  // left, right, confirm, cancel
    std::vector<u16> frame;

    // The picker's inputs of `inputs`, with their latches.
    PickerNav nav(const settings::NavInputs& inputs) const {
        return {inputs.left, inputs.right, inputs.confirm, inputs.cancel, latches};
    }
    void latch(const settings::NavInputs& inputs) {
        latches = {inputs.left, inputs.right, inputs.confirm, inputs.cancel};
    }
};

// A picture of the window's size drawn on the CPU (the overlay menu over
// the paused game, the slot picker's cards), shown whole and one to one in
// place of the stage picture.
struct WindowCanvas {
    std::vector<u32> pixels;
    screen::PixelSize size;

    // The canvas at `new_size`, every pixel `colour`.
    void clear(screen::PixelSize new_size, u32 colour) {
        size = new_size;
        pixels.assign(static_cast<std::size_t>(size.width) * size.height, colour);
    }
    std::span<u32> row(u32 y) {
        return std::span<u32>(pixels).subspan(static_cast<std::size_t>(y) * size.width, size.width);
    }
    screen::UiRect whole() const {
        return {0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
    }
};

// What the session keeps of its saves: whether they are finished, and the
// last failed write of the cartridge save and of "QuickSave" as the player
// was last shown them (in the window's title and over the picture), each
// until a write of it succeeds (play_parts.cpp).
struct SaveStatus {
    // What following the writer's answers changed.
    enum class Change : u8 {
        None,         // nothing: the player sees what holds
        Shown,        // the failures shown change; nothing to report
        CartFailed,   // the cartridge save failed anew (or for a new reason)
        CartWritten,  // the cartridge save was written after failing
    };

    bool finished = false;
    std::optional<std::string> cart_failure;
    std::optional<std::string> quick_failure;
    std::vector<u16> notice_frame;  // the frame with the notice drawn in

    // Takes the writers' failures now (none: the last write succeeded).
    Change follow(std::optional<std::string> cart, std::optional<std::string> quick);
    // The window's title `base` with the failures shown.
    std::string title(std::string_view base) const;
    // What was not written, as the session's failure ("the game's last save
    // was not written to {target} ({reason})" before "QuickSave"); none when
    // every last write succeeded.
    std::optional<std::string> unsaved(const std::filesystem::path& target) const;
    // `frame` (`width` x `height`) with the notice of the failures drawn in
    // the corner of its shown part `view`; `frame` itself while no save
    // fails.
    std::span<const u16> notice_over(std::span<const u16> frame, u32 width, u32 height,
                                     const screen::UiRect& view);
};

}  // namespace zolvak::session
