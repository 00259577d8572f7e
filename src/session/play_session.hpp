#pragma once
// PlaySession: the whole state of one windowed session and the application
// handler of the window layer's event loop.
//
// Start-up (play.hpp) builds it completely; the loop then calls on_resume
// (window, cursor, presenter), on_window_event (keys, pointer, focus,
// close), on_idle (one frame-loop iteration: input, frame steps with
// pacing, presentation) and on_exit. Everything runs on the main thread
// but the presents, which the presenter thread makes of the pictures it is
// handed (present_worker.hpp); the audio output callback shares only the
// AudioShared record, and the save writer thread only the jobs it is
// handed.
#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/shared.hpp"
#include "common/result.hpp"
#include "common/types.hpp"
#include "game/qorv_battle_hud.hpp"
#include "game/qorv_dialogue.hpp"
#include "game/scene.hpp"
#include "menu/menu.hpp"
#include "screen/blend.hpp"
#include "screen/gamepad_layer.hpp"
#include "screen/lut.hpp"
#include "screen/present_path.hpp"
#include "screen/screen_grid.hpp"
#include "screen/software_presenter.hpp"
#include "screen/ui_motion.hpp"
#include "screen/window.hpp"
#include "session/autosave.hpp"
#include "session/cart_save.hpp"
#include "session/exit_handshake.hpp"
#include "session/game_controls.hpp"
#include "session/input_recorder.hpp"
#include "session/pacing.hpp"
#include "session/play_parts.hpp"
#include "session/present_worker.hpp"
#include "session/presenter.hpp"
#include "session/save_location.hpp"
#include "session/switch_rom.hpp"
#include "session/timing_probe.hpp"
#include "session/ui_refs.hpp"
#include "settings/av_settings.hpp"
#include "settings/input_bindings.hpp"
#include "settings/key_names.hpp"
#include "translator/native_library.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

// What an overlay panel of `role` asks of its motion this frame, given the
// grade of the game window found for it (none: no window matched or none
// was searched). An action info box shows only while the game's "A" action
// marker stands at the screen's left edge; the world map's menu follows its
// slide; every other panel follows its window's grade (0 hide, 1 show,
// anything else close), and shows while no window is known.
screen::PanelRequest panel_request(const core::Bus& bus, game::UiRole role,
                                   std::optional<u8> grade);

// How the second interface layer grows and stretches, from the screen
// record: a box the game draws at its own size (a battle window) grows
// toward the stage's inside and keeps its size, as does a window-0 panel;
// a box on the right half grows leftward; every other box is stretched by
// the player's text-box length.
struct SecondLayerShape {
    bool narrow = false;  // grows leftward
    float stretch = 1.0f;
};
SecondLayerShape second_layer_shape(const ppu::LineState& ls, const ScreenClasses& st);

// How the third interface layer (the status box the third pass holds) is
// laid out: a box in a bottom corner grows leftward, one in a top corner
// rightward; the box's plain picture (without its text) is the second
// pass's side plane.
struct ThirdLayerShape {
    bool narrow = false;  // grows leftward
    const ppu::Plane* reference = nullptr;
};
ThirdLayerShape third_layer_shape(const ppu::LineState& ls, const ScreenClasses& st);

// The edge a scene window lifted into the first pass hangs on: the bottom
// edge when the window stands in the lower half, the right side when the
// game's own window sprites put its panel on the right.
game::Anchor dialogue_anchor(const ScreenClasses& st);

// Whether this frame's shadow output reaches the speakers: a sound-driver
// shadow (MP2K, GAX or the in-house driver) is active, engaged and proven.
bool shadow_engaged(const core::Bus& bus);

// The line that reports a pause of the first present shadow's monitor, taken
// out of the monitor (the first three pauses, then the fourth as the last
// one logged); none when no pause is pending or it goes unlogged.
std::optional<std::string> take_shadow_pause_line(core::Bus& bus);

// Writes "STATUS {}" on standard output and flushes it, in one piece.
void launcher_status(std::string_view text);

