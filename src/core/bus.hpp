#pragma once
// The console's bus: every byte of guest memory, the I/O register file, and
// the state that the memory map, the scanline scheduler, the timers, DMA,
// the interrupt controller and the audio tick work on, plus the per-machine
// state of the picture unit and, opaque, that of the game (`game_state()`), so
// that one reference to the bus reaches everything a bus event may touch.
//
// Contract:
// - The Bus lives inside `Machine` (machine.hpp), which is heap-allocated:
//   the record is several megabytes. Nothing in it points back into the
//   Machine; functions that need the CPU too take the Machine.
// - What translated code reads and writes in place (work RAM and the clock)
//   is `GuestState`, a standard-layout base reached by `offsetof`. The
//   state the commands, the session and the sound shadows hand in or take
//   out (the frame flag, the keys, the capture and its output, the picture
//   switches, the BIOS flag, the shadows) is private behind named
//   operations, so that nothing outside the console assigns it. The other
//   fields are public, named as the core, the picture unit, the
//   translator's runtime and save states refer to them.
// - read8 ... write32 serve the exact byte address they are given; callers
//   on the CPU side align halfword and word addresses first (except for the
//   backup chips, see `cpu_access_address`). An I/O access wider than a byte
//   is a sequence of byte accesses, lowest address first. The backup chips
//   sit on an 8-bit bus: a wider read there repeats the addressed byte in
//   every lane, and a wider write stores one byte, the lane the address
//   selects.
// - Whoever advances `cycles` runs the due events afterwards (`advance` or
//   `run_due_events`).
// - Emulation thread only. The picture unit's margin-row workers read the
//   arrays directly (never through these functions) while the emulation
//   thread waits for them.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/types.hpp"
#include "core/backup.hpp"
#include "core/game_hooks.hpp"
#include "core/identity.hpp"
#include "core/io_regs.hpp"
#include "core/keypad.hpp"
#include "core/memory_map.hpp"
#include "core/rtc.hpp"
#include "core/switches.hpp"
#include "ppu/frame.hpp"
#include "ppu/line_state.hpp"
#include "sound/apu.hpp"
#include "sound/shadow.hpp"

