// The session's claim on the processors: the priority it asks for, within
// what the process's rights and RLIMIT_NICE allow, and the short slices any
// process may ask for, both held by the threads it starts afterwards. Each case runs in a child
// process, whose priority and limits are its own to change.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "session/play_priority.hpp"

namespace zolvak::session {
namespace {

int nice_of(pid_t tid) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : 100;
}

// Gives up the right to set any priority, so that only RLIMIT_NICE counts.
bool drop_nice_right() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    data[CAP_SYS_NICE / 32].effective &= ~bit;
    data[CAP_SYS_NICE / 32].permitted &= ~bit;
    data[CAP_SYS_NICE / 32].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct PriorityCase {
    const char* name;
    bool keep_right;    // keeps the right to set any priority, where it has it
    rlim_t nice_limit;  // the soft RLIMIT_NICE; 20 - nice
    int start_nice;     // the nice value before asking
    int expected;       // what is in force afterwards; 99: what was asked
};

class RaisePriorityTest : public ::testing::TestWithParam<PriorityCase> {};

// Child exit codes.
constexpr int kPassed = 0;
constexpr int kSetupFailed = 2;
constexpr int kWrongReturn = 3;
constexpr int kWrongNice = 4;
constexpr int kThreadDiffers = 5;
constexpr int kCannotArrange = 6;

int run_case(const PriorityCase& c) {
    if (c.keep_right) {
        // Only a process with the right can lower its nice value past 0
        // without a limit that allows it.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -1) != 0) {
            return kCannotArrange;
        }
    } else if (!drop_nice_right()) {
        return kSetupFailed;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return kSetupFailed;
    // Raising the hard limit takes a right this process may not have.
    if (c.nice_limit > limit.rlim_max) limit.rlim_max = c.nice_limit;
    limit.rlim_cur = c.nice_limit;
    if (::setrlimit(RLIMIT_NICE, &limit) != 0) return kCannotArrange;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.start_nice) != 0) {
        return kCannotArrange;
    }
    const int got = raise_thread_priority(kPlayNice);
    const int expected = c.expected == 99 ? kPlayNice : c.expected;
    if (got != expected) return kWrongReturn;
    if (nice_of(::gettid()) != expected) return kWrongNice;
    int in_thread = 100;
    std::thread([&] { in_thread = nice_of(::gettid()); }).join();
    return in_thread == expected ? kPassed : kThreadDiffers;
}

// The exit code of `run` in a child process; -1 when it did not exit.
template <class Run>
int in_child(Run run) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(run());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_P(RaisePriorityTest, TakesWhatTheSystemAllows) {
    const int code = in_child([this] { return run_case(GetParam()); });
    if (code == kCannotArrange) GTEST_SKIP() << "this process may not arrange what the case needs";
    EXPECT_EQ(code, kPassed);
}

// A child that does not keep the right to set any priority gives it up (a
// test run as root has it), so that the limit alone decides, as for a
// player. Cases this process cannot arrange (a hard limit it may not raise)
// are skipped.
INSTANTIATE_TEST_SUITE_P(Play, RaisePriorityTest,
                         ::testing::Values(
                             // A default desktop: no right, no limit. Nothing changes, no harm.
                             // A player with the right (a games group granted it): what was asked.
                             PriorityCase{"WithRight", true, 0, 0, 99},
                             PriorityCase{"NoRightNoLimit", false, 0, 0, 0},
                             // An audio or games group's limit: as low as it allows.
                             PriorityCase{"LimitAllowsSome", false, 25, 0, -5},
                             PriorityCase{"LimitAllowsMore", false, 40, 0, 99},
                             // Already above what is asked: never lowered.
                             PriorityCase{"AlreadyHigher", false, 40, -15, -15},
                             // A player who started the game lower (nice 5) and has a limit.
                             PriorityCase{"StartedLower", false, 20, 5, 0}),
                         [](const ::testing::TestParamInfo<PriorityCase>& info) {
                             return info.param.name;
                         });

// ---- Short slices ------------------------------------------------------------

// The slice a thread asked for, as sched_getattr reports it; 0 when it
// cannot be read.
u64 slice_of(pid_t tid) {
    struct {
        u32 size, policy;
        u64 flags;
        s32 nice;
        u32 priority;
        u64 runtime, deadline, period;
    } attr{};
    if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) return 0;
    return attr.runtime;
}

struct SliceCase {
    const char* name;
    bool keep_right;
    int start_nice;
};

class ShortSliceTest : public ::testing::TestWithParam<SliceCase> {};

int run_slice_case(const SliceCase& c) {
    if (!c.keep_right && !drop_nice_right()) return kSetupFailed;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), c.start_nice) != 0) {
        return kCannotArrange;
    }
    if (!shorten_thread_slices(kPlaySliceNs)) return kWrongReturn;
    // The nice value is left as it was.
    if (nice_of(::gettid()) != c.start_nice) return kWrongNice;
    if (slice_of(::gettid()) != kPlaySliceNs) return kWrongReturn;
    u64 in_thread = 0;
    std::thread([&] { in_thread = slice_of(::gettid()); }).join();
    return in_thread == kPlaySliceNs ? kPassed : kThreadDiffers;
}

// Any process may ask for short slices, with or without the right to set
// priorities, and the threads it starts afterwards have them too.
TEST_P(ShortSliceTest, TakenWithoutAnyRightAndInherited) {
    const int code = in_child([this] { return run_slice_case(GetParam()); });
    if (code == kCannotArrange) GTEST_SKIP() << "this process may not arrange what the case needs";
    EXPECT_EQ(code, kPassed);
}

INSTANTIATE_TEST_SUITE_P(Play, ShortSliceTest,
                         ::testing::Values(SliceCase{"WithRight", true, 0},
                                           SliceCase{"NoRight", false, 0},
                                           SliceCase{"NoRightStartedLower", false, 5}),
                         [](const ::testing::TestParamInfo<SliceCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace zolvak::session
