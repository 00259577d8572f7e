// The controllers command as a process: its arguments are ignored, and with
// no pad to show it prints nothing and succeeds. (A pad attached in another
// process is not visible to it; the listing itself is tested in-process with
// SDL's virtual controller in the screen tests.)
#include <gtest/gtest.h>

#include "named_case.hpp"

#include <string>
#include <vector>

#include "run_binary.hpp"
#include "scoped_env.hpp"

namespace zolvak::app {
namespace {

using zolvak::testing::PrintTo;

struct ControllersCase {
    const char* name;
    std::vector<std::string> args;
};

class Controllers : public ::testing::TestWithParam<ControllersCase> {};

TEST_P(Controllers, WithoutPadsPrintsNothing) {
    // Hides any real controller of the machine the test runs on.
    zolvak::testing::ScopedEnv only_fake("SDL_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT",
                                         "0x0001/0x0001");
    const zolvak::testing::RunResult r =
        zolvak::testing::run_binary(ZOLVAK_BINARY, GetParam().args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

const ControllersCase kCases[] = {
    {"Plain", {"controllers"}},
    {"PollOptionIsIgnored", {"controllers", "--poll"}},
    {"StrayArgumentsAreIgnored", {"controllers", "x", "--nosuch"}},
};
INSTANTIATE_TEST_SUITE_P(Arguments, Controllers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::app