namespace zolvak::core {

// Picture buffers.
inline constexpr std::size_t kScreenWidth = 240;
inline constexpr std::size_t kScreenHeight = 160;
inline constexpr std::size_t kFramePixels = kScreenWidth * kScreenHeight;
inline constexpr std::size_t kWideFrameWidth = 1536;
inline constexpr std::size_t kWideFrameHeight = 800;
inline constexpr std::size_t kWideFramePixels = kWideFrameWidth * kWideFrameHeight;

// Scanline timing, in CPU cycles (16,777,216 Hz).
inline constexpr u64 kCyclesPerLine = 1232;
inline constexpr u64 kHBlankStart = 1006;  // cycle of the line at which HBlank begins
inline constexpr u64 kLinesPerFrame = 228;
inline constexpr u64 kVisibleLines = 160;
inline constexpr u64 kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;  // 280,896
inline constexpr u64 kDiagnosticFrames = 30;  // sampling period of the game diagnostics

// Audio: one stereo sample every 256 cycles (65,536 Hz).
inline constexpr u64 kCyclesPerSample = 256;
// Output arrays take a value pair only while they hold at most this many values.
inline constexpr std::size_t kAudioArrayLimit = 0x1FFFF;
inline constexpr std::size_t kFifoEventLimit = 65536;
inline constexpr std::size_t kFifoCapacity = 32;

// Interrupt request bits of IE/IF.
inline constexpr u16 kIrqVBlank = 1u << 0;
inline constexpr u16 kIrqHBlank = 1u << 1;
inline constexpr u16 kIrqVCount = 1u << 2;
inline constexpr u16 kIrqTimer0 = 1u << 3;  // timer i: bit 3 + i
inline constexpr u16 kIrqDma0 = 1u << 8;    // channel i: bit 8 + i
inline constexpr u16 kIrqKeypad = 1u << 12;

// The halfword in which the software BIOS's interrupt waits collect the
// flags that the game's interrupt handler acknowledges.
inline constexpr u32 kBiosIrqFlagsAddress = 0x03007FF8;

// Initial BIOS read latch: the word the BIOS leaves after booting a game.
inline constexpr u32 kBiosLatchBoot = 0xE129F000;

// The address a CPU halfword or word access of `size` bytes puts on the bus.
// The 16- and 32-bit buses ignore the low address bits, so the access is
// aligned; the backup chips sit on an 8-bit bus that sees the exact address
// (a wide read there returns that one byte in every lane, and a wide write
// stores one byte). The interpreter and the runtime callbacks of translated
// code both go through this, so the two engines agree.
constexpr u32 cpu_access_address(u32 address, u32 size) {
    return region_of(address) == Region::Backup ? address : address & ~(size - 1);
}

struct Timer {
    u64 last = 0;     // cycle time up to which `counter` has been advanced
    u16 reload = 0;   // TMxCNT_L as written
    u16 counter = 0;  // the live count
    u8 control = 0;   // TMxCNT_H low byte
};

// Timer control (TMxCNT_H low byte); bits 0-1 select the prescaler.
inline constexpr u8 kTimerPrescalerMask = 0x03;
inline constexpr u8 kTimerCountUp = 1u << 2;  // advances when the timer below overflows
inline constexpr u8 kTimerIrq = 1u << 6;
inline constexpr u8 kTimerEnable = 1u << 7;
// A counter wraps after 0xFFFF; one period is kTimerWrap - reload ticks.
inline constexpr u64 kTimerWrap = 0x10000;

// Timer control bits 0-1 as a shift: 1, 64, 256 or 1024 cycles per tick.
constexpr u32 timer_prescaler_shift(u8 control) {
    constexpr std::array<u32, 4> kShifts{0, 6, 8, 10};
    return kShifts[control & kTimerPrescalerMask];
}

// Whether a timer counts cycles by itself: enabled and not cascaded (this
// holds for timer 0 too, which never counts while its count-up bit is set).
constexpr bool timer_counts_cycles(u8 control) {
    return (control & kTimerEnable) != 0 && (control & kTimerCountUp) == 0;
}

struct DmaChannel {
    u32 src = 0;      // DMAxSAD as written
    u32 dst = 0;      // DMAxDAD as written
    u32 cur_src = 0;  // working addresses, latched when the channel is enabled
    u32 cur_dst = 0;
    u16 count = 0;    // DMAxCNT_L; 0 means the channel's maximum
    u16 control = 0;  // DMAxCNT_H
};

// Start timings of DMAxCNT_H bits 12-13.
inline constexpr u32 kDmaTimingImmediate = 0;
inline constexpr u32 kDmaTimingVBlank = 1;
inline constexpr u32 kDmaTimingHBlank = 2;
inline constexpr u32 kDmaTimingSpecial = 3;  // FIFO refills (channels 1 and 2)

constexpr u32 dma_timing(u16 control) {
    return (control >> 12) & 3;
}

inline constexpr u16 kDmaEnable = 1u << 15;  // DMAxCNT_H

// One Direct Sound FIFO pop recorded while audio capture is on.
struct FifoEvent {
    s8 sample = 0;   // the FIFO's output after the pop
    s32 period = 0;  // the driving timer's period in CPU cycles
};

// A Direct Sound FIFO: up to 32 signed samples, oldest first. A fixed ring,
// so pushes and pops never allocate.
class SampleFifo {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kFifoCapacity; }
    // The i-th queued sample, 0 = oldest.
    s8 operator[](std::size_t i) const { return bytes_[(head_ + i) % kFifoCapacity]; }

