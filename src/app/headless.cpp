#include "app/headless.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/text.hpp"

namespace zolvak::app {
namespace {

constexpr size_t kCostReportRows = 40;

}  // namespace

std::optional<std::string> text_switch(const char* name) {
    auto value = env::get(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<u64> frame_switch(const char* name) {
    const auto value = env::get(name);
    return value ? env::parse_decimal_u64(*value) : std::nullopt;
}

void print_cost_report(const CostTable& cost) {
    std::vector<std::pair<u32, u64>> rows(cost.begin(), cost.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    u64 total = 0;
    for (const auto& row : rows) total += row.second;
    fmt::print(stderr, "COST total={} cycles over traced frames; top PCs:\n", total);
    for (size_t i = 0; i < std::min(rows.size(), kCostReportRows); ++i) {
        fmt::print(stderr, "  COST {:08x} {}\n", rows[i].first, rows[i].second);
    }
}

}  // namespace zolvak::app
