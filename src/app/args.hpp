#pragma once
// Argument rules shared by the commands that take options (dis, run, build,
// verify, frames, runc), and the BIOS image reader.
//
// Arguments are read left to right. An argument equal to an option word is
// that option; any other argument is positional, whatever it starts with.
// The first positional argument is the ROM path; a second one is the error
// "unexpected argument {}". An option with a value takes the next argument,
// whatever it is; as the last argument it is the error "{word} needs a
// value". A repeated option applies again, so the later value wins. Without
// a positional argument the error is "missing ROM path". Each option's
// `apply` runs as soon as the option is read, and its error ends the parsing.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/input_script.hpp"
#include "common/result.hpp"
#include "common/types.hpp"
#include "session/widescreen_env.hpp"

namespace zolvak::app {

struct OptionWord {
    std::string_view word;
    bool takes_value = false;
    // Gets the option's value (empty for a flag).
    std::function<Status(const std::string& value)> apply;
};

// Reads `args` by the rules above and returns the ROM path.
Result<std::string> read_command_args(std::span<const std::string> args,
                                      std::span<const OptionWord> options);

using session::read_bios_image;

// The "--bios" option: its file, read with `read_bios_image`, goes to `bios`.
OptionWord bios_option(std::optional<std::vector<u8>>& bios);

// `word` with a value, kept as given in `slot`.
OptionWord text_option(std::string_view word, std::optional<std::string>& slot);

// "--frames": a count (error "bad frames: {reason}") that goes to `frames`.
OptionWord frames_option(u64& frames);

// "--input": the input script at the path, read at once with
// `read_input_script`, goes to `script`.
OptionWord input_option(std::optional<InputScript>& script);

}  // namespace zolvak::app