    // Appends unless full; returns whether the sample was kept.
    bool push(s8 sample) {
        if (full()) return false;
        bytes_[(head_ + size_) % kFifoCapacity] = sample;
        ++size_;
        return true;
    }
    // Removes the oldest sample; the FIFO must not be empty.
    s8 pop() {
        const s8 sample = bytes_[head_];
        head_ = (head_ + 1) % kFifoCapacity;
        --size_;
        return sample;
    }
    void clear() { head_ = size_ = 0; }

private:
    std::array<s8, kFifoCapacity> bytes_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Bits of `Bus::hooks_armed`. The game arms its four through its `armed`
// (kHooksGame); the console knows of each only what it must do while the
// bit is set.
inline constexpr u32 kHookGameEntries = 1u << 0;  // the game hears of every code entry
inline constexpr u32 kHookGameWatch = 1u << 1;    // the game watches the addresses code reaches
inline constexpr u32 kHookGameGuard = 1u << 2;    // the game's guarded blocks ask their guard
inline constexpr u32 kHookGameWrites = 1u << 3;   // the game hears of translated code's stores
inline constexpr u32 kHookMp2k = 1u << 4;         // a sound-driver shadow is installed
inline constexpr u32 kHookGax = 1u << 5;
inline constexpr u32 kHookRdrv = 1u << 6;
inline constexpr u32 kHooksGame =
    kHookGameEntries | kHookGameWatch | kHookGameGuard | kHookGameWrites;
inline constexpr u32 kHooksPins = kHookMp2k | kHookGax | kHookRdrv;
// The hooks that must see every address translated code goes on at, so
// that while one is armed every chaining point asks the gate. The guarded
// blocks are not among them: they ask their guard at their entry. Pins
// are, where translated code may reach them (see
// `Machine::chaining_watched`).
inline constexpr u32 kHooksWatchChaining = kHookGameEntries | kHookGameWatch | kHookGameWrites;

// What translated code reads and writes in place, at offsets the generated
// C spells as constants: work RAM (word-aligned: its words are loaded and
// stored in place) and the clock. The Bus's first base, so at its start.
struct GuestState {
    alignas(8) std::array<u8, kEwramSize> ewram{};
    alignas(8) std::array<u8, kIwramSize> iwram{};
    u64 cycles = 0;
};
static_assert(std::is_standard_layout_v<GuestState>);

// The sound the bus recorded since the consumer last cleared it.
struct AudioOut {
    std::vector<s16> mix;                          // interleaved stereo hardware mix
    std::vector<s16> psg;                          // tone channels alone (while capturing)
    std::vector<float> hle;                        // sound-driver shadows (while capturing)
    std::array<std::vector<FifoEvent>, 2> fifo{};  // FIFO pops (while capturing)
};

struct BusStateAccess;
struct BusTestAccess;

struct Bus : GuestState {
    // Builds the bus for a cartridge image (moved in, never copied), with
    // the game's state and hooks when `game` accepts the image.
    // `image_sha256` is the image's digest when its loader took it already.
    // `switches` are the command's, read before the boot.
    explicit Bus(std::vector<u8> image, const GameHooks& game = {}, std::string image_sha256 = {},
                 const Switches& switches = {});

    // --- Guest memory -----------------------------------------------------
    // (ewram and iwram: GuestState)
    std::array<u8, kBiosSize> bios{};  // zeros while the BIOS runs in software
    std::array<u8, kIoSize> io{};      // stored register bytes; live ones are served by reads
    // The stored registers by name, for the units that read them.
    IoRegs io_regs() const { return IoRegs(io); }
    std::array<u8, kPaletteSize> palette{};
    std::array<u8, kVramSize> vram{};
    std::array<u8, kOamSize> oam{};
    std::vector<u8> rom;  // the cartridge image, read-only to the guest
    // `sha256_hex` of the whole image: the loader's, or taken at the first
    // ask. The image is hashed once per machine, whoever asks.
    const std::string& image_digest();
    std::array<u8, kSramSize> sram{};
    std::optional<Flash> flash;
    std::optional<Eeprom> eeprom;
    BackupKind backup_kind = BackupKind::None;
    std::optional<Rtc> rtc;

    // Empty until known (see `image_digest`).
    std::string image_sha256;
    // The command's switches, fixed when the machine is built: the picture
    // unit, the sound shadows and the game's modules take theirs from here.
    Switches switches;

    // --- Clock, scanlines, interrupts (cycles: GuestState) ------------------
    u64 line_start = 0;  // cycle time at which the current line began
    bool in_hblank = false;
    u64 next_event = kHBlankStart;
    // The earlier of `next_event` and `next_sample`, kept by whoever writes
    // either (`refresh_due`): the one time a clock charge compares with.
    u64 next_due = 0;
    u64 frame_count = 0;
    // Set when the last visible line is drawn; whoever runs frames clears it
    // (`begin_frame`) before running the next.
    bool frame_ready() const { return frame_ready_; }
    void begin_frame() { frame_ready_ = false; }
    u16 irq_enable = 0;  // IE
    u16 irq_flags = 0;   // IF
    u8 irq_master = 0;   // IME
    bool halted = false;
    // While a software BIOS service takes its time (`spend_in_bios`), the
    // clock time at which it ends; 0 otherwise.
    u64 bios_busy_until = 0;
    bool intr_wait_armed = false;
    bool keypad_latch = false;

