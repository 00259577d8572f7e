#include "translator/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <system_error>
#include <thread>

#include "common/file.hpp"
#include "common/types.hpp"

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

// What a child sends its parent: a tag byte, the length of the text as 8
// bytes, and the text (its result or its error).
constexpr char kResultTag = 'R';
constexpr char kErrorTag = 'E';
constexpr std::size_t kHeaderBytes = 1 + sizeof(u64);
// The exit status of a child whose parent was gone before it could be
// watched for; nobody reads it.
constexpr int kOrphanStatus = 3;

void send_message(int fd, char tag, std::string_view text) {
    u8 header[kHeaderBytes];
    header[0] = static_cast<u8>(tag);
    const u64 size = text.size();
    std::memcpy(header + 1, &size, sizeof size);
    // A parent that is gone makes the rest pointless: a failed write only
    // ends the writing.
    if (!write_all(fd, header)) return;
    (void)write_all(fd, std::span(reinterpret_cast<const u8*>(text.data()), text.size()));
}

// The signals that ask a process to end. A session catches them, to end
// as the closing of its window ends it, and a forked child would inherit
// its handlers; but the child's work never asks for the note they leave.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t end_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kEndSignals) sigaddset(&set, number);
    return set;
}

// Makes the child end at once on any of them, sent to it alone or to its
// whole group. The parent blocks them over the fork, so none of them runs
// the child's copy of the parent's handlers: one sent meanwhile waits
// until they are unblocked here, with their default action back.
void end_on_end_signals() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int number : kEndSignals) ::sigaction(number, &fallback, nullptr);
    const sigset_t ending = end_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

// The child's whole life: the work, its outcome down the pipe, `_exit`.
[[noreturn]] void child_main(pid_t parent, int fd, const ChildWork& work) {
    end_on_end_signals();
    // Killed with its parent, whatever ends that: nothing of a stopped
    // build may go on writing beside the cache.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kOrphanStatus);
    std::string error;
    try {
        const Result<std::string> done = work();
        if (done) {
            send_message(fd, kResultTag, *done);
            ::_exit(0);
        }
        error = done.error_text();
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    send_message(fd, kErrorTag, error);
    ::_exit(1);
}

// Reads what the child has written within one look into `heard`; false at
// the end (the child closed the pipe by ending).
Result<bool> listen(int fd, std::string& heard) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(kStopLook.count()));
    if (ready < 0 && errno != EINTR) return fail("{}", std::generic_category().message(errno));
    if (ready <= 0) return true;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
        if (errno == EINTR) return true;
        return fail("{}", std::generic_category().message(errno));
    }
    if (got == 0) return false;
    heard.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// The outcome of a child that ended by itself, from all it sent.
Result<std::string> child_outcome(std::string_view what, const std::string& heard, int status) {
    u64 size = 0;
    if (heard.size() >= kHeaderBytes) std::memcpy(&size, heard.data() + 1, sizeof size);
    const bool short_message =
        !heard.empty() && (heard.size() < kHeaderBytes || heard.size() - kHeaderBytes < size);
    if (heard.size() >= kHeaderBytes && heard.size() - kHeaderBytes == size) {
        std::string text = heard.substr(kHeaderBytes);
        if (heard[0] == kResultTag && WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
        if (heard[0] == kErrorTag) return Error{std::move(text)};
    }
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        return fail("{}: the process ended by signal {} ({})", what, number, ::strsignal(number));
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (short_message) {
        return fail(
            "{}: the process ended with status {} with its message cut short after {} bytes", what,
            exit_status, heard.size());
    }
    return fail("{}: the process ended with status {} and no result", what, exit_status);
}

}  // namespace

Result<std::string> run_in_child(std::string_view what, const ChildWork& work, StopFn stop) {
    if (stop_asked(stop)) return fail("{}", kBuildStoppedText);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("{}", std::generic_category().message(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const sigset_t ending = end_signals();
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, &ending, &mask);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        child_main(parent, fds[1], work);
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail("{}", std::generic_category().message(fork_error));
    }
    ::close(fds[1]);
    std::string heard;
    Result<bool> open = true;
    while (open && *open) {
        if (stop_asked(stop)) {
            ::kill(pid, SIGKILL);
            int status = 0;
            (void)reap(pid, status, true);
            ::close(fds[0]);
            return fail("{}", kBuildStoppedText);
        }
        open = listen(fds[0], heard);
    }
    ::close(fds[0]);
    // A pipe that cannot be read leaves the child's outcome unknowable.
    if (!open) ::kill(pid, SIGKILL);
    int status = 0;
    const Result<bool> reaped = reap(pid, status, true);
    if (!open) return open.error();
    if (!reaped) return reaped.error();
    return child_outcome(what, heard, status);
}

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
