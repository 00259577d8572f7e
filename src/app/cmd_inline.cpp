// Commands that need no translation: dis, entry-scan, and run on the
// interpreter.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "app/headless.hpp"
#include "arm/decoder.hpp"
#include "arm/disasm.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/boot.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "core/cpu.hpp"
#include "core/image_file.hpp"
#include "core/io_regs.hpp"
#include "core/machine.hpp"

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;

constexpr u64 kDisDefaultCount = 16;

}  // namespace

Status cmd_dis(std::span<const std::string> args) {
    u32 address = core::kCartBase;
    u64 count = kDisDefaultCount;
    bool thumb = false;
    const OptionWord options[] = {
        {"--addr", true,
         [&](const std::string& value) -> Status {
             auto parsed = parse_hex_u32(value);
             if (!parsed) return parsed.error();
             address = *parsed;
             return {};
         }},
        {"--count", true,
         [&](const std::string& value) -> Status {
             auto parsed = parse_count_u64(value);
             if (!parsed) return fail("bad count: {}", parsed.error_text());
             count = *parsed;
             return {};
         }},
        {"--thumb", false,
         [&](const std::string&) -> Status {
             thumb = true;
             return {};
         }},
    };
    auto rom_path = read_command_args(args, options);
    if (!rom_path) return rom_path.error();
    // As every other command: a file shorter than the cartridge header is
    // not an image, even when the listing would have nothing to show.
    auto image = core::read_cartridge_image(*rom_path);
    if (!image) return image.error();
    const std::span<const u8> bytes = *image;

    const u64 width = thumb ? 2 : 4;
    for (; count > 0; --count) {
        // An address below the cartridge wraps to a huge offset and ends the
        // listing instead of reading before the image.
        const u64 offset = static_cast<u32>(address - core::kCartBase);
        if (offset + width > bytes.size()) break;
        if (thumb) {
            const u16 half = core::load_le16(bytes, offset);
            fmt::print("{:08x}:     {:04x}  {}\n", address, half,
                       arm::disassemble(arm::decode_thumb(half, address)));
        } else {
            const u32 word = core::load_le32(bytes, offset);
            fmt::print("{:08x}: {:08x}  {}\n", address, word,
                       arm::disassemble(arm::decode_arm(word, address)));
        }
        address += static_cast<u32>(width);
    }
    return {};
}

namespace {

// The next regular file among the directory's entries, following symbolic
// links; unreadable entries and anything that is not a regular file are
// skipped. Nothing at the end of the listing.
std::optional<fs::path> next_file_in_dir(fs::directory_iterator& it, const fs::path& dir) {
    std::error_code error;
    while (it != fs::directory_iterator()) {
        const fs::path path = dir / it->path().filename();
        it.increment(error);
        if (error) it = fs::directory_iterator();
        std::error_code status_error;
        const fs::file_status status = fs::status(path, status_error);
        if (!status_error && fs::is_regular_file(status)) return path;
    }
    return std::nullopt;
}

struct EntryVerdict {
    bool ok = false;
    std::string text;
};

EntryVerdict scan_entry(const fs::path& path) {
    auto image = core::read_image_bytes(path);
    if (!image) {
        // The reader's text is "{path}: {reason}"; the scan line names the
        // file already, so keep the reason alone.
        const std::string prefix = path.string() + ": ";
        std::string text = image.error_text();
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        return {false, std::move(text)};
    }
    if (image->size() < 4) return {false, "ROM shorter than 4 bytes"};
    const u32 word = core::load_le32(*image, 0);
    const arm::DecodedInsn insn = arm::decode_arm(word, core::kCartBase);
    if (const auto* branch = insn.get_if<arm::Branch>(); branch != nullptr && !branch->link) {
        return {true, fmt::format("{:08x} -> {:08x}", word, branch->target)};
    }
    return {false, fmt::format("{:08x} decoded as {}", word, arm::disassemble(insn))};
}

}  // namespace

Status cmd_entry_scan(std::span<const std::string> args) {
    if (args.empty()) return fail("missing directory");
    const fs::path dir = args.front();
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return fail("{}: {}", args.front(), os_error_text(error));

    std::vector<fs::path> files;
    while (auto path = next_file_in_dir(it, dir)) files.push_back(std::move(*path));
    std::sort(files.begin(), files.end());

    size_t ok_count = 0;
    for (const fs::path& path : files) {
        const EntryVerdict verdict = scan_entry(path);
        if (verdict.ok) ++ok_count;
        fmt::print("{} {}  {}\n", verdict.ok ? "OK  " : "FAIL", display_name(path), verdict.text);
    }
    fmt::print("\n{}/{} ROM entry points decoded as a branch\n", ok_count, files.size());
    if (files.empty() || ok_count != files.size()) return fail("entry scan had failures");
    return {};
}

