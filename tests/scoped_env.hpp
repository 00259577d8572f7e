#pragma once
// Sets (or unsets) an environment variable for one test and restores it, and
// makes once-read switches read again.
#include <cstdlib>
#include <optional>
#include <string>

#include "common/env.hpp"

namespace zolvak::testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
        env::reread_for_tests();
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace zolvak::testing
