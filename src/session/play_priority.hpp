#pragma once
// The play session's claim on the processors. A player's game competes with
// whatever else runs (a build, a browser); at the same priority as a dozen
// busy threads it gets a dozenth of a processor and loses pictures and
// sound. The session asks for a higher priority where the system lets an
// ordinary process have one: with the right to set any priority, or up to
// the soft RLIMIT_NICE limit (which a desktop may grant an audio or games
// group). A default install grants neither, and the session then runs as
// before.
//
// Linux keeps a priority per thread; a thread started afterwards inherits
// its creator's. So the play session asks once on its main thread before
// the audio, picture and presenter threads start.

namespace zolvak::session {

// The priority the session asks for: the nice value a sound server takes
// for its own threads, above every ordinary program at 0.
inline constexpr int kPlayNice = -10;

// Asks for nice `want` for the calling thread: exactly when the system
// allows it, else the lowest value the RLIMIT_NICE limit allows, never a
// value above the one in force. Returns the nice value now in force.
int raise_thread_priority(int want);

}  // namespace zolvak::session
