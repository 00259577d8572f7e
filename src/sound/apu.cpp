#include "sound/apu.hpp"

#include <cassert>

namespace zolvak::sound {

void psg_write(Apu& /*apu*/, IoView /*io*/, u32 offset, u8 /*value*/) {
    assert(offset >= 0x60 && offset <= 0x7F);
    (void)offset;
}

StereoSample psg_mix(Apu& apu, IoView /*io*/, WaveBankView /*bank*/, u32 cycles) {
    assert(cycles != 0);
    // No channel can be playing yet, so only the sequencer moves.
    apu.seq_accum = static_cast<u32>((u64{apu.seq_accum} + cycles) % kSequencerPeriod);
    return {};
}

}  // namespace zolvak::sound
