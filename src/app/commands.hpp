#pragma once
// The command line: help table, dispatcher and the command handlers.
//
// Contract: `run_main` is the whole program behind the process entry; it
// returns the exit status (0 success, version and help; 1 for an error, an
// unknown command and package mode without a manifest; 2 for a packaging
// defect of a full translation). Handlers take the arguments after the
// command name, print their own normal output, and return success or an
// error text that `run_main` prints as "error: {}" (a defect's as it is).
// A handler never ends the process. Main thread only.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace zolvak::app {

struct CommandHelp {
    std::string_view name;
    std::string_view synopsis;
    std::span<const std::string_view> options;
    std::string_view description;
};

// Help rows of every command, in the order the general usage lists them.
// Used only for help output; dispatch compares names itself.
inline constexpr size_t kCommandCount = 12;
extern const std::array<CommandHelp, kCommandCount> COMMANDS;

// Writes help to standard error: one command's help for a command name,
// "unknown command {}" and the general usage for any other name, and the
// general usage for none.
void print_help(std::optional<std::string_view> name);

// The program: `args` are the process arguments without the program name.
int run_main(std::span<const std::string> args);

using Handler = Status (*)(std::span<const std::string> args);

Status cmd_play(std::span<const std::string> args);
Status cmd_dis(std::span<const std::string> args);
Status cmd_entry_scan(std::span<const std::string> args);
Status cmd_controllers(std::span<const std::string> args);
Status cmd_run(std::span<const std::string> args);
Status cmd_frames(std::span<const std::string> args);
Status cmd_labels(std::span<const std::string> args);
Status cmd_build(std::span<const std::string> args);
Status cmd_verify(std::span<const std::string> args);
Status cmd_runc(std::span<const std::string> args);
Status cmd_mp2k_scan(std::span<const std::string> args);
Status cmd_engine_scan(std::span<const std::string> args);

// Where build writes an image's library by default, relative to the current
// folder: "out/{stem}.so", "out/{stem}-bios.so" with a BIOS image; the stem
// is "game" for a path without a file name.
std::string default_library_path(std::string_view image_path, bool with_bios);

}  // namespace zolvak::app