    // --- Timers, DMA, Direct Sound -----------------------------------------
    std::array<Timer, 4> timers{};
    std::array<DmaChannel, 4> dma{};
    std::array<SampleFifo, 2> fifo{};
    std::array<s8, 2> fifo_sample{};
    std::array<u64, 2> fifo_underruns{};
    std::array<u64, 2> fifo_refills{};
    std::array<u64, 2> fifo_pushes{};

    // --- Sound --------------------------------------------------------------
    sound::Apu apu{};
    std::array<u8, kWaveBankSize> wave_bank{};  // the bank not mapped at 0x04000090
    u64 next_sample = 0;
    // Audio capture: while on, the tone channels, the shadows and the FIFO
    // pops are recorded beside the hardware mix (which is always recorded).
    bool audio_capture() const { return audio_capture_; }
    void set_audio_capture(bool on) { audio_capture_ = on; }
    // What was recorded since the last `clear_audio_out`; the consumer
    // clears it once it took the frame's share.
    const AudioOut& audio_out() const { return audio_out_; }
    void clear_audio_out() {
        audio_out_.mix.clear();
        audio_out_.psg.clear();
        audio_out_.hle.clear();
        for (auto& events : audio_out_.fifo) events.clear();
    }
    // Appends the recorded hardware mix, tone channels and FIFO pops to the
    // caller's lists and empties them here.
    void take_audio_out(std::vector<s16>& mix, std::vector<s16>& psg,
                        std::array<std::vector<FifoEvent>, 2>& fifo);
    // Appends the shadows' recorded output to `hle` and empties it here.
    void take_shadow_out(std::vector<float>& hle);
    // The sound-driver shadows, null until attached. Attaching one replaces
    // the shadow of its kind; the caller re-arms the hooks afterwards.
    sound::Mp2kHle* mp2k_hle() const { return mp2k_hle_.get(); }
    sound::GaxHle* gax_hle() const { return gax_hle_.get(); }
    sound::RdrvHle* rdrv_hle() const { return rdrv_hle_.get(); }
    void attach_shadow(std::unique_ptr<sound::Mp2kHle> shadow) { mp2k_hle_ = std::move(shadow); }
    void attach_shadow(std::unique_ptr<sound::GaxHle> shadow) { gax_hle_ = std::move(shadow); }
    void attach_shadow(std::unique_ptr<sound::RdrvHle> shadow) { rdrv_hle_ = std::move(shadow); }

    // --- Picture unit ----------------------------------------------------
    std::array<u16, kFramePixels> frame{};
    std::array<u16, kWideFramePixels> wide_frame{};
    std::vector<u16> ppu_scratch;
    std::array<s32, 4> bg_ref{};  // BG2 x, y; BG3 x, y
    std::array<bool, 2> bg_ref_reload{true, true};
    std::array<u16, 2> backdrop_latch{};  // palette colour 0 at lines 0 and 159
    ppu::LineState line{};
    // How the picture unit works, chosen by the command or the session
    // before the first frame (the report window: before any frame).
    const ppu::PictureSwitches& picture_switches() const { return picture_switches_; }
    void set_picture_switches(const ppu::PictureSwitches& switches) {
        picture_switches_ = switches;
    }

    // The widened frame's margins. The command or the play session sets
    // them between frames only (never between line 0 and the end of that
    // frame's margin pass), within `ppu::kMaxWideX` / `kMaxWideY`; the
    // renderer reads them on the emulation thread.
    const ppu::Margins& margins() const { return margins_; }
    void set_margins(const ppu::Margins& margins) { margins_ = margins; }
    // This frame's widened picture, as the session and the presenters take
    // it; valid until the next frame.
    ppu::Frame wide_picture() const { return ppu::frame_of(wide_frame, margins_); }

