#include "ppu/zoom_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/env.hpp"

namespace zolvak::ppu {

Result<std::unique_ptr<ZoomPool>> ZoomPool::create(std::size_t threads) {
    // Built here rather than in a constructor so that a refused thread is an
    // error value the caller can fall back from.
    std::unique_ptr<ZoomPool> pool(new ZoomPool());
    pool->workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            pool->workers_.emplace_back([p = pool.get(), i] { p->work(i); });
        } catch (const std::system_error& e) {
            return fail("cannot start zoom thread {}: {}", i, e.what());
        }
    }
    return pool;
}

ZoomPool::~ZoomPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ZoomPool::work(std::size_t index) {
    const std::string name = "QORV-zoom-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping
        const ZoomJob job = queue_.back();
        queue_.pop_back();
        lock.unlock();
        job.run(job.arg);
        lock.lock();
        if (--pending_ == 0) done_.notify_all();
    }
}

void ZoomPool::run_all(std::span<const ZoomJob> jobs) {
    std::unique_lock lock(mutex_);
    queue_.assign(jobs.begin(), jobs.end());
    pending_ = jobs.size();
    wake_.notify_all();
    // The caller takes jobs too instead of sleeping, so that as many jobs
    // run at once as there are processors.
    while (!queue_.empty()) {
        const ZoomJob job = queue_.back();
        queue_.pop_back();
        lock.unlock();
        job.run(job.arg);
        lock.lock();
        --pending_;
    }
    done_.wait(lock, [this] { return pending_ == 0; });
}

std::size_t zoom_pool_threads_for(unsigned processors) {
    if (processors == 0) return 2;
    return std::clamp<std::size_t>(processors - 1, 2, kMaxZoomThreads);
}

ZoomPool* zoom_pool() {
    // Kept until the process ends; its threads wait idle between frames.
    static ZoomPool* pool = []() -> ZoomPool* {
        auto created = ZoomPool::create(zoom_pool_threads_for(env::available_processors()));
        if (!created) {
            fmt::print(stderr, "zolvak: {}; margins are drawn on one thread\n",
                       created.error_text());
            return nullptr;
        }
        return created->release();
    }();
    return pool;
}

}  // namespace zolvak::ppu