// The overlay panels: interface layers 0-3, one per overlay panel slot
// (empty or 480 x 160 texels), their layout caches, the frame's recognised
// scene, the battle HUD planes, and the two motion sets that fade the panels
// and the HUD planes in and out (play_session_panels.cpp).
struct PanelSet {
    std::array<ppu::Plane, 4> layers;
    std::array<game::qorv_dialogue::LayoutCache, 4> layouts;
    game::Scene scene;
    game::qorv_battle_hud::HudPlacement hud_placement;
    screen::UiMotion motion;
    screen::UiMotion hud_motion;

    // Empty layers, no scene, and both fades starting over at `now`.
    void reset(std::chrono::steady_clock::time_point now);
    // Empties layer `n` and forgets its layout.
    void drop(std::size_t n);
};

class PlaySession final : public screen::AppHandler {
public:
    using Clock = std::chrono::steady_clock;

    // Everything start-up chose; the session takes it over.
    struct Parts {
        std::unique_ptr<core::Machine> machine;
        std::optional<translator::NativeLibrary> native;
        std::filesystem::path save_path;
        // The file the cartridge save is written to: the file a player's own
        // link names (empty: `save_path` itself).
        std::filesystem::path save_target;
        bool save_write_back = true;
        std::unique_ptr<AutosaveManager> autosave;
        // Held until the session's saves are finished.
        std::optional<FileLock> save_lock;
        std::optional<InputRecorder> recorder;
        std::shared_ptr<audio::AudioShared> audio_shared;
        std::unique_ptr<AudioDevice> audio_device;
        settings::AvSettings av;
        settings::InputBindings bindings;
        settings::KeyMap key_map{};
        // The gamepad layer (none: no gamepad input); with `directinput`
        // its pads are polled but never read for input.
        std::optional<screen::GamepadLayer> gamepads;
        bool directinput = false;
        // Switch ROM: the dialogs, the program started on the new image and
        // the releases an image must be one of (null: the shipped table).
        RomDialogs rom_dialogs = desktop_rom_dialogs();
        std::function<Result<std::filesystem::path>()> executable = running_executable;
        const core::IdentityTable* identity = nullptr;
        std::optional<screen::ColorLut> lut;  // required
        screen::BlendMode blend_mode = screen::BlendMode::Smart;
        float blend_keep = 0.42f;
        u64 base_wide_x = 0;
        int zoom_max_step = 0;
        bool menu_enabled = true;
        bool stats = false;
        bool status_lines = false;
        bool record_labels = false;
        screen::GridSettings grid;
        GpuPresenterFactory gpu_factory = gl_gpu_presenter();
        // The game's hooks; null: the game's own for a recognised release,
        // else the default hooks.
        GameControls* controls = nullptr;
        // Through it an exit on another thread asks this session's thread to
        // finish the saves (null: no exit asks).
        ExitHandshake* exit = nullptr;
        // A scripted clock (null: the system's). It moves only when the
        // session sleeps, so the session then shows its pictures on the
        // main thread as it hands them over.
        PacingClock* clock = nullptr;
    };

    explicit PlaySession(Parts parts);
    ~PlaySession() override;

    void on_resume(screen::EventLoop& loop) override;
    void on_window_event(screen::EventLoop& loop, const screen::WindowEvent& event) override;
    void on_idle(screen::EventLoop& loop) override;
    void on_exit(screen::EventLoop& loop) override;

    // One emulated frame with everything that belongs to it.
    void frame_step();
    // Hands the blended picture to the presenter thread, which shows it
    // through the GPU or the software presenter.
    void present();
    // Waits until the presenter thread has shown every picture handed to
    // it (tests read what their presenter was given only then).
    void wait_for_presents() { presents_.wait_idle(); }
    // Changes the zoom level by `steps`, held to 0..zoom_max_step.
    void zoom_by(int steps);
    // One pointer move (press false) or left press at window pixel (x, y),
    // offered to the game's pointer targets in their order of precedence;
    // true when one took it (play_pointer.cpp).
    bool on_pointer(bool press, double x, double y);

    // Hands the backup memory to the writer one last time, lets the writer
    // finish every queued job and lets go of the saves' locks (a session
    // started by Switch ROM takes them next). Runs once; later calls do
    // nothing.
    void finish_saves();
    // `finish_saves` for a process that is ending from elsewhere (a lost
    // display): the window is not touched, since its display may be gone.
    // On the session's thread, between two frames.
    void finish_saves_at_exit();
    // Takes the writer's answers for the cartridge save and keeps the
    // window's title showing a failed cartridge or "QuickSave" write until
    // one succeeds; a new failure is printed once.
    void follow_save_failures();

