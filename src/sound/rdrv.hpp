#pragma once
// Shadow of the game's in-house sound driver.
//
// The driver mixes its voices in ARM code it copies to IWRAM and plays the
// result through the Direct Sound FIFOs. The shadow finds that mixer by its
// first instructions, derives from the surrounding code where the driver
// keeps its voice tables, volumes and tick length (`rdrv_analyse`), reads the
// voices each time the mixer starts (the main pin) or a note is keyed (the
// key pins), and renders them at 65,536 Hz one driver tick behind, with
// linear interpolation. A copy of its output at the driver's own rate feeds
// the ShadowMonitor, which compares it with the FIFOs.
//
// The bus calls `locate` per output sample until the shadow is `engaged`,
// then `render`; pins call `step`. Unreadable guest memory never fails an
// operation. Owned by the bus as an optional box; emulation thread only.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/types.hpp"
#include "core/switches.hpp"
#include "sound/monitor.hpp"
#include "sound/mp2k.hpp"

namespace zolvak::sound {

// Addresses the shadow derives from the driver's code; 0 = none.
struct RdrvBlob {
    u32 entry_pin = 0;
    u32 key_pin = 0;
    u32 fx_key_pin = 0;
    u32 fx_voices = 0;
    u32 fx_count = 0;
    u32 music_voices = 0;
    u32 music_count = 0;
    u32 music_gate = 0;
    u32 chunk_var = 0;
    u32 fx_volume = 0;
    u32 tune_volume = 0;
    u32 volume_table = 0;
    u32 scale_table = 0;
};

// The values that the ARM PC-relative loads (LDR Rd, [PC, #±imm]) between
// `from` and `to` fetch, in code order; loads whose value is unreadable are
// left out.
std::vector<u32> rdrv_literals(const HleMemView& view, u32 from, u32 to);
// The blob of the mixer whose first instructions stand at `mixer` in IWRAM,
// or none when the code around it does not have the expected shape.
std::optional<RdrvBlob> rdrv_analyse(const HleMemView& view, u32 mixer);

inline constexpr std::size_t kRdrvSlots = 128;
inline constexpr std::size_t kRdrvRing = 1024;

// One voice as read at a main step.
struct RdrvSnap {
    double pos = 0.0;
    double end = 0.0;
    double cache_step = 0.0;  // bytes per driver sample, from key-pin steps
    double start = 0.0;
    double tel_step = std::numeric_limits<double>::quiet_NaN();  // bytes per output sample
    u32 addr = 0;
    u32 loop = 0;
    u32 instr = 0;
    float gain = 0.0f;
    bool valid = false;
    bool looping = false;
};

// One voice as the renderer plays it.
struct RdrvVoice {
    double pos = 0.0;
    double end = 0.0;
    double step = std::numeric_limits<double>::quiet_NaN();  // bytes per output sample
    u32 addr = 0;
    u32 loop = 0;
    u32 instr = 0;
    float gain_from = 0.0f;
    float gain_to = 0.0f;
    bool valid = false;
    bool looping = false;
    bool dead = false;
};

// Discontinuity statistics of one cause.
struct RdrvDisc {
    u64 count = 0;
    double sum = 0.0;
};

// The main steps (counted by `RdrvHle::hooks`) whose ticks the trace shows.
struct RdrvTraceRange {
    u64 lo = 0;
    u64 hi = 599;
};

struct RdrvHle {
    ShadowMonitor monitor;
    std::array<RdrvSnap, kRdrvSlots> snaps{};
    std::array<RdrvVoice, kRdrvSlots> voices{};
    u64 hooks = 0;
    u64 stale = 0;
    u64 bad_waves = 0;
    u64 voice_count = 0;
    double mix_step = 65536.0 / 13379.0;  // output samples per driver sample
    double countdown = 0.0;
    u64 last_step = 0;
    u64 last_key = 0;
    double since_step = 0.0;
    double last_gap = std::numeric_limits<double>::max();
    std::array<double, 16> gap_history{};
    double gap_sum = 0.0;
    u32 gap_count = 0;
    u32 gap_sum_count = 0;
    std::array<float, kRdrvRing> ring{};
    u64 ring_len = 0;
    u64 ring_write = 0;
    u64 ring_read = 0;
    std::array<RdrvDisc, 4> disc_stats{};  // boundary, wrap, death, interior
    u64 carries = 0;
    u64 snap_count = 0;
    double carry_abs = 0.0;
    double carry_bias = 0.0;
    RdrvBlob blob;
    // entry, key and fx-key pins of the blob, as the CPU paths compare them.
    std::array<u32, 3> pins{};
    float held_sample = 0.0f;
    u32 probe_count = 0;
    float disc_prev = 0.0f;
    bool active = true;
    bool engaged = false;
    bool stepped = false;
    bool draining = false;
    bool boundary = false;
    bool disc_on = false;  // the discontinuity census (SoundSwitches::rdrv_disc)
    // The main steps whose ticks are traced; none when the trace is off.
    std::optional<RdrvTraceRange> trace;

    explicit RdrvHle(const core::SoundSwitches& switches = {});

    void locate(const HleMemView& view);
    void step(const HleMemView& view, u64 now, u32 pc);
    HleSample render(const HleMemView& view, FifoWord fifo, u64 now);
    std::string print_disc_report() const;

    bool is_pin(u32 key) const { return std::find(pins.begin(), pins.end(), key) != pins.end(); }

private:
    void adopt(const RdrvBlob& found);
    void step_key(const HleMemView& view, u64 now, u32 pc);
    void step_main(const HleMemView& view, u64 now, u32 pc);
    void fill_ring(const HleMemView& view);
    // Steps of render: the driver stopped calling its mixer; play what it
    // queued; mix the voices for one sample.
    void on_stall(const HleMemView& view, u64 since_step, u64 now);
    HleSample play_queued(LanePair hw);
    float mix_voices(const HleMemView& view, double ramp, bool& died, bool& wrapped);
};

}  // namespace zolvak::sound
