#include "session/play_session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <pthread.h>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/env.hpp"
#include "core/machine.hpp"
#include "core/trace.hpp"
#include "game/qorv_debug.hpp"
#include "game/qorv_layers.hpp"
#include "game/qorv_state.hpp"
#include "ppu/ppu.hpp"
#include "ppu/render.hpp"
#include "screen/embedded_images.hpp"
#include "screen/present.hpp"
#include "screen/zoom.hpp"
#include "session/slot_picker_input.hpp"
#include "session/stop_signals.hpp"
#include "session/switches.hpp"
#include "session/visual_trace.hpp"
#include "sound/arming.hpp"
#include "sound/mp2k.hpp"
#include "sound/shadow.hpp"
#include "translator/label_recording.hpp"
#include "translator/native_exec.hpp"

namespace zolvak::session {

namespace {

using settings::Key;
using settings::key_code;

constexpr u64 kStepGuard = 5'000'000;
constexpr u32 kNativeWidth = 240;
constexpr u32 kNativeHeight = 160;
// The largest widened frame: (240 + 2 * 648) x (160 + 2 * 320).
constexpr u32 kMaxFrameWidth = 1536;
constexpr u32 kMaxFrameHeight = 800;
constexpr u32 kWindowScale = 3;
constexpr double kZoomSeconds = 0.2;
constexpr u64 kStatsEvery = 60;
constexpr u64 kAudioReportEvery = 300;
// Before the first picture only a clear verdict is acted on: a few timed
// draws on a busy machine can read high, and a session that would keep up
// is judged again by its real presents.
constexpr double kUnshownBudgetMs = 3 * kRasteriserBudgetMs;
// The window's title, before any notice of failed saves.
constexpr std::string_view kWindowTitle = "QORVZolvak";

class NoGameControls final : public GameControls {};

class NoGpuPresenter {
public:
    Result<std::unique_ptr<GpuPresenter>> operator()(const screen::WindowHandle&, u32, u32,
                                                     bool) const {
        return Error{"this build draws on the CPU only"};
    }
};

bool debug_switch_on() {
    const auto value = env::get("QORV_DEBUG");
    return value && *value == "1";
}

// A shadow is heard only while it runs, is attached to the driver and its
// monitor has found it matching the hardware: an unproven shadow may be
// rendering a driver variant it does not understand.
template <class Shadow>
bool shadow_forwarded(const Shadow* shadow) {
    return shadow && shadow->active && shadow->engaged && shadow->monitor.proven;
}

void clear_bus_audio(core::Bus& bus) {
    bus.clear_audio_out();
}

u32 stage_width(u64 wide_x) {
    return static_cast<u32>(kNativeWidth + 2 * wide_x);
}

}  // namespace

bool shadow_engaged(const core::Bus& bus) {
    return shadow_forwarded(bus.mp2k_hle()) || shadow_forwarded(bus.gax_hle()) ||
           shadow_forwarded(bus.rdrv_hle());
}

std::optional<std::string> take_shadow_pause_line(core::Bus& bus) {
    sound::ShadowMonitor* monitor = bus.mp2k_hle()   ? &bus.mp2k_hle()->monitor
                                    : bus.gax_hle()  ? &bus.gax_hle()->monitor
                                    : bus.rdrv_hle() ? &bus.rdrv_hle()->monitor
                                                     : nullptr;
    if (monitor == nullptr || !monitor->pause_reason) return std::nullopt;
    const std::string reason = std::move(*monitor->pause_reason);
    monitor->pause_reason.reset();
    if (monitor->pauses < 4) {
        return fmt::format("DEGRADED: engine HLE paused (probing continues): {}\n", reason);
    }
    if (monitor->pauses == 4) {
        return fmt::format("DEGRADED: engine HLE paused again: {} (further pauses unlogged)\n",
                           reason);
    }
    return std::nullopt;
}

GameControls& default_game_controls() {
    static NoGameControls hooks;
    return hooks;
}

GpuPresenterFactory unavailable_gpu_presenter() {
    return NoGpuPresenter{};
}

void launcher_status(std::string_view text) {
    // One locked write per line, so a status line is never interleaved with
    // other output of the process.
    std::FILE* out = stdout;
    ::flockfile(out);
    fmt::print(out, "STATUS {}\n", text);
    std::fflush(out);
    ::funlockfile(out);
}

PlaySession::PlaySession(Parts parts)
    : machine_(std::move(parts.machine)),
      native_(std::move(parts.native)),
      save_path_(std::move(parts.save_path)),
      save_target_(parts.save_target.empty() ? save_path_ : std::move(parts.save_target)),
      save_lock_(std::move(parts.save_lock)),
      autosave_(std::move(parts.autosave)),
      exit_(parts.exit),
      recorder_(std::move(parts.recorder)),
      audio_shared_(std::move(parts.audio_shared)),
      audio_device_(std::move(parts.audio_device)),
      clock_(parts.clock != nullptr ? *parts.clock : system_pacing_clock()),
      pacer_(clock_, *audio_shared_, *audio_device_, !frame_pacing_audio()),
      bindings_(std::move(parts.bindings)),
      key_map_(parts.key_map),
      own_controls_(parts.controls != nullptr
                        ? nullptr
                        : make_game_controls(*machine_, bindings_.mouse_keyboard)),
      controls_(parts.controls != nullptr ? *parts.controls
                : own_controls_           ? *own_controls_
                                          : default_game_controls()),
      base_wide_x_(parts.base_wide_x),
      view_rect_{0, 0, static_cast<float>(stage_width(parts.base_wide_x)),
                 static_cast<float>(kNativeHeight)},
      av_(std::move(parts.av)),
      picture_(std::move(*parts.lut), parts.blend_mode, parts.blend_keep,
               static_cast<std::size_t>(stage_width(machine_->bus.margins().x)) *
                   (kNativeHeight + 2 * machine_->bus.margins().y)),
      grid_(parts.grid),
      gpu_factory_(std::move(parts.gpu_factory)),
      presents_(clock_, UiTiming::create()),
      rom_dialogs_(std::move(parts.rom_dialogs)),
      executable_(std::move(parts.executable)),
      identity_(parts.identity),
      stats_(parts.stats),
      status_lines_(parts.status_lines),
      record_labels_(parts.record_labels) {
    zoom_.max_step = parts.zoom_max_step;
    pads_.layer = std::move(parts.gamepads);
    pads_.directinput = parts.directinput;
    menu_.enabled = parts.menu_enabled;
    // The game's list scrollbar is placed on this session's panels.
    controls_.watch_scene(panels_.scene);
    // The panels' fades run on the session's clock.
    panels_.motion = screen::UiMotion(clock_.now());
    panels_.hud_motion = screen::UiMotion(clock_.now());
    const auto backup = machine_->bus.backup_bytes();
    if (backup) {
        cart_save_.emplace(
            *backup, parts.save_write_back,
            [this](std::vector<u8> bytes, u64 fingerprint) {
                return autosave_->request_cart_save(save_target_, std::move(bytes), fingerprint)
                    .ok();
            },
            Clock::now());
    }
}

PlaySession::~PlaySession() {
    finish_saves();
}

void PlaySession::finish_saves() {
    if (save_status_.finished) return;
    save_status_.finished = true;
    if (cart_save_) {
        if (const auto backup = machine_->bus.backup_bytes()) cart_save_->flush(*backup);
    }
    if (autosave_) autosave_->shutdown();
    follow_save_failures();
    save_lock_.reset();
}

void PlaySession::finish_saves_at_exit() {
    if (save_status_.finished) return;
    window_gone_ = true;
    finish_saves();
    // Which thread wrote tells a reader of the log that the saves were
    // taken between two frames.
    std::array<char, 16> thread{};
    ::pthread_getname_np(::pthread_self(), thread.data(), thread.size());
    fmt::print(stderr, "save: finished at exit on thread {}, between two frames\n", thread.data());
}

void PlaySession::follow_save_failures() {
    if (!autosave_) return;
    if (cart_save_) {
        for (const CartWriteOutcome& outcome : autosave_->take_cart_outcomes()) {
            cart_save_->confirmed(outcome);
        }
    }
    std::optional<std::string> cart_failure;
    if (cart_save_) cart_failure = cart_save_->failure();
    switch (save_status_.follow(std::move(cart_failure), autosave_->quick_failure())) {
        case SaveStatus::Change::None:
            return;
        case SaveStatus::Change::Shown:
            break;
        case SaveStatus::Change::CartFailed:
            fmt::print(stderr, "save: cannot write {} ({})\n", save_path_.string(),
                       *save_status_.cart_failure);
            break;
        case SaveStatus::Change::CartWritten:
            fmt::print(stderr, "save: wrote {}\n", save_path_.string());
            break;
    }
    if (window_ && !window_gone_) window_->set_title(save_status_.title(kWindowTitle));
}

std::optional<std::string> PlaySession::unsaved() const {
    return save_status_.unsaved(save_target_);
}

// ---- Window creation -------------------------------------------------------

void PlaySession::on_resume(screen::EventLoop& loop) {
    if (window_) return;
    loop.set_control_flow(screen::ControlFlow::Poll);

    screen::WindowAttributes attributes = screen::default_window_attributes();
    attributes.title = save_status_.title(kWindowTitle);
    if (auto icon = screen::decode_rgba_image(screen::window_icon_bytes())) {
        attributes.icon = std::move(*icon);
    }
    attributes.inner_width = kWindowScale * stage_width(base_wide_x_);
    attributes.inner_height = kWindowScale * kNativeHeight;
    attributes.fullscreen =
        av_.video_fullscreen ? screen::Fullscreen::Borderless : screen::Fullscreen::None;

    // The GPU presenter draws through an OpenGL context on this window. A
    // machine without any GL still gets its window, drawn on the CPU.
    screen::prepare_gpu_window();
    attributes.opengl = true;
    auto window = loop.create_window(attributes);
    std::optional<std::string> no_gl;
    if (!window) {
        no_gl = window.error_text();
        attributes.opengl = false;
        window = loop.create_window(attributes);
    }
    if (!window) {
        exit_error_ = fmt::format("window: {}", window.error_text());
        loop.exit();
        return;
    }
    screen::WindowHandle handle = std::move(*window);

    if (auto pointer = screen::decode_rgba_image(screen::pointer_image_bytes())) {
        if (auto cursor =
                loop.create_custom_cursor(*pointer, screen::kPointerHotX, screen::kPointerHotY)) {
            handle->set_cursor(std::move(*cursor));
        }
    }

    std::unique_ptr<GpuPresenter> presenter;
    auto gpu = no_gl ? Result<std::unique_ptr<GpuPresenter>>(Error{*no_gl})
                     : gpu_factory_(handle, kMaxFrameWidth, kMaxFrameHeight, av_.video_vsync);
    bool shaders_built = false;
    if (gpu) {
        presenter = std::move(*gpu);
        shaders_built = keep_presenter_if_affordable(presenter, handle);
    } else {
        fmt::print(stderr, "video: GPU presenter unavailable ({}); CPU scaling active\n",
                   gpu.error_text());
    }
    presents_.start(handle, std::move(presenter), av_.video_vsync);
    window_ = std::move(handle);
    // A first present builds the presenter's shaders: hundreds of
    // milliseconds on a CPU rasteriser. Done now, before any sound is made,
    // it costs the game's first second no hole. The trial has built them
    // already when it ran.
    if (presents_.has_gpu() && !shaders_built) present();
    // From here on the pictures are shown on a thread of their own: the
    // frame loop never waits on the display server. A scripted clock moves
    // only when this thread sleeps, so presents stay here with one.
    if (&clock_ == &system_pacing_clock()) presents_.run_on_thread();
    // With its shaders built, the first picture is an ordinary present: it
    // is shown on the presenter's thread while the first frames run.
    if (shaders_built && presents_.has_gpu()) present();
    // A stop that came while the window was made ends the session at its
    // first iteration: a launcher is not told it plays.
    if (status_lines_ && stop_signal() == 0) launcher_status("playing");
}

// ---- Window events -----------------------------------------------------------

void PlaySession::focus_lost() {
    keys_.release_all();
    controls_.drop_pending(*machine_);
}

void PlaySession::toggle_fullscreen() {
    if (!window_) return;
    const bool fullscreen = !window_->is_fullscreen();
    if (Status set = window_->set_fullscreen(fullscreen ? screen::Fullscreen::Borderless
                                                        : screen::Fullscreen::None);
        !set) {
        fmt::print(stderr, "video: cannot switch window mode ({})\n", set.error_text());
        return;
    }
    av_.video_fullscreen = fullscreen;
    if (Status saved = settings::save_av_settings(av_); !saved) {
        fmt::print(stderr, "menu: cannot save window mode ({})\n", saved.error_text());
    }
}

void PlaySession::key_event(screen::EventLoop&, const screen::KeyInput& key) {
    const u8 code = key.code;
    if (!key.pressed) {
        keys_.release(code);
        return;
    }

    for (const settings::KeyMapEntry& entry : key_map_) {
        if (entry.code == code && (entry.mask & ~0xF0u) == 0)
            controls_.keyboard_took_over(*machine_);
    }
    // The debug keys act whether the menu is open or not.
    if (code == key_code(Key::F9) && !key.repeat && debug_switch_on()) {
        visual_trace_toggle();
        return;
    }
    if (code == key_code(Key::F8) && debug_switch_on()) {
        // One opening per press: auto-repeats and a key already held do
        // nothing. The page's tools act on the second release only.
        const bool again = key.repeat || keys_.held.test(code);
        keys_.press(code);
        if (!again && game::qorv_state(machine_->bus).release == core::ImageRelease::B)
            open_menu(true);
        return;
    }
    if (!menu_.open && name_entry_took(code, key.text)) return;
    keys_.press(code);
    if (menu_.open) {
        // The menu reads held keys for navigation and takes the press itself
        // for a binding capture; nothing reaches the game or the view.
        if (key.repeat) return;
        menu_.key_pressed = code;
        if (code == key_code(Key::F11) && !menu_.menu.bind_target) toggle_fullscreen();
        return;
    }
    if (key.repeat) {
        // Auto-repeats only zoom.
    } else if (code == settings::key_code_from_name(bindings_.key_ff_toggle)) {
        ff_latched_ = !ff_latched_;
    } else if (code == key_code(Key::F11)) {
        toggle_fullscreen();
    }
    const auto name = settings::key_name_from_code(code);
    if (name && *name == bindings_.key_zoom_in) {
        zoom_by(-1);
    } else if (name && *name == bindings_.key_zoom_out) {
        zoom_by(+1);
    } else if (code == key_code(Key::Equal) || code == key_code(Key::KeypadPlus)) {
        zoom_by(-1);
    } else if (code == key_code(Key::Minus) || code == key_code(Key::KeypadMinus)) {
        zoom_by(+1);
    }
}

// A key the game's name entry takes is typed text, not a button: it stays
// out of the held keys, or a key bound to a button would read as a real
// press on the next frame, cancel the queued name and press that button.
bool PlaySession::name_entry_took(u8 code, const std::string& text) {
    std::optional<NameEntryKey> name_key;
    if (code == key_code(Key::Backspace)) {
        name_key = NameEntryKey::Delete;
    } else if (code == key_code(Key::Enter) || code == key_code(Key::KeypadEnter)) {
        name_key = NameEntryKey::Confirm;
    } else if (!text.empty()) {
        name_key = NameEntryKey::Text;
    }
    return name_key && controls_.name_entry_key(*machine_, *name_key, text);
}

void PlaySession::on_window_event(screen::EventLoop& loop, const screen::WindowEvent& event) {
    // Whatever happened to the window (a new size, a pointer over another
    // row, a key), an open menu is drawn again for it at the next iteration,
    // at the window's size then.
    menu_.dirty = true;
    // Letting go of the left button ends a scrollbar drag, menu or not.
    if (const auto* button = std::get_if<screen::MouseInput>(&event);
        button && !button->pressed && button->button == screen::MouseButton::Left) {
        pointer_drag_ = screen::ScrollDrag{};
    }
    if (std::holds_alternative<screen::CloseRequested>(event)) {
        loop.exit();
    } else if (const auto* focus = std::get_if<screen::Focused>(&event)) {
        if (!focus->focused) focus_lost();
    } else if (std::holds_alternative<screen::CursorLeft>(event)) {
        pointer_drag_ = screen::ScrollDrag{};
        pointer_pos_.reset();
        controls_.drop_pending(*machine_);
    } else if (const auto* resized = std::get_if<screen::Resized>(&event)) {
        presents_.window_resized(resized->size);
        menu_.window_changed = menu_.open;
    } else if (std::holds_alternative<screen::Moved>(event)) {
        menu_.window_changed = menu_.open;
    } else if (menu_.open && menu_pointer_event(event)) {
        // The open menu took the move, click or wheel turn; nothing reaches
        // the game.
    } else if (const auto* moved = std::get_if<screen::CursorMoved>(&event)) {
        pointer_pos_ = std::pair{moved->x, moved->y};
        if (menu_.open) return;
        // The slot picker, when shown, takes the pointer before the game.
        if (!picker_pointer_event(false)) on_pointer(false, moved->x, moved->y);
    } else if (const auto* button = std::get_if<screen::MouseInput>(&event)) {
        if (button->pressed && button->button == screen::MouseButton::Left && pointer_pos_) {
            if (picker_pointer_event(true)) {
                // The slot picker took it; the press is still sampled.
                trace_press(pointer_pos_->first, pointer_pos_->second);
            } else {
                left_press(pointer_pos_->first, pointer_pos_->second);
            }
        } else if (button->pressed && button->button == screen::MouseButton::Right &&
                   bindings_.mouse_keyboard) {
            controls_.right_press(*machine_);
        }
    } else if (const auto* wheel = std::get_if<screen::MouseWheel>(&event)) {
        // A sideways scroll has no vertical part and turns nothing. The slot
        // picker covers the game's file screen: a turn there would scroll a
        // list the player cannot see.
        if (bindings_.mouse_keyboard && wheel->lines != 0 && !picker_shown(machine_->bus, false)) {
            controls_.wheel(*machine_, wheel->lines > 0);
        }
    } else if (const auto* key = std::get_if<screen::KeyInput>(&event)) {
        key_event(loop, *key);
    }
}

void PlaySession::left_press(double x, double y) {
    screen::PointerTargets& targets = controls_.pointer_targets(*machine_);
    const screen::PointerContext context = pointer_context();
    // Whether the game shows its own interface is judged before the press
    // reaches it, as the player saw the screen when clicking.
    const bool interface = context.mouse_keyboard && screen::game_interface_shown(context, targets);
    if (on_pointer(true, x, y)) return;
    // A click on the bare game picture that nothing took is the player's
    // "go on": it presses A. On the game's own menus a stray A would choose
    // something, and on a letterbox bar the click is off the game.
    if (!context.mouse_keyboard || interface) return;
    if (!screen::pointer_to_stage(context.view, x, y)) return;
    targets.drop_menu_press();
    targets.press_a();
}

void PlaySession::on_exit(screen::EventLoop&) {
    // The presenter thread ends with the loop, leaving the window as the
    // last picture left it.
    presents_.stop();
    if (exit_error_) return;
    // What the sound path lost since the last report is reported too, so
    // that no underrun of a session goes unsaid.
    if (const u64 since = frame_stats_.frames % kAudioReportEvery; since != 0) {
        const double seconds =
            static_cast<double>(since) * std::chrono::duration<double>(kFramePeriod).count();
        report_sound_and_presents(fmt::format("{:.1f} s", seconds));
    }
    if (trace_fallback_enabled() || record_labels_) {
        translator::LabelRecorder::current().print_fallback_census();
    }
    if (record_labels_) {
        const auto& rom = machine_->bus.rom;
        if (Status saved = translator::save_recorded_labels(sha256_hex(rom), rom.size()); !saved) {
            exit_error_ = saved.error_text();
        }
    }
}

// ---- Frame loop iteration ----------------------------------------------------

bool PlaySession::held_by_name(std::string_view name) const {
    return keys_.down(settings::key_code_from_name(name));
}

u16 PlaySession::keyboard_word() const {
    u16 word = kNoKeysPressed;
    for (const settings::KeyMapEntry& entry : key_map_) {
        if (keys_.down(entry.code)) word &= static_cast<u16>(~entry.mask);
    }
    return word;
}

void PlaySession::on_idle(screen::EventLoop& loop) {
    // The process is ending on another thread, which waits for the saves:
    // they are finished here, between two frames, and the session goes no
    // further.
    if (exit_ != nullptr && exit_->asked()) {
        exit_->answer();
        park_for_exit();
    }
    // SIGTERM, SIGINT or SIGHUP: the session ends as a closed window ends it.
    if (stop_signal() != 0) {
        loop.exit();
        return;
    }
    if (!window_) return;
    sample_iteration(loop);
    keys_.sampled();
}

void PlaySession::sample_iteration(screen::EventLoop& loop) {
    // In fullscreen the pointer shows only while something takes clicks: the
    // overlay menu or a clickable screen of the game.
    const bool want_cursor =
        !window_->is_fullscreen() || menu_.open || controls_.pointer_wanted(*machine_);
    if (want_cursor != cursor_visible_) {
        window_->set_cursor_visible(want_cursor);
        cursor_visible_ = want_cursor;
    }

    u16 word = keyboard_word();
    settings::NavInputs nav = keyboard_nav(held_by_name(bindings_.key_menu));
    poll_pads(word, nav);
    const u16 held_word = word;
    word = picker_key_step(held_word, nav);

    word = keys_.without_suppressed(word, held_word);

    switch (menu_.call(nav)) {
        case OverlayMenu::Call::Iterate:
            menu_iteration(loop, word, nav);
            return;
        case OverlayMenu::Call::Quit:
            loop.exit();
            return;
        case OverlayMenu::Call::Play:
            break;
    }
    menu_.latches = nav;
    keys_.play(word);

    const bool ff_held = held_by_name(bindings_.key_ff);
    FramePacer::Request request;
    request.ff_wanted = (ff_held || pads_.shortcuts.ff_held) != ff_latched_;
    request.ff_setting = av_.ff_speed;
    request.ff_audio = av_.ff_audio;
    const u64 ran = pacer_.iterate(request, [this] { frame_step(); });
    keys_.played(ran != 0);
    if (exit_error_) {
        loop.exit();
        return;
    }
    if (ran == 0) return;
    picture_.blend();
    const MonoTime present_begin = clock_.now();
    present();
    pacer_.presented(clock_.now() - present_begin);
}

// Before the first present: a CPU rasteriser's presents are timed, unshown,
// at the window's size, so that a session that cannot afford them
// draws on the CPU from its first picture instead of switching a few
// seconds in.
bool PlaySession::keep_presenter_if_affordable(std::unique_ptr<GpuPresenter>& presenter,
                                               const screen::WindowHandle& window) {
    if (!presenter || !presenter->cpu_rasteriser()) return false;
    const screen::PixelSize inner = window->inner_size();
    const screen::PixelSize size{std::max<u32>(inner.width, 1), std::max<u32>(inner.height, 1)};
    const Result<double> ms =
        presenter->unshown_present_ms(stage_width(base_wide_x_), kNativeHeight, size, grid_);
    if (!ms) {
        fmt::print(stderr, "video: GPU presenter failed ({}); CPU scaling active\n",
                   ms.error_text());
        presenter.reset();
        return true;
    }
    if (*ms > kUnshownBudgetMs) {
        report_slow_rasteriser(*ms);
        presenter.reset();
    }
    return true;
}

// ---- Zoom --------------------------------------------------------------------

void PlaySession::zoom_by(int steps) {
    const auto change =
        screen::zoom_by(static_cast<u32>(zoom_.step), steps, static_cast<u32>(zoom_.max_step));
    if (!change) return;
    // The frame step animates on the session's clock, so the animation
    // starts on it too.
    zoom_.start(static_cast<int>(change->step), clock_.now());
    fmt::print(stderr, "zoom: x{:.2f}\n", change->factor);
}

void PlaySession::update_zoom(Clock::time_point now) {
    const float target = screen::zoom_factor(static_cast<u32>(zoom_.step));
    const float layout = zoom_.advance(target, now, kZoomSeconds);
    const float w0 = static_cast<float>(stage_width(base_wide_x_));
    const float view_w = zoom_.factor * w0;
    const float view_h = zoom_.factor * static_cast<float>(kNativeHeight);
    auto margin = [](float value, u64 cap) -> u64 {
        const float half = std::ceil(value * 0.5f);
        if (!(half > 0.0f)) return 0;
        return std::min(static_cast<u64>(half), cap);
    };
    const u64 extra_x = margin(w0 * layout - 240.0f, ppu::kMaxWideX);
    const u64 extra_y = margin(160.0f * layout - 160.0f, ppu::kMaxWideY);
    if (machine_->bus.margins() != ppu::Margins{extra_x, extra_y}) {
        if (core::trace::oam_log()) {
            fmt::print(stderr,
                       "QORV_VIEW frame={} zoom_level={} zoom={:.6f} extra_x={} extra_y={} "
                       "render_width={} render_height={} view_width={:.6f} view_height={:.6f}\n",
                       machine_->bus.frame_count, zoom_.step, zoom_.factor, extra_x, extra_y,
                       240 + 2 * extra_x, 160 + 2 * extra_y, view_w, view_h);
        }
        machine_->bus.set_margins({extra_x, extra_y});
        const std::size_t pixels =
            static_cast<std::size_t>(stage_width(extra_x)) * (kNativeHeight + 2 * extra_y);
        picture_.resize(pixels);
    }
    const float w = static_cast<float>(stage_width(machine_->bus.margins().x));
    const float h = static_cast<float>(kNativeHeight + 2 * machine_->bus.margins().y);
    const float vw = std::min(view_w, w);
    const float vh = std::min(view_h, h);
    view_rect_ = {(w - vw) * 0.5f, (h - vh) * 0.5f, vw, vh};
    // The picture unit stretches the game's text layer by the same camera.
    screen_classes(machine_->bus).set_zoom_view(zoom_.factor, vw, vh);
    screen_classes(machine_->bus).set_dialogue_size(av_.bubble_size, av_.bubble_length);
}

// ---- Frame step --------------------------------------------------------------

void PlaySession::hand_off_audio() {
    core::Bus& bus = machine_->bus;
    if (!audio_device_->is_open() || pacer_.ff_audio_silent()) {
        clear_bus_audio(bus);
        return;
    }
    if (pacer_.ff_audio_normal()) {
        audio_shared_->append_backlog(bus.audio_out().mix);
        clear_bus_audio(bus);
        return;
    }
    audio::FrameAudio frame;
    frame.soundcnt_h = bus.io_regs().soundcnt_h();
    frame.mix = bus.audio_out().mix;
    frame.psg = bus.audio_out().psg;
    frame.hle = bus.audio_out().hle;
    frame.shadow_engaged = shadow_engaged(bus);
    audio_shared_->push_frame(frame, bus.audio_out().fifo[0], bus.audio_out().fifo[1]);
    clear_bus_audio(bus);
    if (const auto line = take_shadow_pause_line(bus)) fmt::print(stderr, "{}", *line);
}

void PlaySession::load_pending_slot() {
    if (!autosave_ || !autosave_->load_pending) return;
    core::Bus& bus = machine_->bus;
    const u64 slot = *autosave_->load_pending;
    autosave_->load_pending.reset();
    if (Status loaded = autosave_->load_slot(*machine_, slot); !loaded) {
        fmt::print(stderr, "QORV_AUTOSAVE load_failed={}\n", loaded.error_text());
        autosave_->save_message = loaded.error_text();
        return;
    }
    controls_.drop_pending(*machine_);
    bus.set_keys(kNoKeysPressed);
    keys_.start_over();
    reset_panels();
    picture_.restart();
    audio_shared_->reset_counters();
    // The loaded machine's driver may sit elsewhere or be in another
    // state: its shadows start over from detection (a fresh monitor,
    // no pauses, no voices), whatever the package pinned.
    (void)sound::arm_engine_hle(*machine_, std::nullopt);
    pacer_.restart_deadline();
    fmt::print(stderr, "QORV_AUTOSAVE restored frame={}\n", bus.frame_count);
}

void PlaySession::feed_frame_input() {
    core::Bus& bus = machine_->bus;
    const u16 k = controls_.filter_keys(*machine_, keys_.word);
    bus.set_keys(k);
    // The mouse layers' last events are taken every frame, recorded or not,
    // so that a flag left set never reaches a later frame's line.
    const std::optional<u32> battle_event = controls_.take_battle_event(*machine_);
    const std::optional<u32> menu_event = controls_.take_menu_event();
    if (recorder_) {
        if (battle_event) recorder_->mouse(bus.frame_count, *battle_event);
        if (menu_event) recorder_->mouse(bus.frame_count, *menu_event);
        recorder_->keys(bus.frame_count, k);
    }
    game::debug_win_follow_up(bus);
}

bool PlaySession::run_emulated_frame() {
    core::Bus& bus = machine_->bus;
    if (native_) {
        const translator::NativeCounts counts =
            translator::run_native(*machine_, native_->table(), kStepGuard);
        frame_stats_.count_steps(counts.native, counts.fallbacks);
        if (counts.missing_entry) {
            exit_error_ = translator::missing_block_text(*counts.missing_entry);
            ended_by_defect_ = true;
            return false;
        }
        return true;
    }
    bus.begin_frame();
    for (u64 steps = 0; steps < kStepGuard && !bus.frame_ready(); ++steps) machine_->step();
    return true;
}

void PlaySession::push_blended_frame() {
    core::Bus& bus = machine_->bus;
    // The frame handed to the blender: the widened frame, or the picture
    // in a black band when the stage has rows the game does not draw.
    const ppu::Frame wide = bus.wide_picture();
    const u64 wide_y = wide.margins.y;
    const std::size_t w = wide.width;
    const std::size_t h = wide.height;
    std::span<const u16> frame = wide.pixels;
    if (wide_y != 0 && !ppu::stage_shown(bus)) {
        letterbox_frame_.assign(w * h, 0);
        std::copy_n(bus.wide_frame.begin(), w * kNativeHeight,
                    letterbox_frame_.begin() + static_cast<std::ptrdiff_t>(wide_y * w));
        // A full-screen BG0 picture goes on into the rows above and below
        // it when the view is zoomed out; anything else gets black bands.
        if (bus.line.bg0_fills_frame != 0) {
            for (std::size_t r = 0; r < h; ++r) {
                if (r >= wide_y && r < wide_y + kNativeHeight) continue;
                const std::span<u16> row = std::span<u16>(letterbox_frame_).subspan(r * w, w);
                game::render_bg0_row(bus, static_cast<s32>(r) - static_cast<s32>(wide_y), row, w);
            }
        }
        frame = letterbox_frame_;
    }
    frame = picker_frame(frame, static_cast<u32>(w), static_cast<u32>(h));
    frame = roster_bar_frame(frame, static_cast<u32>(w));
    frame = save_status_.notice_over(frame, static_cast<u32>(w), static_cast<u32>(h), view_rect_);
    picture_.push(frame);
}

void PlaySession::note_frame_time(Clock::time_point emulation, Clock::time_point end) {
    const double ms =
        end < emulation ? 0.0 : std::chrono::duration<double, std::milli>(end - emulation).count();
    if (frame_stats_.add_frame(ms)) {
        fmt::print(stderr,
                   "DEGRADED: emulation averaging {:.1f} ms/frame (budget 16.7 ms) — below "
                   "native speed\n",
                   frame_stats_.ms_avg);
    }
    if (!stats_ || frame_stats_.frames % kStatsEvery != 0) return;
    const double share = frame_stats_.take_native_share();
    if (window_ && !window_gone_) {
        const double avg = frame_stats_.ms_avg;
        window_->set_title(fmt::format("{} · {:.2f} ms/frame ({:.1f}x headroom) · native {}%",
                                       save_status_.title(kWindowTitle), avg,
                                       16.7 / std::max(avg, 0.01), share));
    }
}

void PlaySession::report_sound_and_presents(std::string_view span) {
    const audio::AudioCounters counters = audio_shared_->take_counters();
    // Only what a player could hear is reported: a pair held now and then
    // while the ring refills is not.
    const bool heard = counters.audible() && !pacer_.ff_active();
    if (heard && counters.dropped + counters.held != 0) {
        fmt::print(stderr,
                   "DEGRADED: audio ring dropped {} / held {} sample pairs in the last {}\n",
                   counters.dropped, counters.held, span);
    }
    if (heard && counters.underruns != 0) {
        fmt::print(stderr, "DEGRADED: audio device underran {} times in the last {}\n",
                   counters.underruns, span);
    }
    if (counters.clipped != 0 && stats_) {
        fmt::print(stderr, "audio: soft clip engaged on {} sample pairs in the last {}\n",
                   counters.clipped, span);
    }
    // Frames never handed to the presenter, and pictures a later one
    // replaced before the presenter thread could show them.
    const u64 skipped = pacer_.take_presents_skipped() + presents_.take_replaced();
    if (!stats_) return;
    fmt::print(stderr, "video: {} presents skipped in the last {}\n", skipped, span);
    // How far the sound heard lags behind the game.
    const audio::AudioShared::Fill fill = audio_shared_->fill();
    const auto ms = [](std::size_t pairs) {
        return static_cast<double>(pairs) * 1000.0 / static_cast<double>(kMixPairsPerSecond);
    };
    fmt::print(stderr, "audio: rings hold {:.0f} ms (mix) / {:.0f} ms (tones)\n",
               ms(fill.mix_pairs), ms(fill.psg_pairs));
}

void PlaySession::frame_step() {
    // A packaging defect ended the run: nothing more is emulated.
    if (exit_error_) return;
    core::Bus& bus = machine_->bus;
    const Clock::time_point begin = clock_.now();
    const Instant timing_begin = timing_.enabled ? Instant(Clock::now()) : std::nullopt;

    load_pending_slot();
    if (autosave_) autosave_->poll_save_entry(*machine_);
    update_zoom(begin);
    if (autosave_) autosave_->tick(*machine_);
    feed_frame_input();

    const Clock::time_point emulation = clock_.now();
    if (!run_emulated_frame()) return;
    if (autosave_) autosave_->poll_save_entry(*machine_);

    const Instant timing_emulated = timing_.enabled ? Instant(Clock::now()) : std::nullopt;
    update_panels();
    const auto nodes = std::count_if(panels_.scene.nodes.begin(), panels_.scene.nodes.end(),
                                     [](const auto& node) { return node.has_value(); });
    timing_.frame_sample(timing_begin, timing_emulated, bus.frame_count, static_cast<u64>(nodes));
    push_blended_frame();

    const Clock::time_point end = clock_.now();
    note_frame_time(emulation, end);
    if (frame_stats_.frames % kAudioReportEvery == 0) report_sound_and_presents("5 s");

    if (autosave_) autosave_->autosave_step(*machine_, autosave_allowed(bus));
    if (cart_save_) {
        if (const auto backup = bus.backup_bytes()) cart_save_->frame(*backup, end);
    }
    follow_save_failures();
    hand_off_audio();
}

// ---- Present -----------------------------------------------------------------

void PlaySession::present() {
    if (present_picker()) return;
    present_frame();
}

void PlaySession::present_frame() {
    if (!window_) return;
    const screen::PixelSize size = presents_.window_size();
    const screen::PixelSize window{std::max<u32>(size.width, 1), std::max<u32>(size.height, 1)};
    const ppu::Margins margins = machine_->bus.margins();
    present_picture(picture_.pixels, stage_width(margins.x), static_cast<u32>(margins.height()),
                    view_rect_, window);
}

void PlaySession::present_canvas() {
    present_picture(canvas_.pixels, canvas_.size.width, canvas_.size.height, canvas_.whole(),
                    canvas_.size, true);
}

void PlaySession::present_picture(std::span<const u32> picture, u32 width, u32 height,
                                  screen::UiRect view, screen::PixelSize window, bool canvas) {
    PresentJob& job = presents_.job();
    job.picture.assign(picture.begin(), picture.end());
    job.frame.width = width;
    job.frame.height = height;
    job.frame.view = view;
    job.frame.window = window;
    job.frame.grid = grid_;
    job.frame.canvas = canvas;
    job.vsync = av_.video_vsync;
    // The overlay panels and HUD planes go over the stage picture only; a
    // canvas covers the window on its own.
    screen::PresentRequest request;
    request.window_w = window.width;
    request.window_h = window.height;
    request.view = {view.x, view.y, view.w, view.h};
    request.canvas = canvas;
    if (!canvas) fill_layer_sources(request, window);
    job.keep_layers(screen::present_layers(request));
    presents_.post();
}

}  // namespace zolvak::session
