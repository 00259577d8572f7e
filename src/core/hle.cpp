#include "core/hle.hpp"

#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/hle_services.hpp"

namespace zolvak::core {

namespace {

// Service numbers of the console BIOS that run here. The others (soft reset,
// stop, the difference unfilters, sound bias and the sound-driver services)
// are left to the caller, which records them as unhandled.
enum Service : u32 {
    kRegisterRamReset = 0x01,
    kHalt = 0x02,
    kIntrWait = 0x04,
    kVBlankIntrWait = 0x05,
    kDiv = 0x06,
    kDivArm = 0x07,
    kSqrt = 0x08,
    kArcTan = 0x09,
    kArcTan2 = 0x0A,
    kCpuSet = 0x0B,
    kCpuFastSet = 0x0C,
    kGetBiosChecksum = 0x0D,
    kBgAffineSet = 0x0E,
    kObjAffineSet = 0x0F,
    kBitUnPack = 0x10,
    kLz77UnCompWram = 0x11,
    kLz77UnCompVram = 0x12,
    kHuffUnComp = 0x13,
    kRlUnCompWram = 0x14,
    kRlUnCompVram = 0x15,
    kMidiKey2Freq = 0x1F,
};

// Offset of the MIDI key's base frequency within the instrument record.
constexpr u32 kMidiFreqOffset = 4;
constexpr u16 kHalfwordMask = 0xFFFF;

void divide(Cpu& cpu, s32 numerator, s32 denominator) {
    const hle::DivResult r = hle::divide(numerator, denominator);
    cpu.regs[0] = r.quotient;
    cpu.regs[1] = r.remainder;
    cpu.regs[3] = r.abs_quotient;
}

// The BIOS sleeps inside the service until a wanted interrupt has been
// flagged by the game's handler. Here the CPU halts and the SWI is simply
// run again after each wake-up, until the bus reports the wait satisfied.
void intr_wait(Cpu& cpu, Bus& bus, bool discard, u16 wanted) {
    if (!bus.intr_wait_satisfied(discard, wanted)) cpu.branch_to(cpu.regs[kRegPc]);
}

}  // namespace

bool hle_swi(Cpu& cpu, Bus& bus, u32 number) {
    u32* const r = cpu.regs;
    switch (number) {
        case kRegisterRamReset:
            bus.spend_in_bios(hle::ram_reset(bus, r[0]) * hle::kRamResetWordCycles);
            return true;
        case kHalt:
            bus.halted = true;
            return true;
        case kIntrWait:
            intr_wait(cpu, bus, r[0] != 0, static_cast<u16>(r[1] & kHalfwordMask));
            return true;
        case kVBlankIntrWait:
            intr_wait(cpu, bus, true, kIrqVBlank);
            return true;
        case kDiv:
            divide(cpu, static_cast<s32>(r[0]), static_cast<s32>(r[1]));
            return true;
        case kDivArm:
            divide(cpu, static_cast<s32>(r[1]), static_cast<s32>(r[0]));
            return true;
        case kSqrt:
            r[0] = hle::square_root(r[0]);
            return true;
        case kArcTan:
            r[0] = hle::arc_tangent(r[0]);
            return true;
        case kArcTan2:
            r[0] = hle::arc_tangent2(r[0], r[1]);
            return true;
        case kCpuSet:
            bus.spend_in_bios(hle::cpu_set(bus, r[0], r[1], r[2]) * hle::kCpuSetUnitCycles);
            return true;
        case kCpuFastSet:
            bus.spend_in_bios(hle::cpu_fast_set(bus, r[0], r[1], r[2]) *
                              hle::kCpuFastSetWordCycles);
            return true;
        case kGetBiosChecksum:
            r[0] = hle::kBiosChecksum;
            return true;
        case kBgAffineSet:
            bus.spend_in_bios(hle::bg_affine_set(bus, r[0], r[1], r[2]) *
                              hle::kBgAffineEntryCycles);
            return true;
        case kObjAffineSet:
            bus.spend_in_bios(hle::obj_affine_set(bus, r[0], r[1], r[2], r[3]) *
                              hle::kObjAffineEntryCycles);
            return true;
        case kBitUnPack:
            bus.spend_in_bios(hle::bit_unpack(bus, r[0], r[1], r[2]) * hle::kBitUnpackUnitCycles);
            return true;
        case kLz77UnCompWram:
        case kLz77UnCompVram:
            bus.spend_in_bios(hle::decompress(bus, hle::Codec::Lz77, r[0], r[1]));
            return true;
        case kHuffUnComp:
            bus.spend_in_bios(hle::decompress(bus, hle::Codec::Huffman, r[0], r[1]));
            return true;
        case kRlUnCompWram:
        case kRlUnCompVram:
            bus.spend_in_bios(hle::decompress(bus, hle::Codec::RunLength, r[0], r[1]));
            return true;
        case kMidiKey2Freq:
            r[0] = hle::midi_key_to_freq(bus.read32(r[0] + kMidiFreqOffset), r[1], r[2]);
            return true;
        default:
            return false;
    }
}

}  // namespace zolvak::core