    const std::optional<std::string>& exit_error() const { return exit_error_; }
    // After `finish_saves`: what the session could not write at its end
    // (the cartridge save, "QuickSave"), as the session's failure; none
    // when every last write succeeded.
    std::optional<std::string> unsaved() const;
    // Whether the exit error is a packaging defect (a full translation that
    // lacks a block), which ends play with its own exit status.
    bool ended_by_defect() const { return ended_by_defect_; }
    const screen::WindowHandle& window() const { return window_; }
    const game::Scene& scene() const { return panels_.scene; }
    const screen::UiMotion& panel_motion() const { return panels_.motion; }
    core::Machine& machine() { return *machine_; }
    AutosaveManager* autosave() { return autosave_.get(); }
    u16 keys() const { return keys_.word; }
    int zoom_step() const { return zoom_.step; }
    bool menu_open() const { return menu_.open; }
    const menu::Menu& menu() const { return menu_.menu; }

private:
    void key_event(screen::EventLoop& loop, const screen::KeyInput& key);
    void focus_lost();
    bool name_entry_took(u8 code, const std::string& text);
    u16 keyboard_word() const;
    bool held_by_name(std::string_view name) const;
    // A CPU rasteriser's presenter is tried with a few presents nobody sees
    // and dropped when they are too slow. True when the trial ran: it built
    // the shaders the first picture uses.
    bool keep_presenter_if_affordable(std::unique_ptr<GpuPresenter>& presenter,
                                      const screen::WindowHandle& window);
    void sample_iteration(screen::EventLoop& loop);
    void update_zoom(Clock::time_point now);
    void hand_off_audio();
    // The steps of frame_step, in their order.
    void load_pending_slot();
    void feed_frame_input();
    // False when the run ended the session (a packaging defect).
    bool run_emulated_frame();
    void push_blended_frame();
    void note_frame_time(Clock::time_point emulation, Clock::time_point end);
    // The sound path's trouble and the presents skipped since the last
    // report, which covered `span` ago ("5 s").
    void report_sound_and_presents(std::string_view span);
    void present_frame();
    // Shows a picture through the GPU presenter, or on the CPU once that
    // has failed; a canvas is a window-size picture (menu, slot picker).
    void present_picture(std::span<const u32> picture, u32 width, u32 height, screen::UiRect view,
                         screen::PixelSize window, bool canvas = false);
    // Shows the window canvas in place of the stage picture.
    void present_canvas();
    void toggle_fullscreen();
    // The frame's interface layers, scene and panel motion, after the
    // emulated frame (play_session_panels.cpp).
    void update_panels();
    void lay_out_layers();
    // In mouse-and-keyboard mode: the list scrollbar drawn into the layer of
    // the panel that shows the game's list.
    void draw_list_scrollbar();
    void move_panels(std::optional<u16> scene_key, double now);
    void reset_panels();
    // A left press on the game: offered to the pointer targets; one that
    // none took on the bare game picture presses A.
    void left_press(double x, double y);
    // Samples a press into the visual trace as the start of a burst.
    void trace_press(double x, double y);
    // The dispatch's view of the session and the game (play_pointer.cpp).
    screen::PointerContext pointer_context();
    // The frame with the roster list's scrollbar painted in, when the game
    // shows a roster longer than its list in mouse-and-keyboard mode.
    std::span<const u16> roster_bar_frame(std::span<const u16> frame, u32 width);
    // The layer sources of a present of the stage picture.
    void fill_layer_sources(screen::PresentRequest& request, screen::PixelSize window);
    // Save slots on the game's file screens (play_slots.cpp).
    bool file_screen_shown() const;
    u16 picker_key_step(u16 word, const settings::NavInputs& nav);
    bool picker_pointer_event(bool press);
    std::span<const u16> picker_frame(std::span<const u16> frame, u32 width, u32 height);
    bool present_picker();

