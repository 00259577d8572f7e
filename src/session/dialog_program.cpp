#include "session/dialog_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "session/stop_signals.hpp"

namespace zolvak::session {
namespace {

// How often a waiting dialog looks for a stop signal.
constexpr int kStopLookMs = 100;

void close_pair(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// In the child, between fork and exec: only calls that are safe in a child
// of a process with other threads (the audio thread, the save writer).
[[noreturn]] void exec_child(pid_t parent, int out_fd, int report_fd, char* const* argv) {
    // The dialog goes with the session instead of staying on screen on its
    // own when the session ends before the player answers.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_fd, STDOUT_FILENO);
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDERR_FILENO);
    }
    // Signals the session catches come back to their defaults in the
    // program through exec; the blocked set and ignored ones would not.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(argv[0], argv);
    // The parent learns why through the report pipe, which exec would have
    // closed.
    const int error = errno;
    [[maybe_unused]] const ssize_t wrote = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

// The errno of a failed exec, or 0 once the program runs (the report pipe
// closed on exec).
int exec_failure(int report_fd) {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(report_fd, &error, sizeof error);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

}  // namespace

std::optional<DialogRun> run_dialog_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    // Everything the child needs is made before the fork: a child of a
    // process with threads must not allocate.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int out_pipe[2];
    int report_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
        close_pair(out_pipe);
        return std::nullopt;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(parent, out_pipe[1], report_pipe[1], args.data());
    ::close(out_pipe[1]);
    ::close(report_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(report_pipe[0]);
        return std::nullopt;
    }
    const int failed = exec_failure(report_pipe[0]);
    ::close(report_pipe[0]);
    DialogRun run;
    if (failed == 0) {
        // The session's stop signals are caught, so a SIGTERM while the
        // player has not answered only leaves a note: look for it while
        // waiting, and close the dialog then.
        char buffer[4096];
        for (;;) {
            if (!run.stopped && stop_signal() != 0) {
                ::kill(pid, SIGTERM);
                run.stopped = true;
            }
            pollfd waiting{out_pipe[0], POLLIN, 0};
            const int ready = ::poll(&waiting, 1, kStopLookMs);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready < 0) break;
            const ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            run.out.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(out_pipe[0]);
    // A program may close its output before it ends: the wait for it
    // still looks for a stop signal.
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, failed == 0 ? WNOHANG : 0);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (ended == 0) {
            if (!run.stopped && stop_signal() != 0) {
                ::kill(pid, SIGTERM);
                run.stopped = true;
            }
            ::poll(nullptr, 0, kStopLookMs);
        }
    }
    if (failed != 0) return std::nullopt;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::optional<std::string> chosen_line(const DialogRun& run) {
    if (run.stopped || run.status != 0) return std::nullopt;
    std::string line = run.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace zolvak::session
