#pragma once
// Test support for the native build: fixture images, their translation into
// a loaded library, and the frame loops of both engines.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "support/fixtures.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator::testing {

using zolvak::testing::read_rom;
using zolvak::testing::rom_path;

inline std::vector<u8> read_fixture(const std::string& path) {
    Result<std::vector<u8>> bytes = read_file(path);
    EXPECT_TRUE(bytes.ok()) << (bytes ? "" : bytes.error_text());
    return bytes ? std::move(*bytes) : std::vector<u8>{};
}

inline const ProgressFn& quiet_progress() {
    static const ProgressFn progress = [](u8, std::string_view) {};
    return progress;
}

// The cc that the machine's PATH offers, as the build would choose it.
inline CompilerChoice system_compiler() {
    return {CompilerKind::System, "cc"};
}

// The back ends translated code is built with.
enum class Backend { Cc, Tcc };

// The compiler of a back end; none for TinyCC in a build without its adapter.
inline std::optional<CompilerChoice> compiler_of(Backend backend) {
    if (backend == Backend::Cc) return system_compiler();
#ifdef ZOLVAK_TCC_ADAPTER
    // Loading the in-memory object needs the adapter too.
    ::setenv("QORV_TCC_LIBRARY", ZOLVAK_TCC_ADAPTER, 0);
    return CompilerChoice{CompilerKind::TinyccMemory, ZOLVAK_TCC_ADAPTER};
#else
    return std::nullopt;
#endif
}

inline std::string_view backend_name(Backend backend) {
    return backend == Backend::Cc ? "Cc" : "Tcc";
}

// Translates an image (seeded from its entry and `seeds`) into `output` and
// loads it.
inline Result<NativeLibrary> build_library(std::span<const u8> rom,
                                           const std::filesystem::path& output,
                                           std::size_t threshold = kFileUnitThreshold,
                                           std::span<const u32> seeds = {},
                                           const CompilerChoice& compiler = system_compiler()) {
    CodeImage image;
    image.rom = rom;
    const Result<BuildResult> built =
        build_native(image, seeds, compiler, output, quiet_progress(), 0, threshold);
    if (!built) return built.error();
    return NativeLibrary::load(output);
}

// Dispatches per translated frame, as the headless commands pass it.
inline constexpr u64 kFrameStepLimit = 200'000'000;
inline constexpr u64 kInterpreterFrameSteps = 5'000'000;

inline void interpreter_frame(core::Machine& machine) {
    machine.bus.frame_ready = false;
    for (u64 steps = 0; steps < kInterpreterFrameSteps && !machine.bus.frame_ready; ++steps) {
        machine.step();
    }
}

// Changes the working folder for one scope (the commands write "out/").
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

// Everything a frame leaves behind that the guest or the picture can see.
// `full`: the program halts for VBlank at the end of every frame, so both
// engines stop at the very same point and everything must agree; otherwise a
// frame may end inside a block and only the pictures are compared.
inline void expect_same_state(const core::Machine& a, const core::Machine& b, bool full,
                              const std::string& where) {
    ASSERT_TRUE(a.bus.frame == b.bus.frame) << where << ": picture";
    if (!full) return;
    for (u32 r = 0; r < 16; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << where << ": r" << r;
    ASSERT_EQ(a.cpu.cpsr, b.cpu.cpsr) << where;
    ASSERT_EQ(a.bus.cycles, b.bus.cycles) << where;
    ASSERT_TRUE(a.bus.ewram == b.bus.ewram) << where << ": EWRAM";
    ASSERT_TRUE(a.bus.iwram == b.bus.iwram) << where << ": IWRAM";
    ASSERT_TRUE(a.bus.vram == b.bus.vram) << where << ": VRAM";
    ASSERT_TRUE(a.bus.palette == b.bus.palette) << where << ": palette";
    ASSERT_TRUE(a.bus.oam == b.bus.oam) << where << ": OAM";
    ASSERT_TRUE(a.bus.io == b.bus.io) << where << ": I/O";
}

}  // namespace zolvak::translator::testing
