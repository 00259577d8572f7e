// The interpreter and translated code (TinyCC and the system compiler) on
// the project's two benchmark programs, beside the same C built for the
// host: a CPU-bound loop and a call-heavy program. Rounds per second come
// from the counter each program keeps in work RAM. The build benchmarks
// time the translation of each program and report the largest compiler
// process it started. Translated runs also report the host instructions
// they took per guest instruction, where the host counts instructions.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "scratch_dir.hpp"
#include "sound/mp2k.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

extern "C" {
zolvak::u32 cpu_round(zolvak::u32 seed);
zolvak::u32 calls_round(zolvak::u32 seed);
}

namespace {

namespace fs = std::filesystem;
using zolvak::u32;
using zolvak::u64;
using zolvak::u8;
using zolvak::core::Machine;
namespace tr = zolvak::translator;

constexpr u64 kFramesPerIteration = 10;
constexpr u64 kFrameStepLimit = 50'000'000;
constexpr u32 kRoundCounter = 0x02000000;

enum class Backend { Tcc, System };

struct Program {
    const char* name;
    u32 (*host_round)(u32);
};
const Program kCpuBound{"cpu_bound", cpu_round};
const Program kCalls{"calls", calls_round};

using zolvak::bench::scratch;

std::optional<std::vector<u8>> image_of(const Program& p) {
    auto image = zolvak::read_file(std::string(ZOLVAK_BENCH_PROGRAMS) + "/" + p.name + ".gba");
    if (!image) return std::nullopt;
    return std::move(*image);
}

u64 rounds(const Machine& m) {
    const auto& w = m.bus.ewram;
    const u32 at = kRoundCounter & 0x3FFFF;
    return u64{w[at]} | u64{w[at + 1]} << 8 | u64{w[at + 2]} << 16 | u64{w[at + 3]} << 24;
}

std::optional<tr::CompilerChoice> compiler_for(Backend backend) {
    if (backend == Backend::System) return tr::CompilerChoice{tr::CompilerKind::System, "cc"};
#ifdef ZOLVAK_TCC_ADAPTER
    // Loading the in-memory object needs the adapter too.
    ::setenv("QORV_TCC_LIBRARY", ZOLVAK_TCC_ADAPTER, 0);
    return tr::CompilerChoice{tr::CompilerKind::TinyccMemory, ZOLVAK_TCC_ADAPTER};
#else
    return std::nullopt;
#endif
}

const char* backend_name(Backend backend) {
    return backend == Backend::System ? "cc" : "tcc";
}

const tr::ProgressFn kQuiet = [](u8, std::string_view) {};

struct Built {
    double seconds = 0;
    tr::BuildResult result;
};

// Builds the program with the back end into the scratch folder.
zolvak::Result<Built> build(const Program& p, Backend backend, const fs::path& out) {
    auto image = image_of(p);
    if (!image) return zolvak::fail("{}.gba is missing", p.name);
    const auto compiler = compiler_for(backend);
    if (!compiler) return zolvak::fail("TinyCC is not part of this build");
    tr::CodeImage code;
    code.game = zolvak::game::qorv_game_hooks().code;
    code.rom = std::move(*image);
    const auto start = std::chrono::steady_clock::now();
    auto result = tr::build_native(code, {}, *compiler, out, kQuiet, 0);
    if (!result) return result.error();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return Built{took.count(), *result};
}

// One library per program and back end, built on first use.
const tr::NativeLibrary* library_for(const Program& p, Backend backend, std::string& error) {
    static std::map<std::string, std::optional<tr::NativeLibrary>> libraries;
    const std::string key = std::string(p.name) + "-" + backend_name(backend);
    auto found = libraries.find(key);
    if (found == libraries.end()) {
        const fs::path out = scratch().path() / (key + ".so");
        auto built = build(p, backend, out);
        std::optional<tr::NativeLibrary> library;
        if (!built) {
            error = built.error_text();
        } else if (auto loaded = tr::NativeLibrary::load(out)) {
            library.emplace(std::move(*loaded));
        } else {
            error = loaded.error_text();
        }
        found = libraries.emplace(key, std::move(library)).first;
    }
    return found->second ? &*found->second : nullptr;
}

// Host rounds per second, measured once per program over a quarter second.
double host_rate(const Program& p) {
    static std::map<std::string, double> rates;
    if (auto it = rates.find(p.name); it != rates.end()) return it->second;
    using clock = std::chrono::steady_clock;
    u32 seed = 1;
    u64 done = 0;
    const auto start = clock::now();
    std::chrono::duration<double> took{};
    while (took.count() < 0.25) {
        for (int i = 0; i < 64; ++i) seed = p.host_round(seed);
        done += 64;
        took = clock::now() - start;
    }
    benchmark::DoNotOptimize(seed);
    return rates[p.name] = static_cast<double>(done) / took.count();
}

void BM_Host(benchmark::State& state, const Program& p) {
    u32 seed = 1;
    for (auto _ : state) {
        seed = p.host_round(seed);
        benchmark::DoNotOptimize(seed);
    }
    state.counters["rounds/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Interpreter(benchmark::State& state, const Program& p) {
    auto image = image_of(p);
    if (!image) return state.SkipWithError("benchmark program is missing");
    auto m = Machine::create(std::move(*image));
    // Steps: instructions, and the few interrupt entries and returns.
    u64 steps = 0;
    const u64 first = rounds(*m);
    for (auto _ : state) {
        for (u64 f = 0; f < kFramesPerIteration; ++f) {
            m->bus.begin_frame();
            steps += m->run(~u64{0});
        }
    }
    state.counters["rounds/s"] =
        benchmark::Counter(static_cast<double>(rounds(*m) - first), benchmark::Counter::kIsRate);
    state.counters["steps/s"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// Guest instructions per round of the program, from the interpreter's steps
// over a few frames (measured once per program).
double guest_insns_per_round(const Program& p) {
    static std::map<std::string, double> per_round;
    if (auto it = per_round.find(p.name); it != per_round.end()) return it->second;
    double result = 0;
    if (auto image = image_of(p)) {
        auto m = Machine::create(std::move(*image));
        const u64 first = rounds(*m);
        u64 steps = 0;
        for (u64 f = 0; f < 2 * kFramesPerIteration; ++f) {
            m->bus.begin_frame();
            steps += m->run(~u64{0});
        }
        const u64 done = rounds(*m) - first;
        if (done > 0) result = static_cast<double>(steps) / static_cast<double>(done);
    }
    return per_round[p.name] = result;
}

// The host instructions this process runs in user space while it is open,
// counted by the kernel's performance counters. Where the kernel refuses
// (a virtual machine without them, a stricter paranoid setting), `open` is
// false and bench/host_insns counts the same instructions in a simulator.
class HostInstructions {
public:
    HostInstructions() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof(attr);
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~HostInstructions() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostInstructions(const HostInstructions&) = delete;
    HostInstructions& operator=(const HostInstructions&) = delete;

    bool open() const { return fd_ >= 0; }
    void start() {
        if (fd_ >= 0) ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    void stop() {
        if (fd_ >= 0) ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    }
    u64 count() const {
        u64 value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof(value)) != sizeof(value)) return 0;
        return value;
    }

private:
    int fd_ = -1;
};

// Most games carry a sound driver whose shadow pins its routines, which
// run from IWRAM: a pin there leaves the chaining gate open. A pin in the
// cartridge keeps it shut between events, so that the gate asks about
// every address. Both pins sit on addresses the program never runs.
enum class Hooks { None, PinInIwram, PinInCartridge };

void BM_Translated(benchmark::State& state, const Program& p, Backend backend,
                   Hooks hooks = Hooks::None) {
    std::string error;
    const tr::NativeLibrary* library = library_for(p, backend, error);
    if (library == nullptr) return state.SkipWithError(error.c_str());
    auto image = image_of(p);
    if (!image) return state.SkipWithError("benchmark program is missing");
    auto m = Machine::create(std::move(*image));
    if (hooks != Hooks::None) {
        m->bus.attach_shadow(std::make_unique<zolvak::sound::Mp2kHle>());
        m->bus.mp2k_hle()->pins[0] = hooks == Hooks::PinInIwram ? 0x03007001 : 0x08FFFF01;
        m->bus.mp2k_hle()->pin_count = 1;
        m->bus.arm_hooks();
    }
    const double guest_per_round = guest_insns_per_round(p);
    const u64 first = rounds(*m);
    u64 fallbacks = 0;
    u64 entries = 0;
    HostInstructions host_insns;
    const auto start = std::chrono::steady_clock::now();
    host_insns.start();
    for (auto _ : state) {
        for (u64 f = 0; f < kFramesPerIteration; ++f) {
            const tr::NativeCounts counts = tr::run_native(*m, library->table(), kFrameStepLimit);
            fallbacks += counts.fallbacks;
            entries += counts.native;
        }
    }
    host_insns.stop();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double done = static_cast<double>(rounds(*m) - first);
    state.counters["rounds/s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
    state.counters["fallbacks"] = static_cast<double>(fallbacks);
    // Blocks the dispatcher entered: what stays native between blocks (calls,
    // returns, jumps inside a group) never comes back to it.
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
    // How far translated code stays from the same C built for the host.
    if (done > 0) state.counters["host/translated"] = host_rate(p) * took.count() / done;
    // The guest instructions the rounds stood for, for counts taken from
    // outside (bench/host_insns counts the run's instructions in a
    // simulator where the host has no performance counters).
    state.counters["guest_insns"] = done * guest_per_round;
    // Every user-space instruction of the run (dispatcher, callbacks and the
    // rest of the console included) per guest instruction it stood for.
    if (host_insns.open() && done > 0 && guest_per_round > 0) {
        state.counters["host_insns/guest_insn"] =
            static_cast<double>(host_insns.count()) / (done * guest_per_round);
    }
}

// The largest resident size of any compiler process started so far, in MB
// (run one build benchmark per process to see each build's own).
double largest_child_mb() {
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Build(benchmark::State& state, const Program& p, Backend backend) {
    const fs::path out = scratch().path() / (std::string(p.name) + "-build.so");
    for (auto _ : state) {
        auto built = build(p, backend, out);
        if (!built) return state.SkipWithError(built.error_text().c_str());
        state.counters["seconds"] = built->seconds;
        state.counters["blocks"] = static_cast<double>(built->result.blocks);
        state.counters["units"] = static_cast<double>(built->result.units);
    }
    state.counters["child_max_rss_MB"] = largest_child_mb();
}

BENCHMARK_CAPTURE(BM_Host, cpu_bound, kCpuBound);
BENCHMARK_CAPTURE(BM_Interpreter, cpu_bound, kCpuBound)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, cpu_bound_tcc, kCpuBound, Backend::Tcc)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, cpu_bound_cc, kCpuBound, Backend::System)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Host, calls, kCalls);
BENCHMARK_CAPTURE(BM_Interpreter, calls, kCalls)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_tcc, kCalls, Backend::Tcc)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_cc, kCalls, Backend::System)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_tcc_pinned, kCalls, Backend::Tcc, Hooks::PinInIwram)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_cc_pinned, kCalls, Backend::System, Hooks::PinInIwram)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_tcc_pinned_cart, kCalls, Backend::Tcc, Hooks::PinInCartridge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Translated, calls_cc_pinned_cart, kCalls, Backend::System,
                  Hooks::PinInCartridge)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, calls_tcc, kCalls, Backend::Tcc)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Build, calls_cc, kCalls, Backend::System)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
