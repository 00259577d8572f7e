#include "session/stop_signals.hpp"

#include <signal.h>

#include <atomic>

namespace zolvak::session {

namespace {

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores it");

extern "C" void note_stop_signal(int number) {
    g_stop_signal.store(number, std::memory_order_relaxed);
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way (the image, a save) carry on; the note is
    // seen when they are done.
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
}

int stop_signal() {
    return g_stop_signal.load(std::memory_order_relaxed);
}

}  // namespace zolvak::session
