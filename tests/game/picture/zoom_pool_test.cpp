// The margin-row worker pool: every job runs exactly once, whatever the
// number of workers, including none.
#include "ppu/zoom_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace zolvak::game {
namespace {

struct PoolCase {
    const char* name;
    std::size_t threads;
    std::size_t jobs;
};

class ZoomPoolRun : public ::testing::TestWithParam<PoolCase> {};

void count_run(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
}

TEST_P(ZoomPoolRun, EveryJobRunsOnce) {
    const PoolCase& c = GetParam();
    auto pool = ppu::ZoomPool::create(c.threads);
    ASSERT_TRUE(pool.ok()) << pool.error_text();
    EXPECT_EQ((*pool)->size(), c.threads);
    std::vector<std::atomic<int>> runs(c.jobs);
    std::vector<ppu::ZoomJob> jobs;
    for (auto& r : runs) jobs.push_back(ppu::ZoomJob{&count_run, &r});
    // Twice, so that workers woken for the first batch take the second too.
    for (int round = 1; round <= 2; ++round) {
        (*pool)->run_all(jobs);
        for (std::size_t i = 0; i < c.jobs; ++i) EXPECT_EQ(runs[i].load(), round) << "job " << i;
    }
}

const PoolCase kPools[] = {
    {"NoWorkersCallerRunsAll", 0, 5},
    {"FewerJobsThanWorkers", 4, 2},
    {"ManyJobsPerWorker", 3, 64},
    {"EmptyBatch", 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Pools, ZoomPoolRun, ::testing::ValuesIn(kPools),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::game
