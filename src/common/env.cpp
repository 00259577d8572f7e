/*
 * Reads variables through getenv and turns them into switch values by four rules, which read_rule
 * dispatches to. OnceSwitch caches a value together with the generation it was read at plus one,
 * so 0 means never read. reread_for_tests bumps the global generation, which makes every cached
 * switch stale so that its next value() reads again. refresh takes the switch's mutex and checks
 * once more, so threads racing on first use read the variable once.
 */
#include "common/env.hpp"

#include <sched.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace zolvak::env {
namespace {
std::atomic<u64> g_generation{0};
}

std::optional<std::string> get(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool is_set(std::string_view name) {
    return get(name).has_value();
}

bool is_one(std::string_view name) {
    const auto value = get(name);
    return value && *value == "1";
}

bool not_zero(std::string_view name) {
    const auto value = get(name);
    return !value || *value != "0";
}

u64 number(std::string_view name) {
    const auto value = get(name);
    if (!value) return 0;
    return parse_decimal_u64(*value).value_or(0);
}

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the calling thread's affinity mask. If that fails, hardware_concurrency may still
    // return 0.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::thread::hardware_concurrency();
}

std::optional<u64> parse_decimal_u64(std::string_view text) {
    // Only one "+" is stripped: "++5" fails on its second "+", and a lone "+" is empty afterwards.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    u64 result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const u64 digit = static_cast<u64>(c - '0');
        // Checked before multiplying. With digit 6 and result 1844674407370955161, the bound is
        // 1844674407370955160, so the value is refused.
        if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

u64 read_rule(std::string_view name, Rule rule) {
    switch (rule) {
        case Rule::Set:
            return is_set(name) ? 1 : 0;
        case Rule::IsOne:
            return is_one(name) ? 1 : 0;
        case Rule::NotZero:
            return not_zero(name) ? 1 : 0;
        case Rule::Number:
            return number(name);
    }
    return 0;
}

u64 generation() {
    return g_generation.load(std::memory_order_acquire);
}

void reread_for_tests() {
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void OnceSwitch::refresh(u64 gen) const {
    std::lock_guard lock(mutex_);
    // Another thread may have finished the read while this one waited.
    if (read_gen_.load(std::memory_order_acquire) == gen + 1) return;
    value_.store(read_rule(name_, rule_), std::memory_order_relaxed);
    read_gen_.store(gen + 1, std::memory_order_release);
}

}  // namespace zolvak::env