namespace {

constexpr u64 kRunDefaultSteps = 200'000'000;
// --hist counts only this many steps at the end of the budget, so the list
// shows where a run settled rather than how it booted.
constexpr u64 kHistWindow = 500'000;
constexpr size_t kHotLines = 10;
// Trace lines are gathered and written in chunks: a write per executed
// instruction would cost more than the instruction.
constexpr size_t kTraceFlushBytes = 1 << 16;

constexpr u32 kDispstatAddress = core::kIoBase + core::kIoDispStat;

// The idle loop that a finished program parks in: an unconditional branch to
// itself, without link.
bool is_self_branch(const arm::DecodedInsn& insn) {
    const auto* branch = insn.get_if<arm::Branch>();
    return branch != nullptr && !branch->link && insn.cond == arm::Cond::Al &&
           branch->target == insn.addr;
}

// A park is not final while an interrupt may still end it: IME on and an
// enabled flag raised. The CPSR's I bit is not consulted, so a park with a
// raised flag that the CPU masks runs on to the end of the budget.
bool interrupt_pending(const core::Bus& bus) {
    return bus.irq_master == 1 && (bus.irq_enable & bus.irq_flags) != 0;
}

struct RunOptions {
    u64 budget = kRunDefaultSteps;
    bool trace = false;
    bool hist = false;
};

struct RunOutcome {
    u64 steps = 0;
    std::unordered_map<u32, u64> hot;
};

RunOutcome run_interpreter(core::Machine& machine, const RunOptions& options) {
    RunOutcome outcome;
    const u64 window_start = options.budget > kHistWindow ? options.budget - kHistWindow : 0;
    fmt::memory_buffer trace;
    auto flush_trace = [&trace] {
        std::fwrite(trace.data(), 1, trace.size(), stderr);
        trace.clear();
    };
    while (outcome.steps < options.budget) {
        const std::optional<arm::DecodedInsn> insn = machine.step();
        ++outcome.steps;
        if (!insn) continue;
        if (options.trace) {
            fmt::format_to(std::back_inserter(trace), "{:08x} [{}]: {}\n", insn->addr,
                           machine.bus.cycles, arm::disassemble(*insn));
            if (trace.size() >= kTraceFlushBytes) flush_trace();
        }
        if (options.hist && outcome.steps > window_start) ++outcome.hot[insn->addr];
        if (is_self_branch(*insn) && !interrupt_pending(machine.bus)) break;
    }
    if (options.trace) flush_trace();
    return outcome;
}

void print_hot_list(const std::unordered_map<u32, u64>& hot) {
    std::vector<std::pair<u32, u64>> entries(hot.begin(), hot.end());
    const size_t shown = std::min(entries.size(), kHotLines);
    // Equal counts fall back to address order so that the list is stable.
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown),
                      entries.end(), [](const auto& a, const auto& b) {
                          return a.second != b.second ? a.second > b.second : a.first < b.first;
                      });
    for (size_t i = 0; i < shown; ++i) {
        fmt::print("hot {:08x}: {}\n", entries[i].first, entries[i].second);
    }
}

void print_machine_summary(core::Machine& machine, u64 steps) {
    core::Bus& bus = machine.bus;
    const core::Cpu& cpu = machine.cpu;
    fmt::print("steps: {} frames: {}\n", steps, bus.frame_count);
    for (u32 i = 0; i < 16; ++i) {
        fmt::print("r{}={:08x} ", i, cpu.regs[i]);
        if (i % 4 == 3) fmt::print("\n");
    }
    fmt::print("cpsr={:08x} mode={} thumb={}\n", cpu.cpsr, core::mode_name(cpu.cpsr),
               (cpu.cpsr & core::kThumbBit) != 0);
    fmt::print("ewram[0]={:08x}\n", bus.read32(core::kEwramBase));
    fmt::print("ie={:04x} if={:04x} ime={} dispstat={:04x} halted={} armed={} biosflags={:04x}\n",
               bus.irq_enable, bus.irq_flags, bus.irq_master == 1, bus.read16(kDispstatAddress),
               bus.halted, bus.intr_wait_armed, bus.read16(core::kBiosIrqFlagsAddress));
}

}  // namespace

Status cmd_run(std::span<const std::string> args) {
    RunOptions run;
    std::optional<std::vector<u8>> bios;
    const OptionWord options[] = {
        {"--max-steps", true,
         [&](const std::string& value) -> Status {
             auto parsed = parse_count_u64(value);
             if (!parsed) return fail("bad max-steps: {}", parsed.error_text());
             run.budget = *parsed;
             return {};
         }},
        {"--trace", false,
         [&](const std::string&) -> Status {
             run.trace = true;
             return {};
         }},
        {"--hist", false,
         [&](const std::string&) -> Status {
             run.hist = true;
             return {};
         }},
        bios_option(bios),
    };
    const auto rom_path = read_command_args(args, options);
    if (!rom_path) return rom_path.error();
    auto image = core::read_cartridge_image(*rom_path);
    if (!image) return image.error();

    auto machine = core::boot_machine(
        std::move(*image), bios ? std::optional<std::span<const u8>>(*bios) : std::nullopt,
        command_boot_options());
    const RunOutcome outcome = run_interpreter(*machine, run);
    if (run.hist) print_hot_list(outcome.hot);
    print_machine_summary(*machine, outcome.steps);
    return {};
}

}  // namespace zolvak::app