    // --- Game modules ------------------------------------------------------
    // The game's own data, opaque here: null until the game adopts one
    // (its `attach`, or a test's module set up on a plain machine).
    GameState* game_state() const { return game_state_.get(); }
    void adopt_game_state(GameStatePtr state) { game_state_ = std::move(state); }
    // The game watches every bus write (its log is on): translated code and
    // the interpreter then store through the bus, never straight to memory.
    // The game's `attach` says so (`watch_writes`).
    bool writes_watched() const { return writes_watched_; }
    void watch_writes(bool on) { writes_watched_ = on; }

    // --- BIOS ----------------------------------------------------------------
    u32 bios_latch = kBiosLatchBoot;  // last BIOS word fetched
    bool real_bios = false;           // a BIOS image is loaded and executed
    // Executing inside a loaded BIOS image: follows r15 while one runs, as
    // each engine tells (`follow_pc`) before it looks at the latch.
    bool in_bios() const { return in_bios_; }
    void follow_pc(u32 pc) {
        if (real_bios) in_bios_ = pc < kBiosSize;
    }
    u64 unhandled_swi = 0;  // bit (n & 63) per unserved SWI number

    // --- Per-instruction hooks (not saved) -----------------------------------
    // Which instruction hooks and sound-driver pins may act on this machine,
    // one kHook* bit each. The interpreter's step and the dispatcher test this
    // one word, so a machine with every feature off pays one compare for all
    // of them. `arm_hooks` derives it from the features' own state (switches
    // are read there, not per instruction); it runs at construction and at
    // every frame start, and must run again whenever a feature is installed
    // or removed in between (a sound-driver shadow, the game log).
    u32 hooks_armed = 0;
    void arm_hooks() {
        u32 armed = game_hooks.armed(*this) & kHooksGame;
        if (mp2k_hle_) armed |= kHookMp2k;
        if (gax_hle_) armed |= kHookGax;
        if (rdrv_hle_) armed |= kHookRdrv;
        hooks_armed = armed;
    }
    // The game's entry points: the empty table unless the game accepted the
    // image at construction (see game_hooks.hpp).
    GameHooks game_hooks{};

    // --- Key input -------------------------------------------------------------
    // The buttons held from now on, as KEYINPUT reads them (active low): the
    // player's, a recorded script's or the profile run's. The keypad
    // interrupt looks at them at its next check.
    void set_keys(u16 active_low) { keyinput_ = active_low; }
    u16 keys() const { return keyinput_; }

    // --- Memory map (bus_memory.cpp) ---------------------------------------
    template <class T>
    T read(u32 address);
    template <class T>
    void write(u32 address, T value);

    // The bytes behind an aligned access of `size` bytes when it is plain
    // memory with no side effect: EWRAM, IWRAM, palette, VRAM, OAM and the
    // cartridge image outside its special windows (reads); EWRAM, IWRAM,
    // palette and OAM halfwords and words (writes). Null otherwise: the
    // caller then goes through read8 ... write32.
    const u8* plain_read(u32 address, u32 size) const {
        switch (address >> 24) {
            case 0x02:
                return ewram.data() + (address & kEwramMask);
            case 0x03:
                return iwram.data() + (address & kIwramMask);
            case 0x05:
                return palette.data() + (address & (kPaletteSize - 1));
            case 0x06: {
                u32 offset = address & kVramWindowMask;
                if (offset >= kVramMirrorStart) offset -= kVramMirrorShift;
                return vram.data() + offset;
            }
            case 0x07:
                return oam.data() + (address & (kOamSize - 1));
            case 0x08:
            case 0x09:
            case 0x0A:
            case 0x0B:
            case 0x0C:
                return plain_rom(address, size);
            default:
                return nullptr;
        }
    }
    // The cartridge-image part of `plain_read`, for an address in regions
    // 0x08-0x0C: below offset 0x100 lies the clock port (0x0D may be the
    // EEPROM, and is not asked).
    const u8* plain_rom(u32 address, u32 size) const {
        const u32 offset = address & kCartMask;
        if (offset >= 0x100 && offset + size <= rom.size()) return rom.data() + offset;
        return nullptr;
    }
    u8* plain_write(u32 address, u32 size) {
        // Byte writes to the palette and OAM are not plain stores (the
        // palette doubles them, OAM drops them); VRAM is left to the bus.
        const u32 region = address >> 24;
        const bool plain =
            region == 0x02 || region == 0x03 || (size > 1 && (region == 0x05 || region == 0x07));
        return plain ? const_cast<u8*>(plain_read(address, size)) : nullptr;
    }

