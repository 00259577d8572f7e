#include "app/frame_hash.hpp"

namespace zolvak::app {
namespace {

constexpr u64 kHashStart = 0xCBF29CE484222325;
// Not the usual 64-bit FNV prime (0x100000001B3): printed hashes were made
// with this multiplier, so it stays.
constexpr u64 kHashMultiplier = 0x1000001B3;

}  // namespace

u64 frame_hash(std::span<const u16> pixels) {
    u64 h = kHashStart;
    for (const u16 p : pixels) {
        h = (h ^ (p & 0xFFu)) * kHashMultiplier;
        h = (h ^ (p >> 8)) * kHashMultiplier;
    }
    return h;
}

}  // namespace zolvak::app
