/*
 * Checks zoom_by, which moves a zoom step by a signed count kept within 0..max_step and gives no
 * change when the step would stay where it is, and zoom_factor, which maps a step to its
 * magnification. Each ZoomCase is one zoom_by call. Its factor is compared as two-decimal text, so
 * float rounding below that precision cannot fail a case.
 */
#include "screen/zoom.hpp"

#include <ostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zolvak::screen {
namespace {

struct ZoomCase {
    const char* name;
    u32 current;
    s32 steps;
    u32 max_step;
    std::optional<u32> step;  // none: nothing changes
    const char* shown;        // the factor as "zoom: x{:.2}" shows it
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ZoomCase& c, std::ostream* os) {
    *os << c.name;
}

class ZoomBy : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomBy, MovesWithinTheRange) {
    const ZoomCase& c = GetParam();
    const std::optional<ZoomChange> change = zoom_by(c.current, c.steps, c.max_step);
    if (!c.step) {
        EXPECT_EQ(change, std::nullopt);
        return;
    }
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->step, *c.step);
    // Formatting first makes, for example, step 2's factor compare equal to "1.26" whatever its
    // last float bits are.
    EXPECT_EQ(fmt::format("{:.2f}", change->factor), c.shown);
}

// Six steps reach a factor shown as 2.00, so one step shows 1.12 and two show 1.26.
const ZoomCase kCases[] = {
    {"OneInFromNone", 0, 1, 6, 1, "1.12"},
    {"SixInReachesDouble", 0, 6, 6, 6, "2.00"},
    {"OutAtNoneChangesNothing", 0, -1, 6, std::nullopt, ""},
    {"InAtTheLimitChangesNothing", 6, 1, 6, std::nullopt, ""},
    {"FarInStopsAtTheLimit", 2, 100, 6, 6, "2.00"},
    {"FarOutStopsAtNone", 5, -100, 6, 0, "1.00"},
    {"OneOutFromThree", 3, -1, 6, 2, "1.26"},
    {"NoRoomToZoom", 0, 1, 0, std::nullopt, ""},
    // The extremes of the step count do not wrap.
    {"LargestStepsStayInRange", 3, std::numeric_limits<s32>::max(), 12, 12, "4.00"},
    {"SmallestStepsStayInRange", 3, std::numeric_limits<s32>::min(), 12, 0, "1.00"},
};

INSTANTIATE_TEST_SUITE_P(Steps, ZoomBy, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Step 0 is exactly 1, and twelve steps land within 1e-5 of 4.
TEST(ZoomFactor, IsTheOneStepConstantRaised) {
    EXPECT_FLOAT_EQ(zoom_factor(0), 1.0f);
    EXPECT_FLOAT_EQ(zoom_factor(1), kZoomStepFactor);
    EXPECT_NEAR(zoom_factor(12), 4.0f, 1e-5f);
}

}  // namespace
}  // namespace zolvak::screen
