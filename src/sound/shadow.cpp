/*
 * Gives the GAX and in-house driver shadows `locate`, `step` and `render` bodies that do no work:
 * the first two return at once and `render` answers a value-initialised HleSample.
 */
#include "sound/shadow.hpp"

namespace zolvak::sound {

void GaxHle::step(const HleMemView&, u64, u32, u32) {}
HleSample GaxHle::render(const HleMemView&, FifoWord, u64) {
    return {};
}
void GaxHle::locate(const HleMemView&) {}

void RdrvHle::step(const HleMemView&, u64, u32) {}
HleSample RdrvHle::render(const HleMemView&, FifoWord, u64) {
    return {};
}
void RdrvHle::locate(const HleMemView&) {}

}  // namespace zolvak::sound
