#pragma once
// The session's GPU presenter: the screen layer's OpenGL ES presenter behind
// the session's presenter seam, and the grid settings it is driven with.
// The presenter is made on the main thread and then used, and released, on
// the presenter thread (present_worker.hpp).
#include <sched.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "screen/lut.hpp"
#include "screen/screen_grid.hpp"
#include "session/play_session.hpp"
#include "settings/av_settings.hpp"

namespace zolvak::session {

// The grid a session presents with: `video.grid` held to 0..1 ("auto" or an
// unreadable value: the full grid on the unlit, frontlit and backlit
// screens, none on raw and classic) and the scaling filter of
// `video.scaling` (nearest when unreadable).
screen::GridSettings grid_settings(const settings::AvSettings& av, screen::LcdProfile profile);

// A thread as its /proc/<pid>/task/<tid>/stat line shows it: whether it
// is running or waiting to run, and the processor it ran on last.
struct ThreadPlace {
    bool runnable = false;
    u32 processor = 0;
};
// None for text that does not read as such a line.
std::optional<ThreadPlace> thread_place(std::string_view stat);

// Whether other threads running or waiting to run on the processors this
// process may use are far more than those processors: then a CPU
// rasteriser's presents, and the shaders it would build first, wait behind
// them and cost the first seconds their picture and sound.
bool processors_crowded(u32 runnable_others, u32 processors);
// The runnable threads of every process but `self` under `proc` (a /proc
// tree) last seen on one of `processors`: work on processors a process may
// not use does not slow it.
u32 runnable_threads_on(const std::filesystem::path& proc, const cpu_set_t& processors, pid_t self);
// The threads running or waiting to run on the whole machine, from the text
// of /proc/loadavg ("0.52 0.41 0.30 3/512 12345" gives 3); none for text
// that does not read as such.
std::optional<u32> runnable_on_machine(std::string_view loadavg);
// Whether `processors` are crowded by the runnable threads of processes
// other than `self` under `proc` (a /proc tree). The walk over every
// thread is made only when the tree's load average counts enough runnable
// threads on the whole machine to crowd them.
bool processors_crowded(const std::filesystem::path& proc, const cpu_set_t& processors, pid_t self);
// Whether this process's processors are crowded now. The real factory then
// refuses a CPU rasteriser.
bool processors_crowded();

// The real factory, `gl_gpu_presenter`, and the look it asks are declared
// with the presenter seam (presenter.hpp).

}  // namespace zolvak::session
