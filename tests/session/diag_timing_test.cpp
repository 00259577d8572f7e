// Timing probes: report lines from injected time stamps.
#include "session/timing_probe.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.hpp"

namespace zolvak::session {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A fixed base instant 1000 s after the steady clock's epoch, so every sample is an exact offset
// from it and the expected means come out exact.
const Clock::time_point kT0{std::chrono::seconds(1000)};

// Only the exact text "1" turns timing on; "true", a leading zero, a trailing space and an unset
// variable all leave it off.
TEST(DiagTiming, SwitchIsExactlyOne) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {std::nullopt, false},
    };
    for (const auto& [value, want] : cases) {
        testing::ScopedEnv env("QORV_UI_TIMING", value);
        EXPECT_EQ(UiTiming::create().enabled, want) << value.value_or("(unset)");
    }
}

TEST(DiagTiming, FrameWindows) {
    UiTiming t = UiTiming{};
    // Window 1: emulation 1..120 ms, preparation 0.25 ms each.
    for (u64 i = 0; i < 120; ++i) {
        const auto emulated = kT0 + milliseconds(i + 1);
        // Sample i emulates for i+1 ms and prepares for 250 µs, so over 120 samples the mean is
        // (1+…+120)/120 = 60.5 ms and the maximum is 120 ms.
        const auto line = t.frame_sample_at(kT0, emulated, emulated + microseconds(250), i, 2);
        // A report line comes back only on a window's 120th sample; all earlier calls return
        // nothing.
        if (i < 119) {
            ASSERT_FALSE(line) << i;
        } else {
            ASSERT_TRUE(line);
            EXPECT_EQ(*line,
                      "QORV_UI_CPU frame=119 panels=2 samples=120 emu_ppu_mean_ms=60.500 "
                      "emu_ppu_max_ms=120.000 prepare_mean_ms=0.250 prepare_max_ms=0.250\n");
        }
    }
    // Window 2 sees only its own samples; a clock that runs backwards counts 0.
    std::optional<std::string> line;
    for (u64 i = 0; i < 120; ++i) {
        // Here the prepare end (kT0) is before the emulation end (kT0+1 ms), so preparation is
        // counted as 0. The last call supplies frame=1119 (1000+119) and panels=4.
        line = t.frame_sample_at(kT0, kT0 + milliseconds(1), kT0, 1000 + i, 4);
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "QORV_UI_CPU frame=1119 panels=4 samples=120 emu_ppu_mean_ms=1.000 "
              "emu_ppu_max_ms=1.000 prepare_mean_ms=0.000 prepare_max_ms=0.000\n");
}

// If either frame instant is missing, or the present start is missing, the sample is dropped and
// no counter moves.
TEST(DiagTiming, AbsentInstantsChangeNothing) {
    UiTiming t = UiTiming{};
    EXPECT_FALSE(t.frame_sample_at(std::nullopt, kT0, kT0, 1, 0));
    EXPECT_FALSE(t.frame_sample_at(kT0, std::nullopt, kT0, 1, 0));
    EXPECT_FALSE(t.present_sample_at(std::nullopt, kT0));
    EXPECT_EQ(t.frames, 0u);
    EXPECT_EQ(t.presents, 0u);
}

TEST(DiagTiming, PresentWindow) {
    UiTiming t = UiTiming{};
    std::optional<std::string> line;
    for (u64 i = 0; i < 120; ++i) {
        ASSERT_FALSE(line);
        // The samples are 119 × 2.5 ms plus one 9 ms sample: (297.5+9)/120 = 2.5541…, which prints
        // as 2.554. The maximum is 9.
        line = t.present_sample_at(kT0, kT0 + microseconds(i == 7 ? 9000 : 2500));
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              "QORV_UI_PRESENT samples=120 cpu_and_wait_mean_ms=2.554 cpu_and_wait_max_ms=9.000 "
              "gpu_timestamp=false\n");
    // Emitting the report resets the present count and maximum, so the next window starts empty.
    EXPECT_EQ(t.presents, 0u);
    EXPECT_EQ(t.present_max, 0.0);
}

}  // namespace
}  // namespace zolvak::session
