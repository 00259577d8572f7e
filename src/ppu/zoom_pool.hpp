#pragma once
// The worker pool of the margin-row pass ("QORV-zoom-N" threads). Built on
// the first parallel pass and kept for the life of the process; absent when
// its threads could not be started, in which case the pass runs inline.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace zolvak::ppu {

struct ZoomJob {
    void (*run)(void* arg) = nullptr;
    void* arg = nullptr;
};

class ZoomPool {
public:
    // A pool of `threads` workers. Errors: "cannot start zoom thread {n}:
    // {reason}" when the system refuses a thread; those already started are
    // stopped again.
    static Result<std::unique_ptr<ZoomPool>> create(std::size_t threads);
    ~ZoomPool();
    ZoomPool(const ZoomPool&) = delete;
    ZoomPool& operator=(const ZoomPool&) = delete;

    std::size_t size() const { return workers_.size(); }
    // Runs every job on the pool and the calling thread and returns once all
    // have finished. One caller at a time (the emulation thread).
    void run_all(std::span<const ZoomJob> jobs);

private:
    ZoomPool() = default;
    void work(std::size_t index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<ZoomJob> queue_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
};

// The process-wide pool, built on first use; null when it cannot be built,
// which is reported once on stderr.
ZoomPool* zoom_pool();

// At most this many worker threads, whatever the machine.
inline constexpr std::size_t kMaxZoomThreads = 31;

// Threads for `processors` available processors (0 = unknown): one fewer
// than the processors, since the caller works too, and at least two.
std::size_t zoom_pool_threads_for(unsigned processors);

}  // namespace zolvak::ppu
