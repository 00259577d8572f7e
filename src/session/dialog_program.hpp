#pragma once
// Runs the desktop's dialog programs (the file choosers and the message box
// of zenity): the one place where the session starts a program and waits for
// the player to answer it.
//
// A dialog belongs to the session that opened it: the program ends when the
// session's process does, and a stop signal that arrives while the player
// has not answered yet (a SIGTERM from a launcher, a closed terminal) closes
// it as its own close button would, so the session can leave through its
// normal exit with its saves written. What the program writes on its
// standard error (toolkit warnings) is not the session's to print.
//
// Main thread only; blocks until the program ends.
#include <optional>
#include <string>
#include <vector>

namespace zolvak::session {

struct DialogRun {
    int status = -1;       // exit status; -1 when the program did not exit by itself
    std::string out;       // what it wrote on standard output
    bool stopped = false;  // a stop signal closed it before the player answered
};

// Runs `argv` (no shell; argv[0] is looked up on PATH). Nothing when the
// program could not be started at all (not installed, not executable).
std::optional<DialogRun> run_dialog_program(const std::vector<std::string>& argv);

// The one line a chooser printed, without its line end; nothing when the
// player cancelled (any status but 0), a stop signal closed the dialog, or
// nothing was printed.
std::optional<std::string> chosen_line(const DialogRun& run);

}  // namespace zolvak::session
