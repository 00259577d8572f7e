#pragma once
// Finishing a session's saves when the process ends from under its event
// loop.
//
// A library may end the process with exit() on any thread: Xlib does when
// the display server goes away, on the presenter thread as readily as on
// the loop's. The session's saves must still be written then, but only by
// the loop's thread between two frames: anywhere else the machine may be
// half way through a frame, and its backup memory with it.
//
// Contract:
// - `watch` is called on the loop's thread, which it names as the one that
//   finishes the saves, and `unwatch` on the same thread before the saves'
//   owner goes away. One session is watched at a time.
// - `finish_at_exit` runs at exit on any thread. On the loop's thread it
//   finishes the saves at once (that thread is never inside a frame when it
//   exits). Elsewhere it asks the loop's thread and waits: for `take_bound`
//   until the loop takes the request, then for `write_bound` until the
//   writes are done. A loop that does not take the request in time is
//   stuck; the saves are then left as they are on disk, since a save taken
//   while the loop may be inside a frame could be torn.
// - The loop's thread asks `asked` between iterations and, when it holds,
//   calls `answer` and never goes on with the session (the process is
//   ending). `answer` may also be called on the loop's thread before any
//   request, when it learns by other means that another thread is ending
//   the process; the request then finds the saves finished.
// - `finish` runs at most once, on the loop's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/types.hpp"

namespace zolvak::session {

class ExitHandshake {
public:
    using Finish = std::function<void()>;

    enum class Outcome : u8 {
        NoSession,   // nothing watched
        Finished,    // on the loop's thread, at once
        Answered,    // by the loop's thread, asked from another
        Unanswered,  // the loop did not take the request in time
        Unfinished,  // the loop took it but did not finish the writes in time
    };

    void watch(Finish finish);
    void unwatch();
    bool on_loop_thread() const;

    bool asked() const { return asked_.load(std::memory_order_acquire); }
    void answer();

    Outcome finish_at_exit(std::chrono::milliseconds take_bound,
                           std::chrono::milliseconds write_bound);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Finish finish_;
    std::thread::id loop_;
    bool watching_ = false;
    bool taken_ = false;
    bool done_ = false;
    std::atomic<bool> asked_{false};
};

// Stops the calling thread for good, for a process that is ending on
// another thread.
[[noreturn]] void park_for_exit();

}  // namespace zolvak::session
