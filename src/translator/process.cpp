#include "translator/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

extern char** environ;

namespace zolvak::translator {

namespace {

using Clock = std::chrono::steady_clock;

// How often a stoppable run looks at its stop, and how long an ended group
// has to go before it is killed.
constexpr auto kStopLook = std::chrono::milliseconds(50);
constexpr auto kEndGrace = std::chrono::seconds(1);

// Waits for `pid`; with `block` false only reaps it when it has ended.
// Returns whether it was reaped, with its exit status in `status`.
Result<bool> reap(pid_t pid, int& status, bool block) {
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (ended == pid) return true;
        if (ended == 0) return false;
        if (errno != EINTR) return fail("{}", std::generic_category().message(errno));
    }
}

// Whether `pid` has ended, leaving it unreaped: its number, and so its
// group's, cannot be taken by another process meanwhile.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;
    }
    return info.si_pid == pid;
}

// Ends the group led by `pid`, which the caller has not reaped: its members
// are asked to go, and whatever is left of the group once the leader went,
// or when it has not gone within the grace, is killed.
void end_group(pid_t pid) {
    ::kill(-pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kEndGrace;
    while (!has_ended(pid) && Clock::now() < deadline) std::this_thread::sleep_for(kStopLook / 5);
    ::kill(-pid, SIGKILL);
    int status = 0;
    (void)reap(pid, status, true);
}

}  // namespace

Result<bool> run_program(const std::vector<std::string>& argv, StopFn stop) {
    if (argv.empty()) return fail("no program to run");
    if (stop_asked(stop)) return fail("{}", kBuildStoppedText);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (stop != nullptr) {
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail("{}", std::generic_category().message(rc));

    int status = 0;
    for (;;) {
        const Result<bool> reaped = reap(pid, status, stop == nullptr);
        if (!reaped) return reaped.error();
        if (*reaped) break;
        if (stop_asked(stop)) {
            end_group(pid);
            return fail("{}", kBuildStoppedText);
        }
        std::this_thread::sleep_for(kStopLook);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zolvak::translator
