/*
 * Measures UI frame cost for the QORV_UI_TIMING probe. Each sample adds elapsed milliseconds to
 * running sums and maxima. Once kTimingWindow samples have gathered, the _at methods return one
 * summary line and start a new window. frame_sample and present_sample read the clock and write
 * any line to standard error; the _at forms take the time as an argument and return the line
 * instead.
 */
#include "session/timing_probe.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "common/env.hpp"

namespace zolvak::session {
namespace {

// The larger value; a NaN sample leaves the maximum as it was.
double keep_max(double current, double sample) {
    // NaN compares false with everything, so it never replaces the current maximum.
    return sample > current ? sample : current;
}

void print_line(const std::optional<std::string>& line) {
    if (line) std::fputs(line->c_str(), stderr);
}

}  // namespace

double elapsed_ms(std::chrono::steady_clock::time_point earlier,
                  std::chrono::steady_clock::time_point later) {
    // A time that is not later than earlier gives 0 rather than a negative duration.
    if (later <= earlier) return 0.0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
    // Whole seconds and the nanosecond remainder convert separately, e.g. 1,500,000,000 ns gives 1
    // + 0.5 s, so 1500.0 ms.
    const auto seconds = ns / 1'000'000'000;
    const auto rest = ns % 1'000'000'000;
    return (static_cast<double>(seconds) + static_cast<double>(rest) / 1e9) * 1000.0;
}

UiTiming UiTiming::create() {
    UiTiming timing;
    // Only sets enabled; the sampling methods in this file do not look at it.
    timing.enabled = env::is_one("QORV_UI_TIMING");
    return timing;
}

std::optional<std::string> UiTiming::frame_sample_at(Instant begin, Instant emulated,
                                                     std::chrono::steady_clock::time_point now,
                                                     u64 frame, u64 panels) {
    // A missing instant drops the sample without counting it, so the window fills only with
    // complete samples.
    if (!begin || !emulated) return std::nullopt;
    const double emu = elapsed_ms(*begin, *emulated);
    const double prepare = elapsed_ms(*emulated, now);
    ++frames;
    emu_ppu_sum += emu;
    prepare_sum += prepare;
    emu_ppu_max = keep_max(emu_ppu_max, emu);
    prepare_max = keep_max(prepare_max, prepare);
    // The line comes out when frames reaches the window, so the means divide by exactly that many
    // samples.
    if (frames < kTimingWindow) return std::nullopt;
    const double window = static_cast<double>(kTimingWindow);
    std::string line = fmt::format(
        "QORV_UI_CPU frame={} panels={} samples=120 emu_ppu_mean_ms={:.3f} emu_ppu_max_ms={:.3f} "
        "prepare_mean_ms={:.3f} prepare_max_ms={:.3f}\n",
        frame, panels, emu_ppu_sum / window, emu_ppu_max, prepare_sum / window, prepare_max);
    // Sums and maxima reset together so each line covers one window only.
    frames = 0;
    emu_ppu_sum = emu_ppu_max = prepare_sum = prepare_max = 0.0;
    return line;
}

std::optional<std::string> UiTiming::present_sample_at(Instant begin,
                                                       std::chrono::steady_clock::time_point now) {
    // Presents are counted apart from frames, with their own window and reset.
    if (!begin) return std::nullopt;
    const double d = elapsed_ms(*begin, now);
    ++presents;
    present_sum += d;
    present_max = keep_max(present_max, d);
    if (presents < kTimingWindow) return std::nullopt;
    std::string line = fmt::format(
        "QORV_UI_PRESENT samples=120 cpu_and_wait_mean_ms={:.3f} cpu_and_wait_max_ms={:.3f} "
        "gpu_timestamp=false\n",
        present_sum / static_cast<double>(kTimingWindow), present_max);
    presents = 0;
    present_sum = present_max = 0.0;
    return line;
}

void UiTiming::frame_sample(Instant begin, Instant emulated, u64 frame, u64 panels) {
    print_line(frame_sample_at(begin, emulated, std::chrono::steady_clock::now(), frame, panels));
}

void UiTiming::present_sample(Instant begin) {
    print_line(present_sample_at(begin, std::chrono::steady_clock::now()));
}

}  // namespace zolvak::session
