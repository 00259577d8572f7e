// The picture unit's process-wide widening values (see ppu/ppu.hpp).
#include "ppu/ppu.hpp"

namespace zolvak::ppu {

std::atomic<u64> WIDE_X{0};
std::atomic<u64> WIDE_Y{0};
std::atomic<bool> PARALLEL_ZOOM{true};
std::atomic<bool> REPORT_WINDOW{false};

}  // namespace zolvak::ppu
