#pragma once
// Save states: the whole emulated console frozen into one byte string.
//
// File layout: the magic "QORVST01", the SHA-256 of the cartridge image, of
// the 16 KB BIOS array and of the payload, then the payload (the Cpu part,
// then the Bus part, every field little-endian in a fixed order with no
// names or padding). A state is bound to one image and one BIOS mode.
//
// Loading is all or nothing: the bytes are parsed into a separate `Cpu` and
// `BusSnapshot`, every check runs, and only then is the machine touched. A
// refused state returns one of the fixed texts below and leaves the machine
// exactly as it was.
//
// Callers: the save-slot manager and the headless harnesses, on the
// emulation thread while no guest code runs. `read_state_preview` touches no
// machine and may run on any thread.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/backup.hpp"
#include "core/bus.hpp"
#include "core/cpu.hpp"
#include "core/rtc.hpp"

namespace zolvak::core {

struct Machine;

inline constexpr std::string_view kStateMagic = "QORVST01";
inline constexpr std::size_t kStateDigestSize = 32;
inline constexpr std::size_t kStateHeaderSize = 8 + 3 * kStateDigestSize;  // 104
inline constexpr std::size_t kStateMinSize = 8;
inline constexpr std::size_t kStateMaxSize = 0x800000;
// Longest vector a state may announce; checked before anything is allocated.
inline constexpr u64 kStateVectorLimit = 0x100000;
// Room for a state without a Flash chip, reserved up front.
inline constexpr std::size_t kStatePayloadReserve = 600000;

// Where the fields of a state lie, for the CPU part without a pending
// branch: the header's three digests, then the CPU part, then the Bus part,
// whose offsets are fixed up to the chips' presence flags (what follows
// moves with the chips an image has and the samples its FIFOs hold). The
// writer checks that it puts each named field here.
namespace state_layout {
inline constexpr std::size_t kRomDigest = kStateMagic.size();
inline constexpr std::size_t kBiosDigest = kRomDigest + kStateDigestSize;
inline constexpr std::size_t kPayloadDigest = kBiosDigest + kStateDigestSize;
inline constexpr std::size_t kCpu = kStateHeaderSize;
inline constexpr std::size_t kCpsr = kCpu + 16 * sizeof(u32);  // after r0-r15
inline constexpr std::size_t kCpuSize = 181;
inline constexpr std::size_t kBus = kCpu + kCpuSize;
// A memory array is a 64-bit count and its bytes.
inline constexpr std::size_t kCount = sizeof(u64);
inline constexpr std::size_t kEwramCount = kBus;
inline constexpr std::size_t kSramCount = kEwramCount + 6 * kCount + kEwramSize + kIwramSize +
                                          kIoSize + kPaletteSize + kVramSize + kOamSize;
inline constexpr std::size_t kCycles = kSramCount + kCount + kSramSize;
inline constexpr std::size_t kIrqMaster = kCycles + 8 + 2 + 2;
// The timers follow the interrupt flags, the keys and the second wave bank.
inline constexpr std::size_t kTimer0 = kIrqMaster + 1 + 1 + 1 + 2 + 1 + kWaveBankSize;
inline constexpr std::size_t kTimerSize = 2 + 1 + 2 + 8;  // reload, control, counter, last
inline constexpr std::size_t kDmaSize = 4 + 4 + 2 + 2 + 4 + 4;
inline constexpr std::size_t kLineStart = kTimer0 + 4 * kTimerSize + 4 * kDmaSize;
inline constexpr std::size_t kInHblank = kLineStart + 8;
// The frame (its pixel count, then the pixels) follows the line phase, the
// frame flag and the frame number; then the affine references, the
// unserved SWIs and the BIOS latch and flags.
inline constexpr std::size_t kFrame = kInHblank + 1 + 1 + 8;
inline constexpr std::size_t kBackupKind =
    kFrame + kCount + 2 * kFramePixels + 4 * 4 + 2 + 8 + 4 + 1 + 1;
// One presence flag each, the chip's record right after its flag when set.
inline constexpr std::size_t kFlashFlag = kBackupKind + 1;
inline constexpr std::size_t kEepromFlag = kFlashFlag + 1;  // after an absent Flash
inline constexpr std::size_t kClockFlag = kEepromFlag + 1;  // after no Flash nor EEPROM
// The sound channels' record (`write_apu`).
inline constexpr std::size_t kApuSize = 130;
}  // namespace state_layout

// Appends fields little-endian.
class StateWriter {
public:
    explicit StateWriter(std::vector<u8>& out) : out_(out) {}

