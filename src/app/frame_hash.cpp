#include "app/frame_hash.hpp"

namespace zolvak::app {
namespace {

constexpr u64 kHashStart = 0xCBF29CE484222325;
// Not the usual 64-bit FNV prime (0x100000001B3): printed hashes were made
// with this multiplier, so it stays.
constexpr u64 kHashMultiplier = 0x1000001B3;

constexpr u16 kNoKeys = 0x3FF;
constexpr u16 kKeyA = 0x3FE;
constexpr u16 kKeyStart = 0x3F7;
constexpr u64 kDemoIdleFrames = 240;
constexpr u64 kDemoPeriod = 180;
constexpr u64 kDemoPressFrames = 10;
constexpr u64 kDemoAOffset = 60;

}  // namespace

u64 frame_hash(std::span<const u16> pixels) {
    u64 h = kHashStart;
    for (const u16 p : pixels) {
        h = (h ^ (p & 0xFFu)) * kHashMultiplier;
        h = (h ^ (p >> 8)) * kHashMultiplier;
    }
    return h;
}

u16 demo_keys(u64 frame) {
    if (frame < kDemoIdleFrames) return kNoKeys;
    const u64 m = frame % kDemoPeriod;
    if (m < kDemoPressFrames) return kKeyStart;
    if (m >= kDemoAOffset && m < kDemoAOffset + kDemoPressFrames) return kKeyA;
    return kNoKeys;
}

}  // namespace zolvak::app
