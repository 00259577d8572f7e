// The overlay menu inside the frame loop: opening and closing it, turning
// held keys into menu actions, completing keyboard binding captures, saving
// and applying changed settings, and drawing the menu over the paused game.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/machine.hpp"
#include "game/qorv_debug.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "screen/present_path.hpp"
#include "session/play_gpu.hpp"
#include "session/play_session.hpp"
#include "session/play_startup.hpp"
#include "session/save_location.hpp"
#include "session/video_settings.hpp"
#include "session/widescreen_env.hpp"

namespace zolvak::session {

namespace fs = std::filesystem;

namespace {

using settings::Key;
using settings::key_code;

constexpr u32 kOpaqueBlack = 0xFF000000u;
constexpr auto kMenuSleep = std::chrono::nanoseconds(16'000'000);
// Without a window the menu is drawn for the default window size.
constexpr screen::PixelSize kNoWindowSize{1280, 720};

// The fixed keys that drive the open menu, with the navigation input each
// one is.
struct NavKey {
    Key key;
    bool settings::NavInputs::*input;
};
constexpr std::array<NavKey, 6> kNavKeys{{{Key::Up, &settings::NavInputs::up},
                                          {Key::Down, &settings::NavInputs::down},
                                          {Key::Left, &settings::NavInputs::left},
                                          {Key::Right, &settings::NavInputs::right},
                                          {Key::Enter, &settings::NavInputs::confirm},
                                          {Key::Escape, &settings::NavInputs::cancel}}};

// The menu canvas pixel under a pointer in window pixels; none off the
// window.
std::optional<std::pair<u32, u32>> menu_pixel(double x, double y, screen::PixelSize size) {
    if (!(x >= 0 && y >= 0 && x < size.width && y < size.height)) return std::nullopt;
    return std::pair{static_cast<u32>(x), static_cast<u32>(y)};
}

// Marks the navigation input that the key `code` is as held in `nav`.
void hold_nav_key(settings::NavInputs& nav, u8 code) {
    for (const NavKey& k : kNavKeys) {
        if (key_code(k.key) == code) nav.*k.input = true;
    }
}

// The keyboard table the GBA buttons are read from.
settings::ButtonNames& key_table(settings::InputBindings& b) {
    return b.mouse_keyboard ? b.mouse_key : b.key;
}

std::optional<std::size_t> find_key_binding(std::size_t start, settings::ButtonNames& table,
                                            std::string_view name) {
    for (std::size_t i = start; i < table.size(); ++i) {
        if (table[i] == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> find_other_key_binding(std::size_t b, settings::ButtonNames& table,
                                                  std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i != b && table[i] == name) return i;
    }
    return std::nullopt;
}

// Binds `name` to the capture's target; a key already bound elsewhere in
// the GBA buttons or the fast-forward keys takes the target's old key, so
// no key ever drives two of them.
void bind_key_name(settings::InputBindings& b, menu::BindTarget target, settings::GbaButton button,
                   const std::string& name) {
    settings::ButtonNames& table = key_table(b);
    switch (target) {
        case menu::BindTarget::KeyboardButton: {
            const auto index = static_cast<std::size_t>(button);
            std::string old = table[index];
            if (const auto j = find_other_key_binding(index, table, name)) {
                table[*j] = std::move(old);
            } else if (b.key_ff == name) {
                b.key_ff = std::move(old);
            } else if (b.key_ff_toggle == name) {
                b.key_ff_toggle = std::move(old);
            }
            table[index] = name;
            break;
        }
        case menu::BindTarget::KeyboardFastForward: {
            std::string old = b.key_ff;
            if (const auto j = find_key_binding(0, table, name)) {
                table[*j] = std::move(old);
            } else if (b.key_ff_toggle == name) {
                b.key_ff_toggle = std::move(old);
            }
            b.key_ff = name;
            break;
        }
        case menu::BindTarget::KeyboardFastForwardToggle: {
            std::string old = b.key_ff_toggle;
            if (const auto j = find_key_binding(0, table, name)) {
                table[*j] = std::move(old);
            } else if (b.key_ff == name) {
                b.key_ff = std::move(old);
            }
            b.key_ff_toggle = name;
            break;
        }
        case menu::BindTarget::KeyboardZoomIn:
            b.key_zoom_in = name;
            break;
        case menu::BindTarget::KeyboardZoomOut:
            b.key_zoom_out = name;
            break;
        case menu::BindTarget::KeyboardMenu:
            b.key_menu = name;
            break;
        default:
            // A gamepad target: the key only ends the capture.
            break;
    }
}

}  // namespace

settings::NavInputs PlaySession::keyboard_nav(bool menu_input) const {
    settings::NavInputs nav;
    for (const NavKey& k : kNavKeys) nav.*k.input = keys_.down(key_code(k.key));
    nav.menu = menu_input;
    return nav;
}

void PlaySession::open_menu(bool developer_tools) {
    menu_.open_at(developer_tools);
    controls_.drop_pending(*machine_);
    if (developer_tools) {
        // Opened over a running game by a key of its own: the game reads no
        // button until the menu closes, and no capture from before reaches
        // the page.
        game::qorv_state(machine_->bus).battle_mouse.cancel();
        machine_->bus.set_keys(kNoKeysPressed);
        pads_.captured.reset();
    }
    audio_shared_->pause_sound();
}

void PlaySession::close_menu(u16 word, const settings::NavInputs& nav) {
    menu_.close(nav);
    audio_shared_->resume_sound();
    // Buttons still held when the game resumes read as released until the
    // player lets go, so the key that closed the menu does not act in it.
    keys_.suppress_pressed(word);
    pacer_.restart_deadline();
}

void PlaySession::save_bindings() {
    if (Status saved = settings::save_input_bindings(bindings_); !saved) {
        fmt::print(stderr, "menu: could not save input.cfg ({})\n", saved.error_text());
    }
}

// Completes a keyboard capture with the key `code`, or cancels it with
// Escape (even when Escape is the menu key); any other key a capture cannot
// take leaves it waiting.
PlaySession::CaptureEnd PlaySession::capture_key(u8 code) {
    if (code == key_code(Key::Escape)) {
        menu_.menu.bind_target.reset();
        return CaptureEnd::Cancelled;
    }
    const auto name = settings::key_name_from_code(code);
    if (!name) return CaptureEnd::Waiting;
    const menu::BindTarget target = *menu_.menu.bind_target;
    if (target == menu::BindTarget::PadButton) return CaptureEnd::Waiting;
    bind_key_name(bindings_, target, menu_.menu.bind_key, std::string(*name));
    key_map_ = settings::bound_key_masks(bindings_, settings::default_bindings().key);
    save_bindings();
    menu_.menu.bind_target.reset();
    return CaptureEnd::Completed;
}

// Completes a gamepad capture with the pad input the poll caught. False
// when the same input came again within the debounce: the iteration ends
// there and the capture keeps waiting.
bool PlaySession::capture_pad(const settings::NavInputs& nav) {
    std::optional<std::string> name = pads_.take_captured();
    if (!name || !menu_.menu.bind_target) return true;
    if (!menu_.action_ready(fmt::format("pad:{}", *name), Clock::now())) {
        menu_.latches = nav;
        return false;
    }
    settings::InputBindings& b = bindings_;
    switch (*menu_.menu.bind_target) {
        case menu::BindTarget::PadButton: {
            const auto index = static_cast<std::size_t>(menu_.menu.bind_key);
            for (std::size_t i = 0; i < b.pad.size(); ++i) {
                if (i != index && b.pad[i] == *name) {
                    b.pad[i] = b.pad[index];
                    break;
                }
            }
            b.pad[index] = *name;
            break;
        }
        case menu::BindTarget::PadZoomIn:
            b.pad_zoom_in = *name;
            break;
        case menu::BindTarget::PadZoomOut:
            b.pad_zoom_out = *name;
            break;
        case menu::BindTarget::PadFastForward:
            b.pad_ff = *name;
            break;
        case menu::BindTarget::PadFastForwardToggle:
            b.pad_ff_toggle = *name;
            break;
        case menu::BindTarget::PadMenu:
            b.pad_menu = *name;
            break;
        default:
            // A keyboard target: the pad input only ends the capture.
            break;
    }
    save_bindings();
    menu_.menu.bind_target.reset();
    return true;
}

// Picks, checks and starts another image; true when the new process runs
// and this session should end.
bool PlaySession::switch_rom() {
    const Result<std::optional<fs::path>> picked = rom_dialogs_.pick(save_path_);
    if (!picked) {
        // Nothing could be shown: the page the player chose from says why,
        // and so does standard error, as a message box that cannot be shown
        // would.
        menu_.menu.notice = picked.error_text();
        fmt::print(stderr, "Switch ROM: {}\n", menu_.menu.notice);
        menu_.dirty = true;
        return false;
    }
    const std::optional<fs::path>& chosen = *picked;
    if (!chosen) return false;
    auto fail = [this](std::string_view text) {
        rom_dialogs_.message(text);
        return false;
    };
    const Result<fs::path> executable = executable_();
    if (!executable) return fail(executable.error_text());
    const core::IdentityTable& table =
        identity_ != nullptr ? *identity_ : core::shipped_identity_table();
    if (Status verified = rom_verify(*chosen, executable->parent_path(), table); !verified) {
        return fail(verified.error_text());
    }
    const Result<fs::path> save = absolute_save_path(save_path_);
    if (!save) return fail(save.error_text());
    if (Status ready = launchable(*executable); !ready) return fail(ready.error_text());
    // The new process reads the cartridge save at once: everything queued
    // for it is written first. The session ends right after.
    finish_saves();
    if (Status started = relaunch_play(*executable, *chosen, *save); !started) {
        return fail(started.error_text());
    }
    remember_save_path(*save);
    return true;
}

void PlaySession::setting_changed(menu::SettingGroup group) {
    switch (group) {
        case menu::SettingGroup::Audio:
            audio_shared_->apply_settings(av_.audio_enhanced, av_.audio_volume);
            break;
        case menu::SettingGroup::Video: {
            VideoChoice video = choose_video(av_, false);
            picture_.recolour(std::move(video.lut), video.blend_mode, video.blend_keep);
            grid_ = grid_settings(av_, video.spec.profile);
            break;
        }
        case menu::SettingGroup::WindowMode:
            if (window_) {
                const auto mode = av_.video_fullscreen ? screen::Fullscreen::Borderless
                                                       : screen::Fullscreen::None;
                if (Status set = window_->set_fullscreen(mode); !set) {
                    fmt::print(stderr, "video: cannot switch window mode ({})\n", set.error_text());
                }
            }
            break;
        case menu::SettingGroup::FastForward:
            // Read again by the next running iteration.
            break;
        case menu::SettingGroup::Vsync:
            // Each picture carries it to the presenter thread.
            break;
    }
    if (Status saved = settings::save_av_settings(av_); !saved) {
        fmt::print(stderr, "menu: could not save av.cfg ({})\n", saved.error_text());
    }
}

void PlaySession::input_mode(u8 tab) {
    bindings_.device = static_cast<settings::InputDevice>(tab);
    if (tab != 1) {
        bindings_.mouse_keyboard = tab == 2;
        controls_.drop_pending(*machine_);
        controls_.mouse_setting(*machine_, bindings_.mouse_keyboard);
    }
    if (tab == 1 && !pads_.layer) pads_.layer = open_gamepads();
    key_map_ = settings::bound_key_masks(bindings_, settings::default_bindings().key);
    save_bindings();
}

void PlaySession::restore_default_pad_layout() {
    const settings::InputBindings defaults = settings::default_bindings();
    bindings_.pad = defaults.pad;
    bindings_.pad_menu = defaults.pad_menu;
    bindings_.pad_zoom_in = defaults.pad_zoom_in;
    bindings_.pad_ff = defaults.pad_ff;
    bindings_.pad_ff_toggle = defaults.pad_ff_toggle;
    bindings_.pad_zoom_out = defaults.pad_zoom_out;
    bindings_.dpad_source = defaults.dpad_source;
    bindings_.stick_deadzone = defaults.stick_deadzone;
    save_bindings();
}

PlaySession::MenuOutcome PlaySession::take_menu_event(const menu::MenuEvent& event) {
    switch (event.kind) {
        case menu::MenuEventKind::Resume:
            return MenuOutcome::Resume;
        case menu::MenuEventKind::Quit:
            return MenuOutcome::Quit;
        case menu::MenuEventKind::SettingChanged:
            setting_changed(static_cast<menu::SettingGroup>(event.detail));
            return MenuOutcome::Stay;
        case menu::MenuEventKind::InputMode:
            input_mode(event.detail);
            return MenuOutcome::Stay;
        case menu::MenuEventKind::DefaultPadLayout:
            restore_default_pad_layout();
            return MenuOutcome::Stay;
        case menu::MenuEventKind::ChooseRom:
            if (switch_rom()) return MenuOutcome::Relaunched;
            menu_.dirty = true;
            return MenuOutcome::Stay;
        case menu::MenuEventKind::WinBattle: {
            const Status result = game::debug_force_battle_result(machine_->bus);
            fmt::print(stderr, "{}", game::debug_win_line(machine_->bus.frame_count, result));
            menu_.dirty = true;
            if (result) return MenuOutcome::Resume;
            menu_.menu.status = result.error_text();
            return MenuOutcome::Stay;
        }
        case menu::MenuEventKind::None:
            menu_.dirty = true;
            return MenuOutcome::Stay;
    }
    return MenuOutcome::Stay;
}

void PlaySession::menu_iteration(screen::EventLoop& loop, u16 word,
                                 const settings::NavInputs& nav) {
    if (!menu_.open) {
        open_menu();
        // The press that opened the menu must neither close it again nor
        // act as the cancel key inside it.
        menu_.latches = nav;
    }
    if (menu_.closing(nav)) {
        if (!menu_.enabled) {
            loop.exit();
            return;
        }
        close_menu(word, nav);
        return;
    }

    const std::string aspect = av_.video_aspect;
    const u8 pressed = menu_.take_key();
    if (pressed != settings::kNoKey || pads_.captured) menu_.dirty = true;
    machine_->bus.set_keys(kNoKeysPressed);

    const bool capturing = menu_.menu.bind_target.has_value();
    CaptureEnd capture = CaptureEnd::Waiting;
    if (pressed != settings::kNoKey && capturing) capture = capture_key(pressed);
    if (capture != CaptureEnd::Waiting) pads_.captured.reset();
    if (!capture_pad(nav)) return;

    const Clock::time_point now = Clock::now();
    settings::NavInputs previous = std::exchange(menu_.latches, nav);
    std::vector<menu::MenuEvent> events;
    // A cancelled capture only ends; a completed one lets the other menu
    // keys act, but not the key it took: bound to a button, Enter would
    // confirm the row again and start a new capture at once.
    if (capture == CaptureEnd::Completed) hold_nav_key(previous, pressed);
    if (!capturing || capture == CaptureEnd::Completed) {
        menu_.nav_events(nav, previous, now, av_, events);
    }
    take_menu_pointer(capturing && capture != CaptureEnd::Completed, events);

    bool quit = false;
    bool closed = false;
    for (const menu::MenuEvent& event : events) {
        switch (take_menu_event(event)) {
            case MenuOutcome::Stay:
                break;
            case MenuOutcome::Resume:
                closed = true;
                break;
            case MenuOutcome::Quit:
                quit = true;
                break;
            case MenuOutcome::Relaunched:
                loop.exit();
                return;
        }
    }

    if (av_.video_aspect != aspect) {
        base_wide_x_ = std::min<u64>(parse_widescreen(av_.video_aspect), ppu::kMaxWideX);
        zoom_.limit(zoom_max_step(base_wide_x_));
    }
    if (quit) {
        loop.exit();
        return;
    }
    if (closed) {
        close_menu(word, nav);
        return;
    }
    if (menu_.dirty) {
        present_menu();
        menu_.dirty = false;
    }
    clock_.sleep_for(kMenuSleep);
}

// The paused game scaled into a window-sized canvas the way the presenters
// letterbox it, with the menu drawn over it; presented as the picture.
void PlaySession::present_menu() {
    screen::PixelSize size = kNoWindowSize;
    if (window_) {
        const screen::PixelSize inner = presents_.window_size();
        size = {std::max<u32>(inner.width, 1), std::max<u32>(inner.height, 1)};
    }
    const u32 width = size.width;
    const u32 height = size.height;
    const ppu::Margins margins = machine_->bus.margins();
    const std::size_t stage_w = margins.width();
    const std::size_t stage_h = margins.height();
    canvas_.clear(size, kOpaqueBlack);

    const double x0 = view_rect_.x;
    const double y0 = view_rect_.y;
    const double w = std::max(1.0, static_cast<double>(view_rect_.w));
    const double h = std::max(1.0, static_cast<double>(view_rect_.h));
    const double s = std::min(width / w, height / h);
    const double ox = (width - w * s) / 2.0;
    const double oy = (height - h * s) / 2.0;
    if (picture_.pixels.size() >= stage_w * stage_h) {
        for (u32 cy = 0; cy < height; ++cy) {
            const double v = (cy - oy) / s;
            if (v < 0.0 || v >= h) continue;
            const std::size_t row =
                std::min<std::size_t>(static_cast<std::size_t>(std::floor(y0 + v)), stage_h - 1);
            const std::span<u32> line = canvas_.row(cy);
            for (u32 cx = 0; cx < width; ++cx) {
                const double u = (cx - ox) / s;
                if (u < 0.0 || u >= w) continue;
                const std::size_t col = std::min<std::size_t>(
                    static_cast<std::size_t>(std::floor(x0 + u)), stage_w - 1);
                line[cx] = picture_.pixels[row * stage_w + col] | kOpaqueBlack;
            }
        }
    }
    menu_panels(size);
    menu_.menu.render(av_, bindings_,
                      std::span<u8>(reinterpret_cast<u8*>(canvas_.pixels.data()),
                                    canvas_.pixels.size() * sizeof(u32)),
                      width, height);

    if (!window_) return;
    present_canvas();
}

// The overlay panels over the paused game in the menu's canvas, placed and
// mixed as the presenters place and mix them over the running game, so that
// what the player was reading stays under the dimmed menu.
void PlaySession::menu_panels(screen::PixelSize size) {
    screen::PresentRequest request;
    fill_layer_sources(request, size);
    if (request.panels.panels == nullptr) return;
    const std::vector<std::optional<screen::UiLayerFrame>> views =
        screen::collect_panel_views(request.panels, 0, panels_.scene.nodes.size());
    for (std::size_t n = 0; n < views.size(); ++n) {
        if (!views[n] || !panels_.scene.nodes[n]) continue;
        const screen::UiLayerFrame& view = *views[n];
        for (u32 y = 0; y < size.height; ++y) {
            const screen::UiLayerFrame::Axis row = view.row_at(static_cast<float>(y) + 0.5f);
            if (!row.texel) continue;
            const std::span<u32> line = canvas_.row(y);
            for (u32 x = 0; x < size.width; ++x) {
                const auto colour =
                    view.sample_at(view.column_at(static_cast<float>(x) + 0.5f), row);
                if (colour) line[x] = std::bit_cast<u32>(*colour) | kOpaqueBlack;
            }
        }
    }
}

// The open menu takes every move, left or right click and wheel turn in
// the window, and handles them at the next iteration. False for events it
// does not take: a press before the pointer ever moved has no place on the
// menu and goes on as it would with the menu closed (a right press still
// cancels the game's pending mouse actions and presses B).
bool PlaySession::menu_pointer_event(const screen::WindowEvent& event) {
    if (!window_) return false;
    if (const auto* moved = std::get_if<screen::CursorMoved>(&event)) {
        pointer_pos_ = std::pair{moved->x, moved->y};
        menu_.pointer_events.push_back({MenuPointer::Kind::Move, false, moved->x, moved->y});
    } else if (const auto* button = std::get_if<screen::MouseInput>(&event)) {
        if (!button->pressed) return true;
        if (!pointer_pos_) return false;
        if (button->button != screen::MouseButton::Left &&
            button->button != screen::MouseButton::Right) {
            return true;
        }
        menu_.pointer_events.push_back({MenuPointer::Kind::Press,
                                        button->button == screen::MouseButton::Left,
                                        pointer_pos_->first, pointer_pos_->second});
    } else if (const auto* wheel = std::get_if<screen::MouseWheel>(&event)) {
        if (wheel->lines != 0) {
            menu_.pointer_events.push_back({MenuPointer::Kind::Wheel, wheel->lines > 0});
        }
    } else {
        return false;
    }
    return true;
}

// The window's size as it is now: the pointer events are read against the
// menu laid out for it, whatever size the last picture was drawn at.
screen::PixelSize PlaySession::menu_window_size() const {
    if (!window_) return kNoWindowSize;
    const screen::PixelSize inner = window_->inner_size();
    return {std::max<u32>(inner.width, 1), std::max<u32>(inner.height, 1)};
}

// The pointer events queued since the last iteration, in their order. While
// a binding capture waits for its key or button (`capture_waits`), a click
// only ends it and the rest changes nothing.
void PlaySession::take_menu_pointer(bool capture_waits, std::vector<menu::MenuEvent>& events) {
    const std::vector<MenuPointer> pointer = std::exchange(menu_.pointer_events, {});
    const bool window_changed = std::exchange(menu_.window_changed, false);
    if (pointer.empty() && !window_changed) return;
    menu_.dirty = true;
    const screen::PixelSize size = menu_window_size();
    for (const MenuPointer& p : pointer) {
        if (capture_waits) {
            if (p.kind == MenuPointer::Kind::Press) menu_.menu.bind_target.reset();
            continue;
        }
        menu::MenuEvent event;
        if (p.kind == MenuPointer::Kind::Move) {
            menu_hover(p.x, p.y, size);
        } else if (p.kind == MenuPointer::Kind::Wheel) {
            event = menu_.menu.scroll(p.primary, av_);
        } else if (const auto at = menu_pixel(p.x, p.y, size)) {
            event =
                menu_.menu.pointer(at->first, at->second, size.width, size.height, p.primary, av_);
        }
        if (event.kind != menu::MenuEventKind::None) events.push_back(event);
    }
    // A window that changed size or place (F11, the window mode row) moved
    // the menu under a resting pointer. No event need say where the pointer
    // now lies in the window, and the move SDL reports after a window mode
    // change is where it meant to put the pointer, not where it went: the
    // window is asked, after every queued event, and the row under the
    // pointer now is the one it selects.
    if (window_changed && !capture_waits && window_) {
        if (const auto at = window_->pointer_position()) {
            pointer_pos_ = at;
            menu_hover(at->first, at->second, size);
        }
    }
}

// The pointer resting on a row makes it the selection, as the arrow keys
// would; over an open option list it highlights the option under it. Off
// the window, or while a binding waits for its key, it changes nothing.
void PlaySession::menu_hover(double x, double y, screen::PixelSize size) {
    const auto at = menu_pixel(x, y, size);
    if (!at || menu_.menu.bind_target) return;
    if (menu_.menu.open_list) {
        if (const auto option =
                menu_.menu.row_hit(at->first, at->second, size.width, size.height)) {
            menu_.menu.list_highlight = *option;
        }
    } else if (const auto row =
                   menu_.menu.item_at(at->first, at->second, size.width, size.height)) {
        menu_.menu.selection = *row;
    }
}

}  // namespace zolvak::session
