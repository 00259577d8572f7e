#pragma once
// A half-open range of guest addresses, for code the hooks watch.
#include <span>

#include "common/types.hpp"

namespace zolvak::core {

struct GuestRange {
    u32 first;
    u32 end;  // exclusive
    constexpr bool contains(u32 a) const noexcept { return a >= first && a < end; }
};

constexpr bool in_any(std::span<const GuestRange> ranges, u32 a) noexcept {
    for (const GuestRange& r : ranges) {
        if (r.contains(a)) return true;
    }
    return false;
}

}  // namespace zolvak::core
