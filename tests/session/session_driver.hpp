#pragma once
// Runs a play session inside a real window layer loop for a fixed number of
// idle iterations, with a script called before each one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "session/play_session.hpp"
#include "settings/input_bindings.hpp"

namespace zolvak::session::testing {

// No sound device on the test machine's side: the session paces by clock.
class SilentDevice final : public AudioDevice {
public:
    bool is_open() const override { return false; }
    bool open() override { return false; }
    void close() override {}
};

// The parts every in-process session test shares: no sound device, the
// default bindings, raw colours without blending, a windowed start and a
// save-slot manager over `dir`.
inline PlaySession::Parts session_parts(std::unique_ptr<core::Machine> machine,
                                        const std::filesystem::path& save_path,
                                        std::string_view image_key, GpuPresenterFactory gpu) {
    PlaySession::Parts p;
    p.machine = std::move(machine);
    p.save_path = save_path;
    p.autosave = AutosaveManager::create(save_path, image_key, save_path.parent_path() / "Saves");
    p.audio_shared = audio::AudioShared::create();
    p.audio_device = std::make_unique<SilentDevice>();
    p.av.video_fullscreen = false;
    p.bindings = settings::default_bindings();
    p.key_map = settings::bound_key_masks(p.bindings, p.bindings.key);
    screen::LutSpec spec;
    spec.profile = screen::LcdProfile::Raw;
    p.lut = screen::ColorLut::build(spec, 1.0);
    p.blend_mode = screen::BlendMode::Off;
    p.gpu_factory = std::move(gpu);
    return p;
}

// The bindings the input.cfg on disk holds are the defaults with `change`
// made to them.
inline void expect_saved_bindings(const std::function<void(settings::InputBindings&)>& change) {
    settings::InputBindings want = settings::default_bindings();
    change(want);
    const settings::InputBindings saved = settings::load_input_bindings();
    EXPECT_EQ(saved.key, want.key);
    EXPECT_EQ(saved.key_ff, want.key_ff);
    EXPECT_EQ(saved.key_ff_toggle, want.key_ff_toggle);
    EXPECT_EQ(saved.key_zoom_in, want.key_zoom_in);
    EXPECT_EQ(saved.key_menu, want.key_menu);
    EXPECT_EQ(saved.pad, want.pad);
}

using SessionScript = std::function<void(screen::EventLoop&, PlaySession&, int)>;

class Driver final : public screen::AppHandler {
public:
    // With `settle`, each iteration first waits until the presenter thread
    // has shown what it was handed, so that the script reads what the
    // presenter was given without racing it.
    Driver(PlaySession& session, int iterations, SessionScript script = {}, bool settle = true)
        : session_(session), left_(iterations), script_(std::move(script)), settle_(settle) {}
    void on_resume(screen::EventLoop& loop) override {
        session_.on_resume(loop);
        session_.on_resume(loop);  // a second resume must change nothing
    }
    void on_window_event(screen::EventLoop& loop, const screen::WindowEvent& event) override {
        session_.on_window_event(loop, event);
    }
    void on_idle(screen::EventLoop& loop) override {
        if (settle_) session_.wait_for_presents();
        if (script_) script_(loop, session_, iteration_++);
        session_.on_idle(loop);
        if (--left_ <= 0) loop.exit();
    }
    void on_exit(screen::EventLoop& loop) override { session_.on_exit(loop); }

private:
    PlaySession& session_;
    int left_;
    int iteration_ = 0;
    SessionScript script_;
    bool settle_;
};

// Runs `session` for `iterations` idle iterations of a real window layer
// loop with `script`, and returns what it printed on standard error.
inline std::string run_session(PlaySession& session, int iterations, SessionScript script,
                               bool settle = true) {
    auto loop = screen::EventLoop::create();
    EXPECT_TRUE(loop.ok()) << loop.error_text();
    Driver driver(session, iterations, std::move(script), settle);
    ::testing::internal::CaptureStderr();
    (*loop)->run(driver);
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace zolvak::session::testing
