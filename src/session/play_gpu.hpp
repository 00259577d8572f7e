#pragma once
// The session's GPU presenter: the screen layer's OpenGL ES presenter behind
// the session's presenter seam, and the grid settings it is driven with.
// Main thread only (the GL context is current there).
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

// Whether the machine runs far more threads than the processors this
// process may use, from the "running/total" field of /proc/loadavg's text
// (the reader itself counted among the running): then a CPU rasteriser's
// presents, and the shaders it would build first, wait behind the others
// and cost the first seconds their picture and sound. False for text that
// does not read as that field.
bool processors_crowded(std::string_view loadavg, u32 processors);
// The same for this machine now, against the processors this process may
// use. The real factory then refuses a CPU rasteriser.
bool processors_crowded();

// The real factory: an OpenGL ES presenter on the session's window, which
// must have been made for OpenGL. The presenter keeps its own handle of the
// window so that the context never outlives it.
GpuPresenterFactory gl_gpu_presenter();

}  // namespace zolvak::session
