#pragma once
// The session's GPU presenter: the screen layer's OpenGL ES presenter behind
// the session's presenter seam, and the grid settings it is driven with.
// Main thread only (the GL context is current there).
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

// The real factory: an OpenGL ES presenter on the session's window, which
// must have been made for OpenGL. The presenter keeps its own handle of the
// window so that the context never outlives it.
GpuPresenterFactory gl_gpu_presenter();

}  // namespace zolvak::session