    void put8(u8 v) { out_.push_back(v); }
    void put16(u16 v) { put_le(v, 2); }
    void put32(u32 v) { put_le(v, 4); }
    void put64(u64 v) { put_le(v, 8); }
    void put_s8(s8 v) { put8(static_cast<u8>(v)); }
    void put_s32(s32 v) { put32(static_cast<u32>(v)); }
    void put_s64(s64 v) { put64(static_cast<u64>(v)); }
    void put_flag(bool v) { put8(v ? 1 : 0); }
    void put_raw(std::span<const u8> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // A vector of bytes: 64-bit count, then the bytes.
    void put_bytes(std::span<const u8> bytes) {
        put64(bytes.size());
        put_raw(bytes);
    }

private:
    void put_le(u64 v, int size) {
        for (int i = 0; i < size; ++i) out_.push_back(static_cast<u8>(v >> (8 * i)));
    }
    std::vector<u8>& out_;
};

// Reads fields in order from a payload. The first failure is kept and every
// later read yields zero without looking at the bytes, so a caller may read
// a whole record and check `error()` once; nothing read after a failure is
// acted upon.
class StateReader {
public:
    explicit StateReader(std::span<const u8> payload) : data_(payload) {}

    u8 get8();
    u16 get16();
    u32 get32();
    u64 get64();
    s8 get_s8() { return static_cast<s8>(get8()); }
    s32 get_s32() { return static_cast<s32>(get32()); }
    s64 get_s64() { return static_cast<s64>(get64()); }
    // 0 or 1; anything else fails with "invalid boolean".
    bool get_flag();
    // A byte in 0..last; anything else fails with `message`.
    u8 get_enum(u8 last, const char* message);
    void get_raw(std::span<u8> out);
    // A vector of bytes: 64-bit count, then the bytes.
    std::vector<u8> get_bytes();
    // The same into `into`, whose storage is kept when it is large enough;
    // empty on failure.
    void get_bytes(std::vector<u8>& into);
    // The element count of a vector whose elements the caller then reads,
    // after checking the limit and that the elements are there; 0 on failure.
    u64 get_count(u64 element_size);

    void fail(const char* message) {
        if (!error_) error_ = message;
    }
    bool failed() const { return error_ != nullptr; }
    const char* error() const { return error_; }
    u64 position() const { return pos_; }
    u64 size() const { return data_.size(); }

private:
    // Claims the next `size` bytes; fails when they are not all there.
    bool take(u64 size);
    u64 get_le(int size);

    std::span<const u8> data_;
    u64 pos_ = 0;
    const char* error_ = nullptr;
};

// The EEPROM as parsed, before its lengths are checked.
struct EepromSnapshot {
    std::vector<u8> data;
    std::vector<u8> bits;
    EepromMode mode;
    bool wide = false;
};

// Every Bus-part field of a state, parsed apart from any machine.
struct BusSnapshot {
    std::vector<u8> ewram, iwram, io, palette, vram, oam, sram;
    u64 cycles = 0;
    u16 irq_enable = 0;
    u16 irq_flags = 0;
    u8 irq_master = 0;
    bool halted = false;
    bool intr_wait_armed = false;
    u16 keyinput = 0;
    bool keypad_latch = false;
    std::array<u8, kWaveBankSize> wave_bank{};
    std::array<Timer, 4> timers{};
    std::array<DmaChannel, 4> dma{};
    u64 line_start = 0;
    bool in_hblank = false;
    bool frame_ready = false;
    u64 frame_count = 0;
    std::vector<u16> frame;
    std::array<s32, 4> bg_ref{};
    std::array<bool, 2> bg_ref_reload{};
    u64 unhandled_swi = 0;
    u32 bios_latch = 0;
    bool real_bios = false;
    bool in_bios = false;
    BackupKind backup_kind = BackupKind::None;
    std::optional<Flash> flash;
    std::optional<EepromSnapshot> eeprom;
    std::optional<Rtc> rtc;
    std::array<std::vector<s8>, 2> fifo;
    std::array<s8, 2> fifo_sample{};
    u64 next_sample = 0;
    sound::Apu apu{};
    u64 next_event = 0;
};

// The Cpu part and the Bus part, appended to `out`.
void write_cpu_state(const Cpu& cpu, std::vector<u8>& out);
void write_bus_state(const Bus& bus, std::vector<u8>& out);
// The same parts read back; the reader's error text on failure.
Result<Cpu> read_cpu_state(StateReader& reader);
// The Bus part fills every field of `into`, reusing its buffers.
Status read_bus_state(StateReader& reader, BusSnapshot& into);

// The consistency checks a parsed snapshot must pass before it is used.
Status validate_state(const BusSnapshot& snapshot);
// Installs a checked snapshot into the running bus: state-bearing fields are
// replaced, audio output emptied, the game modules rebuilt from the running
// image; the image, BIOS, widened picture and capture switches stay.
void adopt_state(Bus& bus, BusSnapshot&& snapshot);

// The whole state of a machine. Never fails.
std::vector<u8> save_state(const Machine& machine);
// Replaces the machine's state with `bytes`, or leaves it untouched and
// returns the reason.
Status load_state(Machine& machine, std::span<const u8> bytes);
// The same, parsing into `parsed`, whose buffers are filled again rather
// than made anew: for a caller that loads many states in a row.
Status load_state(Machine& machine, std::span<const u8> bytes, BusSnapshot& parsed);

struct StatePreview {
    std::vector<u8> ewram;   // 262,144 bytes
    std::vector<u16> frame;  // 240 x 160 pixels
};
// The work RAM and picture of a state, without a machine and without
// checking which image or BIOS it belongs to.
Result<StatePreview> read_state_preview(std::span<const u8> bytes);

}  // namespace zolvak::core
