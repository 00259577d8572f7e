// Work run in a forked child: what comes back of it, whole or as the error
// that says how the child ended, with the stop signals caught in the parent
// as a play session catches them.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.hpp"
#include "named_case.hpp"
#include "translator/process.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, NUL among them, and more of them than a pipe holds.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

const std::string kLarge = patterned(std::size_t{1} << 20);

// The signals a play session catches to end as its window's closing does.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_noted{0};
extern "C" void note(int number) {
    g_noted.store(number);
}

// The descriptors open before the child was forked: the child's end of its
// pipe is the one pipe open for writing that is not among them.
std::vector<int> g_open_before;

std::vector<int> open_descriptors() {
    std::vector<int> open;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        open.push_back(std::stoi(entry.path().filename().string()));
    }
    return open;
}

int pipe_to_parent() {
    for (const int fd : open_descriptors()) {
        struct stat info {};
        if (std::find(g_open_before.begin(), g_open_before.end(), fd) != g_open_before.end() ||
            ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
            continue;
        }
        if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return fd;
    }
    return -1;
}

// Sends itself `number`, as a kill of its pid alone would, and goes on.
template <int number>
Result<std::string> signalled() {
    ::kill(::getpid(), number);
    return std::string("the work went on");
}

Result<std::string> crashes() {
    // No core file of a crash made on purpose.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::raise(SIGSEGV);
    return std::string("the work went on");
}

// A result announced as 100 bytes, of which 4 are sent.
Result<std::string> cut_short() {
    const int fd = pipe_to_parent();
    char message[1 + sizeof(u64) + 4] = {'R'};
    const u64 announced = 100;
    std::memcpy(message + 1, &announced, sizeof announced);
    std::memcpy(message + 1 + sizeof announced, "part", 4);
    if (fd >= 0) (void)::write(fd, message, sizeof message);
    ::_exit(0);
}

std::atomic<int> g_stop_looks{0};

// Asked first before the fork, then while the child runs.
bool stop_once_running() {
    return g_stop_looks.fetch_add(1) > 0;
}

bool stop_at_once() {
    return true;
}

struct ChildCase {
    const char* name;
    Result<std::string> (*work)();
    // The result's bytes, or with `fails` the error's text.
    std::string expected;
    bool fails = true;
    StopFn stop = nullptr;
    // The calling thread has the stop signals blocked (a thread that leaves
    // them to another).
    bool caller_blocks = false;
};
using zolvak::testing::PrintTo;

const ChildCase kCases[] = {
    {"result", [] { return Result<std::string>(std::string("unit bytes")); }, "unit bytes", false},
    {"empty result", [] { return Result<std::string>(std::string()); }, "", false},
    {"large result", [] { return Result<std::string>(kLarge); }, kLarge, false},
    {"error", [] { return Result<std::string>(fail("no such unit")); }, "no such unit"},
    {"thrown", []() -> Result<std::string> { throw std::runtime_error("out of memory"); },
     "out of memory"},
    {"SIGKILL", signalled<SIGKILL>, "test work: the process ended by signal 9 (Killed)"},
    {"SIGSEGV", crashes, "test work: the process ended by signal 11 (Segmentation fault)"},
    {"SIGTERM", signalled<SIGTERM>, "test work: the process ended by signal 15 (Terminated)"},
    {"SIGINT", signalled<SIGINT>, "test work: the process ended by signal 2 (Interrupt)"},
    {"SIGHUP", signalled<SIGHUP>, "test work: the process ended by signal 1 (Hangup)"},
    {"SIGTERM blocked in the caller", signalled<SIGTERM>,
     "test work: the process ended by signal 15 (Terminated)", true, nullptr, true},
    {"no message", []() -> Result<std::string> { ::_exit(0); },
     "test work: the process ended with status 0 and no result"},
    {"message cut short", cut_short,
     "test work: the process ended with status 0 with its message cut short after 13 bytes"},
    {"stop asked before", signalled<SIGKILL>, std::string(kBuildStoppedText), true, stop_at_once},
    {"stop asked while it runs",
     []() -> Result<std::string> {
         for (;;) ::pause();
     },
     std::string(kBuildStoppedText), true, stop_once_running},
};

class RunInChild : public ::testing::TestWithParam<ChildCase> {
protected:
    void SetUp() override {
        struct sigaction action {};
        action.sa_handler = note;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], &action, &saved_[i]);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], &saved_[i], nullptr);
        }
    }

    struct sigaction saved_[std::size(kStopSignals)]{};
};

TEST_P(RunInChild, HandsBackWhatTheChildMadeOrHowItEnded) {
    const ChildCase& c = GetParam();
    g_noted = 0;
    g_stop_looks = 0;
    g_open_before = open_descriptors();
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    if (c.caller_blocks) {
        for (const int number : kStopSignals) sigaddset(&blocked, number);
    }
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    const Result<std::string> got = run_in_child("test work", c.work, c.stop);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (c.fails) {
        ASSERT_FALSE(got) << "a result of " << got->size() << " bytes";
        EXPECT_EQ(got.error_text(), c.expected);
    } else {
        ASSERT_TRUE(got) << got.error_text();
        EXPECT_EQ(got->size(), c.expected.size());
        EXPECT_TRUE(*got == c.expected) << "the bytes differ";
    }
    // The signal went to the child alone.
    EXPECT_EQ(g_noted.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RunInChild, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace zolvak::translator