    u8 read8(u32 address);
    u16 read16(u32 address);
    u32 read32(u32 address);
    void write8(u32 address, u8 value);
    void write16(u32 address, u16 value);
    void write32(u32 address, u32 value);
    // The split forms of wider reads: byte by byte, and halfword by halfword.
    u16 read16_bytes(u32 address);
    u32 read32_halves(u32 address);

    // --- I/O registers (bus_io.cpp); `offset` is below kIoSize ---------------
    u8 read_io(u32 offset);
    void write_io(u32 offset, u8 written);
    // The byte before the read mask: live values for the live registers.
    u8 live_io(IoKind kind, u32 offset);
    // DISPSTAT low byte with its live VBlank, HBlank and VCOUNT-match bits.
    u8 read_dispstat() const;

    // --- Scanlines and interrupts (bus_timing.cpp) ---------------------------
    // The line number of the line in progress (from `line_start`).
    u32 current_line() const {
        return static_cast<u32>(line_start / kCyclesPerLine % kLinesPerFrame);
    }
    // Handles the line event that is due, if any, then refreshes `next_event`.
    // `hblank_dma_end` is the cycle at which the HBlank transfers started by
    // an earlier event of the same catch-up finish (0 when none ran).
    void line_event(u64& hblank_dma_end);
    void next_event_time();
    void check_keypad_irq();
    // The bus side of IntrWait / VBlankIntrWait in the software BIOS.
    bool intr_wait_satisfied(bool discard, u16 mask);
    // Runs every due line event in order, bringing audio along, then audio
    // up to the clock.
    void run_due_events();
    // Runs every due line event in order. With `samples_wait` (asked of
    // `samples_may_wait` before), the samples due meanwhile are left for the
    // caller's next `audio_tick`, except those before the frame's end: it
    // arms hooks that may start making samples another way, so they are
    // made first, and whether later ones may wait is asked again.
    void run_line_events(bool samples_wait);
    // Whether the samples due while line events run may be made after them:
    // they are all alike and no line event changes what they are made of,
    // so the same samples come out, with the same sequencer phase, in one
    // call rather than one or two per event.
    bool samples_may_wait() const { return samples_alike() && line_events_leave_sound(); }
    // Whether the event at `next_event` finishes the frame: the end of the
    // last visible line.
    bool frame_ends_at_next_event() const {
        return in_hblank && current_line() == kVisibleLines - 1;
    }
    // Whether the line events leave the sound's inputs alone: no timer
    // counts cycles (so none overflows to pop a FIFO) and no DMA channel is
    // enabled (so none writes a sound register).
    bool line_events_leave_sound() const { return !any_timer_counts() && !any_dma_enabled(); }
    // Whether some timer counts cycles by itself: otherwise none advances
    // or overflows, whatever the clock does.
    bool any_timer_counts() const {
        for (const Timer& t : timers) {
            if (timer_counts_cycles(t.control)) return true;
        }
        return false;
    }
    // Whether any DMA channel is enabled, whatever its start timing.
    bool any_dma_enabled() const {
        return ((dma[0].control | dma[1].control | dma[2].control | dma[3].control) & kDmaEnable) !=
               0;
    }
    // A software BIOS service did its work at once and now takes `cost`
    // cycles of the console's time. The CPU sleeps as in a halt, but until
    // the clock reaches the service's end rather than until an interrupt
    // (the console's routine runs with interrupts masked), so lines, timers
    // and sound go on while it lasts, and a frame ends inside a long call
    // as on the console instead of the call passing many frames in one
    // step. The service's time begins with the SWI's own step.
    void spend_in_bios(u64 cost) {
        if (cost == 0) return;
        bios_busy_until = cycles + cost;
        halted = true;
    }
    // Whether a halted CPU sleeps on: a halt until an enabled interrupt is
    // flagged (IME does not matter), a BIOS service until its time is up.
    bool sleeping() const {
        if (bios_busy_until != 0) return cycles < bios_busy_until;
        return (irq_enable & irq_flags) == 0;
    }
    // Moves the clock of a sleeping CPU on to the next event, or to the end
    // of the BIOS service's time when that comes first; never back.
    void sleep_to_next_event() {
        u64 until = next_event;
        if (bios_busy_until != 0 && bios_busy_until < until) until = bios_busy_until;
        if (cycles < until) cycles = until;
    }
    void wake() {
        halted = false;
        bios_busy_until = 0;
    }
    // Charges `cost` cycles and runs the due events.
    // Calls out only when a line event or an audio sample fell due: audio
    // produces nothing before `next_sample`, so skipping it is exact.
    void advance(u64 cost) {
        cycles += cost;
        if (cycles >= next_due) run_due_events();
    }
    void refresh_due() { next_due = next_event < next_sample ? next_event : next_sample; }

