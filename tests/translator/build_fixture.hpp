#pragma once
// Test support for the native build: fixture images, their translation into
// a loaded library, and the frame loops of both engines.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "translator/build.hpp"
#include "translator/native_exec.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator::testing {

inline std::string fixture_path(const std::string& name) {
    return std::string(ZOLVAK_ROM_DIR) + "/" + name + ".gba";
}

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

// Translates an image (seeded from its entry only) into `output` and loads it.
inline Result<NativeLibrary> build_library(std::span<const u8> rom,
                                           const std::filesystem::path& output,
                                           std::size_t threshold = kFileUnitThreshold) {
    CodeImage image;
    image.rom = rom;
    const Result<BuildResult> built =
        build_native(image, {}, system_compiler(), output, quiet_progress(), 0, threshold);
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

}  // namespace zolvak::translator::testing
