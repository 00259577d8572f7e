#pragma once
// Public test programs run on the whole machine until they park in their
// idle loop (an unconditional branch to itself), where each leaves the
// number of its first failed test in a register.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "common/file.hpp"
#include "core/machine.hpp"

namespace zolvak::core::test {

inline constexpr long kConformanceStepLimit = 20'000'000;

// The program's path, or none when the conformance folder lacks it (the
// caller skips then).
inline std::optional<std::filesystem::path> conformance_rom(const char* rom) {
    const auto path = std::filesystem::path(ZOLVAK_TESTROMS) / rom;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return path;
}

// The machine stopped at the idle loop, or null after recording a failure.
inline std::unique_ptr<Machine> run_to_idle_loop(const std::filesystem::path& path) {
    auto image = read_file(path);
    if (!image.ok()) {
        ADD_FAILURE() << image.error_text();
        return nullptr;
    }
    auto m = Machine::create(std::move(*image));
    for (long i = 0; i < kConformanceStepLimit; ++i) {
        const auto insn = m->step();
        if (!insn) continue;
        const auto* b = insn->get_if<arm::Branch>();
        if (b && insn->cond == arm::Cond::Al && b->target == insn->addr) return m;
    }
    ADD_FAILURE() << "no idle loop within " << kConformanceStepLimit << " steps, pc " << std::hex
                  << m->cpu.regs[kRegPc];
    return nullptr;
}

}  // namespace zolvak::core::test
