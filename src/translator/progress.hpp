#pragma once
// The terminal progress bar of a build, and the lines printed while it
// stands.
//
// Contract: the bar is drawn on standard error without a line end, so the
// next bar replaces it in place. Every other line a build prints goes
// through `print_line`, which ends the bar's line first: no line is ever
// glued to the bar's text. Called from the building thread; a compile
// thread's report may meet the bar, so its state is atomic.
#include <cstdio>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/types.hpp"

namespace zolvak::translator {

// The bar: "\r\x1b[K  [{filled}{empty}] {percent:>3}%  {text}" with 28 cells.
void draw_progress_bar(u8 percent, std::string_view text);
// Ends the bar's line when one is drawn; the next bar starts a line of its
// own.
void end_progress_line();

// Prints a whole line (the format ends it) on `stream` and flushes it,
// ending the bar's line first.
template <typename... Args>
void print_line(std::FILE* stream, fmt::format_string<Args...> format, Args&&... args) {
    end_progress_line();
    fmt::print(stream, format, std::forward<Args>(args)...);
    std::fflush(stream);
}

}  // namespace zolvak::translator
