/*
 * Checks how environment variables are read: each rule applied to a range of raw values, which
 * texts the strict decimal parser accepts or refuses, and a switch that keeps its first reading
 * until reread_for_tests is called.
 */
#include "common/env.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace zolvak::env {
namespace {
using testing::ScopedEnv;

// One raw value, with nullopt meaning unset, and the result each of the four rules should give for
// it.
struct RuleCase {
    std::optional<std::string> value;
    u64 set, is_one, not_zero, number;
};

TEST(Env, RulesOverValues) {
    // Unset still counts as not zero, while an empty value counts as set; only the exact text "1"
    // passes IsOne, and Number gives 0 for texts the parser refuses, such as " 1" or "yes".
    const RuleCase cases[] = {
        {std::nullopt, 0, 0, 1, 0}, {"", 1, 0, 1, 0},     {"0", 1, 0, 0, 0},   {"1", 1, 1, 1, 1},
        {" 1", 1, 0, 1, 0},         {"+17", 1, 0, 1, 17}, {"yes", 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        ScopedEnv guard("ZOLVAK_TEST_SWITCH", c.value);
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(read_rule("ZOLVAK_TEST_SWITCH", Rule::Set), c.set);
        EXPECT_EQ(read_rule("ZOLVAK_TEST_SWITCH", Rule::IsOne), c.is_one);
        EXPECT_EQ(read_rule("ZOLVAK_TEST_SWITCH", Rule::NotZero), c.not_zero);
        EXPECT_EQ(read_rule("ZOLVAK_TEST_SWITCH", Rule::Number), c.number);
    }
}

TEST(Env, DecimalParser) {
    EXPECT_EQ(parse_decimal_u64("0"), 0u);
    EXPECT_EQ(parse_decimal_u64("+007"), 7u);
    EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "-", "-0", " 1", "1 ", "18446744073709551616", "1a", "++1"}) {
        EXPECT_FALSE(parse_decimal_u64(bad).has_value()) << bad;
    }
}

TEST(Env, OnceSwitchKeepsFirstValueUntilReread) {
    static OnceSwitch sw("ZOLVAK_TEST_ONCE", Rule::IsOne);
    ScopedEnv guard("ZOLVAK_TEST_ONCE", "1");
    EXPECT_TRUE(sw.on());
    ::setenv("ZOLVAK_TEST_ONCE", "0", 1);
    EXPECT_TRUE(sw.on());  // read once: later changes are not seen
    // Makes the switch read the variable again, so it now sees the "0" set above.
    reread_for_tests();
    EXPECT_FALSE(sw.on());
}

}  // namespace
}  // namespace zolvak::env
