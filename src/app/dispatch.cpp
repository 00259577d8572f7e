// Program entry: version, help, package mode and the command table.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "core/trace.hpp"
#include "session/switches.hpp"

#ifndef ZOLVAK_VERSION
#error "ZOLVAK_VERSION must be defined by the build"
#endif

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlay = "play";
constexpr std::string_view kRunc = "runc";
constexpr std::string_view kBuild = "build";
constexpr std::string_view kFrames = "frames";
constexpr std::string_view kVerify = "verify";
constexpr std::string_view kLabels = "labels";
constexpr std::string_view kRun = "run";
constexpr std::string_view kControllers = "controllers";
constexpr std::string_view kMp2kScan = "mp2k-scan";
constexpr std::string_view kEngineScan = "engine-scan";

struct Command {
    std::string_view name;
    Handler handler;
};

constexpr std::array<Command, kCommandCount> kDispatch = {{
    {kPlay, cmd_play},
    {kRunc, cmd_runc},
    {kBuild, cmd_build},
    {kFrames, cmd_frames},
    {kVerify, cmd_verify},
    {kLabels, cmd_labels},
    {"dis", cmd_dis},
    {kRun, cmd_run},
    {"entry-scan", cmd_entry_scan},
    {kControllers, cmd_controllers},
    {kMp2kScan, cmd_mp2k_scan},
    {kEngineScan, cmd_engine_scan},
}};

// The package manifest's file name, looked for beside the executable.
constexpr std::string_view kPackManifestName = "zolvak.pack.toml";

// Whether a package manifest lies beside the executable. Only presence
// matters here: the play session reads and checks the manifest itself, so a
// manifest that is present but unreadable still goes to play, which reports
// it.
bool pack_manifest_present() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return false;
    // symlink_status: a dangling link named like the manifest still counts as
    // "there is one", so play can report it rather than the usage hiding it.
    const fs::file_status status = fs::symlink_status(exe.parent_path() / kPackManifestName, error);
    return !error && fs::exists(status);
}

int finish(const Status& result) {
    if (result) return 0;
    // A packaging defect's report is a line of its own ("DEFECT: ..."), as a
    // launcher reads it.
    if (result.error().exit_status == kDefectExitStatus) {
        fmt::print(stderr, "{}\n", result.error_text());
    } else {
        fmt::print(stderr, "error: {}\n", result.error_text());
    }
    return result.error().exit_status;
}

bool is_help_word(std::string_view arg) {
    return arg == "-h" || arg == "--help" || arg == "help";
}

}  // namespace

int run_main(std::span<const std::string> args) {
    // Read once for the process, before any command builds or runs a machine.
    core::trace::set_switches(session::trace_switches());
    if (args.empty()) {
        if (!pack_manifest_present()) {
            print_help(std::nullopt);
            return 1;
        }
        return finish(cmd_play({}));
    }
    if (args.front() == "--version") {
        fmt::print("zolvak {}\n", ZOLVAK_VERSION);
        std::fflush(stdout);
        return 0;
    }
    const bool wants_help =
        args.front() == "help" || std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            return arg == "-h" || arg == "--help";
        });
    if (wants_help) {
        const auto named = std::find_if_not(
            args.begin(), args.end(), [](const std::string& arg) { return is_help_word(arg); });
        print_help(named == args.end() ? std::nullopt : std::optional<std::string_view>(*named));
        return 0;
    }
    for (const Command& command : kDispatch) {
        if (args.front() == command.name) {
            const int status = finish(command.handler(args.subspan(1)));
            std::fflush(stdout);
            return status;
        }
    }
    print_help(std::nullopt);
    return 1;
}

}  // namespace zolvak::app
