#include "session/play_priority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolvak::session {

namespace {

// The kernel's sched_attr (linux/sched/types.h, which clashes with the C
// library's sched.h), up to the fields asked for here.
struct SchedAttr {
    u32 size = sizeof(SchedAttr);
    u32 sched_policy = 0;
    u64 sched_flags = 0;
    s32 sched_nice = 0;
    u32 sched_priority = 0;
    u64 sched_runtime = 0;
    u64 sched_deadline = 0;
    u64 sched_period = 0;
};
static_assert(sizeof(SchedAttr) == 48, "the first version of the kernel's sched_attr");

int thread_nice(pid_t tid) {
    // -1 is a valid nice value: only errno tells a failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : 0;
}

// The lowest nice value a soft RLIMIT_NICE allows: the limit counts
// 20 - nice, 1..40; 0 allows nothing below 20.
int nice_floor_of_limit(rlim_t limit) {
    if (limit == RLIM_INFINITY) return -20;
    return 20 - static_cast<int>(std::min<rlim_t>(limit, 40));
}

}  // namespace

int raise_thread_priority(int want) {
    const pid_t tid = ::gettid();
    const int now = thread_nice(tid);
    if (want >= now) return now;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), want) == 0) return want;
    // Without the right to any value, the soft limit may still allow some.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return now;
    const int allowed = std::max(want, nice_floor_of_limit(limit.rlim_cur));
    if (allowed >= now) return now;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), allowed) == 0) return allowed;
    return now;
}

bool shorten_thread_slices(u64 nanos) {
    SchedAttr attr;
    attr.sched_policy = SCHED_OTHER;
    // The nice value stays the one in force.
    attr.sched_nice = thread_nice(::gettid());
    attr.sched_runtime = nanos;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace zolvak::session