    // Machine, code and saves.
    std::unique_ptr<core::Machine> machine_;
    std::optional<translator::NativeLibrary> native_;
    std::filesystem::path save_path_;
    std::filesystem::path save_target_;
    // Declared before the writer so that the locks outlive it.
    std::optional<FileLock> save_lock_;
    std::unique_ptr<AutosaveManager> autosave_;
    std::optional<CartSaveWriteBack> cart_save_;
    SaveStatus save_status_;
    // The process is ending: the window is not touched any more.
    bool window_gone_ = false;
    ExitHandshake* exit_;
    std::optional<InputRecorder> recorder_;
    std::optional<std::string> exit_error_;
    bool ended_by_defect_ = false;

    // Sound and pacing.
    std::shared_ptr<audio::AudioShared> audio_shared_;
    std::unique_ptr<AudioDevice> audio_device_;
    PacingClock& clock_;
    FramePacer pacer_;

    // Input.
    settings::InputBindings bindings_;
    settings::KeyMap key_map_;
    std::unique_ptr<GameControls> own_controls_;  // the game's own, when the session made them
    GameControls& controls_;
    KeyState keys_;
    bool ff_latched_ = false;
    std::optional<std::pair<double, double>> pointer_pos_;
    screen::ScrollDrag pointer_drag_;
    bool cursor_visible_ = true;

    // View and zoom.
    u64 base_wide_x_;
    ZoomAnimation zoom_;
    screen::UiRect view_rect_;

    // Colour and presentation.
    settings::AvSettings av_;
    StagePicture picture_;
    std::vector<u16> letterbox_frame_;
    screen::WindowHandle window_;
    screen::GridSettings grid_;
    GpuPresenterFactory gpu_factory_;
    // Shows the pictures on a thread of its own (inline on a scripted
    // clock). Declared after the window: it is stopped, and its presenters
    // released, first.
    PresentWorker presents_;
    PickerState picker_;
    // The overlay menu's or the slot picker's.
    WindowCanvas canvas_;

    PanelSet panels_;
    std::vector<u16> roster_frame_;  // the frame with the roster's scrollbar

    // The overlay menu (play_menu.cpp). While it is open no frame runs.
    settings::NavInputs keyboard_nav(bool menu_input) const;
    void menu_iteration(screen::EventLoop& loop, u16 word, const settings::NavInputs& nav);
    // What one menu event leaves the menu to do.
    enum class MenuOutcome : u8 { Stay, Resume, Quit, Relaunched };
    MenuOutcome take_menu_event(const menu::MenuEvent& event);
    void restore_default_pad_layout();
    // Opens the overlay menu at its root, or (F8 in debug mode) at the
    // developer tools page.
    void open_menu(bool developer_tools = false);
    void close_menu(u16 word, const settings::NavInputs& nav);
    bool capture_pad(const settings::NavInputs& nav);
    // How a key pressed while a binding capture waits leaves the capture.
    enum class CaptureEnd : u8 { Waiting, Completed, Cancelled };
    CaptureEnd capture_key(u8 code);
    void setting_changed(menu::SettingGroup group);
    void input_mode(u8 tab);
    void save_bindings();
    void present_menu();
    void menu_panels(screen::PixelSize size);
    bool switch_rom();
    RomDialogs rom_dialogs_;
    std::function<Result<std::filesystem::path>()> executable_;
    const core::IdentityTable* identity_;
    OverlayMenu menu_;
    bool menu_pointer_event(const screen::WindowEvent& event);
    screen::PixelSize menu_window_size() const;
    void take_menu_pointer(bool capture_waits, std::vector<menu::MenuEvent>& events);
    void menu_hover(double x, double y, screen::PixelSize size);

    // Gamepads (play_pads.cpp): polled every iteration, read into the key
    // word and the navigation inputs.
    void poll_pads(u16& word, settings::NavInputs& nav);
    // Steps of poll_pads: note each pad's new presses (and a binding
    // capture); the zoom and fast-forward keys.
    void read_pad_presses(const std::vector<screen::PadInfo>& pads, bool capture_wanted,
                          settings::PadClock::time_point now);
    void pad_shortcuts(const settings::PadFrameInput& input);
    PadSet pads_;

    // Diagnostics.
    bool stats_;
    bool status_lines_;
    bool record_labels_;
    FrameStats frame_stats_;
    UiTiming timing_ = UiTiming::create();
    UiRefsCapture ui_refs_ = ui_refs_open();
};

}  // namespace zolvak::session
