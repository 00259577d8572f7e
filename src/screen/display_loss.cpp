#include "screen/display_loss.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <X11/Xlib.h>
#include <fmt/format.h>

namespace zolvak::screen {

namespace {

std::atomic<DisplayLostHook> g_hook{nullptr};
std::atomic<bool> g_lost{false};

int display_lost(Display* display) {
    const bool first = !g_lost.exchange(true);
    if (first) {
        fmt::print(stderr, "error: lost the connection to the display {}\n",
                   DisplayString(display));
    }
    // Xlib took the display for this thread for good: every other thread
    // would stop at its next use of it, and the end of the process may
    // wait for one of them (the event loop's, to finish the saves).
    XUnlockDisplay(display);
    if (const DisplayLostHook hook = g_hook.load()) hook(first);
    // The thread that met the break first is ending the process; a second
    // exit beside that one would run the exit handlers twice at once.
    if (!first) {
        for (;;) ::pause();
    }
    return 0;
}

}  // namespace

void on_display_lost(DisplayLostHook hook) {
    g_hook.store(hook);
    XSetIOErrorHandler(display_lost);
}

}  // namespace zolvak::screen
