#pragma once
// The signals that end a play session the way closing its window does:
// SIGTERM and SIGINT (a launcher, Ctrl+C) and SIGHUP (the terminal that
// started the game closed, the user logged out). Each only notes its
// arrival; the session sees the note between frames and leaves through its
// normal exit, so the cartridge save and the queued slot writes are
// finished before the process ends.
//
// Contract: `catch_stop_signals` is called on the main thread at the start
// of a play command, before anything that takes time (reading the image,
// a first-launch build), so that a signal at any moment of the session is
// noted rather than ending the process with its saves unwritten. The
// window layer leaves signals it finds caught alone. `stop_signal` may be
// asked from any thread.
namespace zolvak::session {

void catch_stop_signals();

// A launcher that reads the session's status lines (or its log) and goes
// away must not end the game with its saves unwritten: SIGPIPE is caught
// and passed over, and standard output and standard error become streams
// whose failed writes drop the line instead of failing (the formatting
// library throws on a failed write). Called on the main thread right after
// `catch_stop_signals`, before any other thread writes to either stream.
void keep_output_from_ending_the_session();

// The signal that asked the session to end, 0 while none has.
int stop_signal();

}  // namespace zolvak::session