    // --- Timers, DMA and FIFOs (bus_dma.cpp) --------------------------------
    void update_timers();
    void timer_overflow(u32 index, u64 count);
    u16 read_timer(u32 index);
    void write_timer_control(u32 index, u8 value);
    void write_dma_control(u32 channel, u8 value);
    // Starts every enabled channel with this start timing. Asked at every
    // line, mostly with no channel enabled at all.
    void trigger_dma(u32 timing) {
        if (any_dma_enabled()) trigger_dma_channels(timing);
    }
    void trigger_dma_channels(u32 timing);
    void run_dma(u32 channel);
    void fifo_push(u32 fifo_index, u8 value);

    // --- Audio (bus_audio.cpp) -----------------------------------------------
    // Produces every sample whose time is at or before min(until, cycles).
    // Asked before and after every event, mostly with nothing due yet.
    void audio_tick(u64 until) {
        const u64 limit = until < cycles ? until : cycles;
        if (limit >= next_sample) produce_samples(limit);
    }
    // One sample of the hardware mix: the tone channels' sample with the
    // FIFO outputs as SOUNDCNT_H routes them, silent with the master off.
    sound::StereoSample hardware_mix(sound::StereoSample psg) const;
    // Whether every sample until the next event is the same and nothing
    // but the mix records it: no tone channel plays and no capture stream
    // or sound-driver shadow renders. Only an event or a register write can
    // change the FIFO outputs and registers such a sample is made of.
    bool samples_alike() const {
        return !audio_capture_ && apu.active_channels() == 0 && !mp2k_hle_ && !gax_hle_ &&
               !rdrv_hle_;
    }
    // Sound-driver pins reached by translated code (the interpreter checks
    // its own in Machine::step). Each does nothing without its shadow.
    void mp2k_hook(u32 key);
    void gax_hook(u32 key, u32 r0);
    void rdrv_hook(u32 key);
    sound::HleMemView hle_view() const { return {rom, ewram, iwram}; }

    // --- Backup memory (backup.cpp) --------------------------------------------
    // Copies a cartridge save into the active backup memory.
    void load_backup(std::span<const u8> save);
    // The bytes of the active backup memory; none without one.
    std::optional<std::span<const u8>> backup_bytes() const;

private:
    // Save states read and restore the private fields too (state.cpp).
    friend struct BusStateAccess;
    // Tests set the recorded audio directly (tests/support/bus_access.hpp).
    friend struct BusTestAccess;

    bool frame_ready_ = false;
    u16 keyinput_ = kNoKeysPressed;  // KEYINPUT, active low
    bool audio_capture_ = false;
    AudioOut audio_out_;
    std::unique_ptr<sound::Mp2kHle> mp2k_hle_;
    std::unique_ptr<sound::GaxHle> gax_hle_;
    std::unique_ptr<sound::RdrvHle> rdrv_hle_;
    ppu::PictureSwitches picture_switches_{};
    ppu::Margins margins_{};
    bool in_bios_ = false;
    bool writes_watched_ = false;
    GameStatePtr game_state_;

    // `audio_tick` once a sample is due: every sample up to `limit`.
    void produce_samples(u64 limit);
    // The samples of playing tone channels or of capture streams, one by
    // one; kept apart so that the silent case above stays small.
    [[gnu::noinline]] void mix_samples(u64 limit);
    // Whether an access of `size` bytes touches the clock port or the
    // EEPROM window (then it is served byte by byte).
    bool in_cart_window(u32 address, u32 size) const;
    u8 cart_read8(u32 address);
    void cart_write8(u32 address, u8 value);
    // SRAM, or the Flash chip's command input when one is present.
    void backup_write8(u32 address, u8 value);
};

}  // namespace zolvak::core
