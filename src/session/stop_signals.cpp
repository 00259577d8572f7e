#include "session/stop_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace zolvak::session {

namespace {

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores it");

extern "C" void note_stop_signal(int number) {
    g_stop_signal.store(number, std::memory_order_relaxed);
}

// A caught signal, unlike an ignored one, goes back to its default in the
// programs the session starts (a compiler, a file chooser, the next
// session), which expect the usual SIGPIPE.
extern "C" void pass_closed_pipe(int) {}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// How long a line waits for a reader that is behind (a non-blocking stream
// that is full) before it is dropped.
constexpr int kFullStreamWaitMs = 100;

// Writes a piece of a status or log line to its descriptor; whatever cannot
// be written (the reader went away, a full disk) is dropped and reported as
// written, so the formatting library never sees an error to throw.
extern "C" ssize_t write_or_drop(void* cookie, const char* text, std::size_t size) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, kFullStreamWaitMs) <= 0) break;
        } else {
            break;
        }
    }
    return static_cast<ssize_t>(size);
}

// A stream over `fd` whose writes never fail; null when none can be made.
std::FILE* stream_that_never_fails(int fd, int buffering) {
    const cookie_io_functions_t io{nullptr, write_or_drop, nullptr, nullptr};
    std::FILE* stream =
        ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", io);
    if (stream != nullptr) std::setvbuf(stream, nullptr, buffering, BUFSIZ);
    return stream;
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way (the image, a save) carry on; the note is
    // seen when they are done.
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
    action.sa_handler = pass_closed_pipe;
    ::sigaction(SIGPIPE, &action, nullptr);
}

void keep_output_from_ending_the_session() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::FILE* out = stream_that_never_fails(STDOUT_FILENO, _IOLBF)) stdout = out;
    if (std::FILE* err = stream_that_never_fails(STDERR_FILENO, _IONBF)) stderr = err;
}

int stop_signal() {
    return g_stop_signal.load(std::memory_order_relaxed);
}

}  // namespace zolvak::session
