#include "translator/progress.hpp"

#include <algorithm>
#include <atomic>
#include <string>

namespace zolvak::translator {

namespace {
constexpr std::size_t kBarCells = 28;
// The bar's line is open (drawn, no line end yet). Builds of one process
// run one at a time, but a compile thread's report may meet the bar.
std::atomic<bool> g_bar_line_open{false};
}  // namespace

void draw_progress_bar(u8 percent, std::string_view text) {
    const std::size_t filled = std::min<std::size_t>(percent * kBarCells / 100, kBarCells);
    std::string bar;
    for (std::size_t i = 0; i < kBarCells; ++i) bar += i < filled ? "\u25a0" : "\u00b7";
    fmt::print(stderr, "\r\x1b[K  [{}] {:>3}%  {}", bar, percent, text);
    std::fflush(stderr);
    g_bar_line_open.store(true);
}

void end_progress_line() {
    if (g_bar_line_open.exchange(false)) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

}  // namespace zolvak::translator
