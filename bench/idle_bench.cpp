// Headless frame rate on a still screen: the frames command (interpreter) and
// the runc command (translated library) on tests/roms/vblank_frames.s, a
// program that waits for VBlank forever with sound on, so nearly all of a
// frame is what the machine does around a halted CPU (events, picture,
// sound). Each iteration
// is one whole command run through the app's own entry, boot included, and
// reports frames per second as items per second.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands.hpp"
#include "scratch_dir.hpp"

namespace {

// Frames per command run: long enough that booting is a small share.
constexpr int kFramesPerRun = 600;

const std::string kImage = std::string(ZOLVAK_ROM_DIR) + "/vblank_frames.gba";

// Sends standard output and error to /dev/null while it lives: the commands
// print their result lines on every run.
class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = ::dup(1);
        err_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int out_ = -1;
    int err_ = -1;
};

using Command = zolvak::Status (*)(std::span<const std::string>);

void run_command(benchmark::State& state, Command command) {
    const std::vector<std::string> args = {"--frames", std::to_string(kFramesPerRun), kImage};
    for (auto _ : state) {
        zolvak::Status status;
        {
            Quiet quiet;
            status = command(args);
        }
        if (!status) {
            state.SkipWithError(status.error_text().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerRun);
    state.SetLabel("frames/s");
}

void BM_IdleFrames(benchmark::State& state) {
    run_command(state, zolvak::app::cmd_frames);
}

// The library is built once with the system compiler; runc loads it through
// QORV_BENCH_LIBRARY on every run.
void BM_IdleRunc(benchmark::State& state) {
    static const std::string library =
        (zolvak::bench::scratch().path() / "vblank_frames.so").string();
    static const zolvak::Status built = [] {
        ::setenv("GBA_ZOLVAK_CC", "cc", 0);
        const std::vector<std::string> args = {kImage, "--out", library};
        Quiet quiet;
        return zolvak::app::cmd_build(args);
    }();
    if (!built) {
        state.SkipWithError(built.error_text().c_str());
        return;
    }
    ::setenv("QORV_BENCH_LIBRARY", library.c_str(), 1);
    run_command(state, zolvak::app::cmd_runc);
    ::unsetenv("QORV_BENCH_LIBRARY");
}

BENCHMARK(BM_IdleFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleRunc)->Unit(benchmark::kMillisecond);

}  // namespace
