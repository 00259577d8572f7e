#include "session/play_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zolvak::session {

namespace {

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

}  // namespace zolvak::session
