// Commands that need no translation and no machine: dis and entry-scan.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "arm/decoder.hpp"
#include "arm/disasm.hpp"
#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::app {
namespace {

namespace fs = std::filesystem;

// Guest address of the first cartridge byte.
constexpr u32 kRomBase = 0x08000000;
constexpr u64 kDisDefaultCount = 16;

u32 load_le32(std::span<const u8> bytes, size_t offset) {
    return static_cast<u32>(bytes[offset]) | static_cast<u32>(bytes[offset + 1]) << 8 |
           static_cast<u32>(bytes[offset + 2]) << 16 | static_cast<u32>(bytes[offset + 3]) << 24;
}

u16 load_le16(std::span<const u8> bytes, size_t offset) {
    return static_cast<u16>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace

Status cmd_dis(std::span<const std::string> args) {
    u32 address = kRomBase;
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
    auto image = read_file(*rom_path);
    if (!image) return image.error();
    const std::span<const u8> bytes = *image;

    const u64 width = thumb ? 2 : 4;
    for (; count > 0; --count) {
        // An address below the cartridge wraps to a huge offset and ends the
        // listing instead of reading before the image.
        const u64 offset = static_cast<u32>(address - kRomBase);
        if (offset + width > bytes.size()) break;
        if (thumb) {
            const u16 half = load_le16(bytes, offset);
            fmt::print("{:08x}:     {:04x}  {}\n", address, half,
                       arm::disassemble(arm::decode_thumb(half, address)));
        } else {
            const u32 word = load_le32(bytes, offset);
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

std::string display_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return "?";
    return name;
}

struct EntryVerdict {
    bool ok = false;
    std::string text;
};

EntryVerdict scan_entry(const fs::path& path) {
    auto image = read_file(path);
    if (!image) {
        // The reader's text is "{path}: {reason}"; the scan line names the
        // file already, so keep the reason alone.
        const std::string prefix = path.string() + ": ";
        std::string text = image.error_text();
        if (text.starts_with(prefix)) text.erase(0, prefix.size());
        return {false, std::move(text)};
    }
    if (image->size() < 4) return {false, "ROM shorter than 4 bytes"};
    const u32 word = load_le32(*image, 0);
    const arm::DecodedInsn insn = arm::decode_arm(word, kRomBase);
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
    if (error) return fail("{}: {}", args.front(), error.message());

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

}  // namespace zolvak::app
