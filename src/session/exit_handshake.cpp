/*
 * Coordinates which thread writes the session's saves when the process exits. `watch` records the
 * loop's thread and the finish callback. `finish_at_exit` either runs that callback directly on
 * the loop's thread, or raises `asked_` and waits on `changed_` for the loop to take and finish
 * it. `answer` runs the callback at most once, guarded by `taken_`. All state except `asked_` is
 * guarded by `mutex_`; `asked_` is atomic so the loop can poll it every iteration without locking.
 */
#include "session/exit_handshake.hpp"

#include <unistd.h>

namespace zolvak::session {

void ExitHandshake::watch(Finish finish) {
    const std::lock_guard lock(mutex_);
    finish_ = std::move(finish);
    loop_ = std::this_thread::get_id();
    watching_ = true;
    taken_ = false;
    done_ = false;
    // Resets every flag so a fresh watch never inherits an earlier request or a finished answer.
    asked_.store(false, std::memory_order_release);
}

void ExitHandshake::unwatch() {
    const std::lock_guard lock(mutex_);
    watching_ = false;
    finish_ = nullptr;
}

bool ExitHandshake::on_loop_thread() const {
    const std::lock_guard lock(mutex_);
    return watching_ && loop_ == std::this_thread::get_id();
}

void ExitHandshake::answer() {
    Finish finish;
    {
        const std::lock_guard lock(mutex_);
        if (!watching_ || taken_ || loop_ != std::this_thread::get_id()) return;
        taken_ = true;
        finish = finish_;
    }
    // This wakes the exiting thread so its take wait ends and its write wait begins; `finish` then
    // runs without the lock.
    changed_.notify_all();
    finish();
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

ExitHandshake::Outcome ExitHandshake::finish_at_exit(std::chrono::milliseconds take_bound,
                                                     std::chrono::milliseconds write_bound) {
    std::unique_lock lock(mutex_);
    if (!watching_) return Outcome::NoSession;
    if (loop_ == std::this_thread::get_id()) {
        lock.unlock();
        answer();
        return Outcome::Finished;
    }
    asked_.store(true, std::memory_order_release);
    if (!changed_.wait_for(lock, take_bound, [this] { return taken_; })) {
        return Outcome::Unanswered;
    }
    if (!changed_.wait_for(lock, write_bound, [this] { return done_; })) {
        return Outcome::Unfinished;
    }
    return Outcome::Answered;
}

void park_for_exit() {
    for (;;) ::pause();
}

}  // namespace zolvak::session
