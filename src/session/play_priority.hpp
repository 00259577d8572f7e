#pragma once
// The play session's claim on the processors. A player's game competes with
// whatever else runs (a build, a browser); at the same priority as a dozen
// busy threads it gets a dozenth of a processor and loses pictures and
// sound. The session asks for a higher priority where the system lets an
// ordinary process have one: with the right to set any priority, or up to
// the soft RLIMIT_NICE limit (which a desktop may grant an audio or games
// group). A default install grants neither; the session then still asks
// for short scheduling slices, which any process may: its threads get no
// more time than before, but get it soon after they wake, ahead of busy
// threads' turns.
//
// Linux keeps a priority per thread; a thread started afterwards inherits
// its creator's. So the play session asks once on its main thread before
// the audio, picture and presenter threads start.

#include "common/types.hpp"

namespace zolvak::session {

// The priority the session asks for: the nice value a sound server takes
// for its own threads, above every ordinary program at 0.
inline constexpr int kPlayNice = -10;

// Asks for nice `want` for the calling thread: exactly when the system
// allows it, else the lowest value the RLIMIT_NICE limit allows, never a
// value above the one in force. Returns the nice value now in force.
int raise_thread_priority(int want);

// The slice the session asks the scheduler for: the shortest it grants,
// far shorter than a busy program's few milliseconds. A thread that uses
// more in one go is given the next slice as soon as it is due.
inline constexpr u64 kPlaySliceNs = 100'000;

// Asks for scheduling slices of `nanos` for the calling thread (and the
// threads it starts afterwards, which inherit them). A thread with a short
// slice is run soon after it wakes instead of after every busy thread's
// turn; it gets no more time than before. Any process may ask; a kernel
// without the request leaves the thread as it was. Returns whether the
// request was taken.
bool shorten_thread_slices(u64 nanos);

}  // namespace zolvak::session
