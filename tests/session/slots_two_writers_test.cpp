// Two real processes writing one slot file at the same time: every write
// succeeds, and a reader only ever finds one writer's complete file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "session/save_slots.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;

std::vector<u8> image_of(int tag) {
    const std::vector<u8> state(4096 + 1024 * static_cast<std::size_t>(tag), static_cast<u8>(tag));
    return encode_save_file(state, {});
}

TEST(SlotWriters, TwoProcessesOnOneSlotNeverPublishATornFile) {
    testing::TempDir dir;
    const fs::path slot = dir.path() / "Save1";
    const std::vector<std::vector<u8>> images = {image_of(1), image_of(2)};
    constexpr int kWrites = 300;

    std::atomic<int> running{2};
    std::vector<testing::RunResult> results(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            results[w] = testing::run_binary(
                SLOT_WRITER_BINARY,
                {slot.string(), std::to_string(w + 1), std::to_string(kWrites)});
            --running;
        });
    }
    int reads = 0;
    int torn = 0;
    while (running.load() > 0) {
        const auto bytes = read_file(slot);
        if (!bytes) continue;  // not written yet
        ++reads;
        if (*bytes != images[0] && *bytes != images[1]) ++torn;
    }
    for (std::thread& writer : writers) writer.join();
    for (const testing::RunResult& result : results) {
        EXPECT_EQ(result.status, 0) << result.err;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const auto last = read_file(slot);
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(*last == images[0] || *last == images[1]);
    // No temporary file is left in the folder (these states are not valid
    // slots, so no backup is kept either).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Save1"});
}

}  // namespace
}  // namespace zolvak::session
