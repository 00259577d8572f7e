#pragma once
// Environment switches.
//
// Four ways to read a switch: set (present with any value, even empty), is
// "1", not "0", or a decimal number (missing or unparsable = 0). Most
// switches are read once per process into a `OnceSwitch`; a few are read at
// every use with the plain `env::` functions below.
//
// Thread safety: every function here may be called from any thread. Tests
// change the environment with setenv and call `env::reread_for_tests()` so
// that once-read switches see the new value.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.hpp"

namespace zolvak::env {

// The raw value, or nothing when the variable is absent.
std::optional<std::string> get(std::string_view name);

bool is_set(std::string_view name);
bool is_one(std::string_view name);
bool not_zero(std::string_view name);
// Unsigned decimal, optional leading "+"; 0 when missing or unparsable.
u64 number(std::string_view name);

// The processors this process may run on (its affinity mask, which taskset
// and container limits narrow), or the machine's count when that cannot be
// read; 0 when unknown.
unsigned available_processors();

// Strict unsigned decimal: optional single leading "+", then only ASCII
// digits, no white space, fits in 64 bits.
std::optional<u64> parse_decimal_u64(std::string_view text);

enum class Rule : u8 { Set, IsOne, NotZero, Number };

// Reads a rule-valued switch now.
u64 read_rule(std::string_view name, Rule rule);

// Generation counter bumped by `reread_for_tests`; once-read values compare
// against it so that the test seam costs one relaxed load per use.
u64 generation();
void reread_for_tests();

// A switch read on first use and kept for the process.
class OnceSwitch {
public:
    constexpr OnceSwitch(const char* name, Rule rule) : name_(name), rule_(rule) {}

    u64 value() const {
        const u64 gen = generation();
        if (read_gen_.load(std::memory_order_acquire) != gen + 1) refresh(gen);
        return value_.load(std::memory_order_relaxed);
    }
    bool on() const { return value() != 0; }
    const char* name() const { return name_; }

private:
    void refresh(u64 gen) const;

    const char* name_;
    Rule rule_;
    mutable std::atomic<u64> value_{0};
    mutable std::atomic<u64> read_gen_{0};  // generation + 1 once read
    mutable std::mutex mutex_;
};

}  // namespace zolvak::env
