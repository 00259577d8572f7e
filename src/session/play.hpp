#pragma once
// `play_main`: the play command from its options to the end of the window
// session. It checks the image, the BIOS and the save, picks translated code
// or the interpreter, boots the machine with the cartridge save loaded,
// reads the settings, sets up widening, sound, input and colour, builds the
// PlaySession and runs the window layer's event loop until the window
// closes; then it hands the last save to the writer and waits for it.
//
// Main thread only. Start-up lines go to standard error, launcher status
// lines to standard output.
#include <filesystem>
#include <span>
#include <string>

#include "common/result.hpp"
#include "session/play_session.hpp"
#include "session/save_location.hpp"

namespace zolvak::session {

// What a test may put in place of the platform's parts.
struct PlayEnvironment {
    SaveDialog* dialog = nullptr;  // none: the desktop dialog
    // None: the OpenGL ES presenter, asking the look at the processors that
    // the session begins at its start.
    GpuPresenterFactory gpu_factory;
};

// The folder of the save slots: "Saves" in the working folder when it is
// the source tree, else beside the executable, else in the working folder.
std::filesystem::path saves_dir();

Status play_main(std::span<const std::string> args, const PlayEnvironment& environment = {});

}  // namespace zolvak::session
