// An exit on some thread and the session's own thread, which alone may take
// the saves, and only between two frames: who finishes them, when, and what
// a stuck loop leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "session/exit_handshake.hpp"

namespace zolvak::session {
namespace {

using Outcome = ExitHandshake::Outcome;

// Bounds no healthy loop comes near, and one a stuck loop runs out.
constexpr std::chrono::milliseconds kPatient{60'000};
constexpr std::chrono::milliseconds kShort{50};

enum class Exit : u8 {
    NoSession,     // the exit comes with nothing watched
    OnLoopThread,  // the loop's own thread exits
    Elsewhere,     // another thread exits while the loop runs frames
    LoopStuck,     // another thread exits while the loop never comes round
    LoopFirst,     // the loop learns of the ending first and answers unasked
};

struct Case {
    const char* name;
    Exit exit;
    Outcome outcome;
    bool finished;  // the saves were finished, on the loop's thread
};

constexpr std::array kCases{
    Case{"NothingWatched", Exit::NoSession, Outcome::NoSession, false},
    Case{"ExitOnTheLoopsThread", Exit::OnLoopThread, Outcome::Finished, true},
    Case{"ExitElsewhereWhileFramesRun", Exit::Elsewhere, Outcome::Answered, true},
    Case{"ExitElsewhereWhileTheLoopIsStuck", Exit::LoopStuck, Outcome::Unanswered, false},
    Case{"LoopAnswersBeforeTheExitAsks", Exit::LoopFirst, Outcome::Answered, true},
};

class ExitHandshakeTest : public testing::TestWithParam<Case> {
protected:
    // A frame writes its number into every word of the backup memory one
    // at a time; between two frames all words hold the same number.
    void run_frame() {
        ++frame_;
        for (auto& word : backup_) {
            word.store(frame_, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    }

    // What finishing the saves takes: the backup as it stands, and where.
    void finish() {
        std::array<u32, 64> copy{};
        for (std::size_t i = 0; i < backup_.size(); ++i) {
            copy[i] = backup_[i].load(std::memory_order_relaxed);
        }
        saved_ = copy;
        saved_on_ = std::this_thread::get_id();
    }

    std::array<std::atomic<u32>, 64> backup_{};
    u32 frame_ = 0;
    std::optional<std::array<u32, 64>> saved_;
    std::thread::id saved_on_;
};

TEST_P(ExitHandshakeTest, SavesAreTakenOnlyByTheLoopBetweenFrames) {
    const Case& c = GetParam();
    ExitHandshake handshake;
    std::atomic<bool> watching{false};
    std::atomic<bool> release{false};
    std::optional<Outcome> outcome;
    std::thread::id loop_id;

    std::thread loop([&] {
        loop_id = std::this_thread::get_id();
        if (c.exit != Exit::NoSession) handshake.watch([this] { finish(); });
        if (c.exit == Exit::OnLoopThread) {
            run_frame();
            outcome = handshake.finish_at_exit(kPatient, kPatient);
        } else if (c.exit == Exit::LoopFirst) {
            run_frame();
            handshake.answer();
        }
        watching.store(true);
        if (c.exit == Exit::Elsewhere) {
            // Frames until asked; answered only at a frame's end.
            while (!handshake.asked()) run_frame();
            handshake.answer();
        }
        while (!release.load()) std::this_thread::yield();
        if (c.exit != Exit::NoSession) handshake.unwatch();
    });
    while (!watching.load()) std::this_thread::yield();
    if (c.exit != Exit::OnLoopThread) {
        const auto bound = c.exit == Exit::LoopStuck ? kShort : kPatient;
        outcome = handshake.finish_at_exit(bound, kPatient);
    }
    release.store(true);
    loop.join();

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(saved_.has_value(), c.finished);
    if (saved_) {
        EXPECT_EQ(saved_on_, loop_id);
        // Taken between two frames: one frame's number throughout.
        EXPECT_TRUE(std::all_of(saved_->begin(), saved_->end(),
                                [&](u32 word) { return word == saved_->front(); }));
        EXPECT_NE(saved_->front(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitHandshakeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zolvak::session
