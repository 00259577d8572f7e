#pragma once
// Reading the files a user names as cartridge and BIOS images. Both are
// outside input: the path may be a device, a FIFO, a folder or a file of any
// size, and each is refused with a one-line text naming it before anything
// large is read. Any thread.
#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/memory_map.hpp"

namespace zolvak::core {

// The largest cartridge (the whole ROM address window) and the smallest
// file that can be one (its header).
inline constexpr u64 kCartridgeMaxBytes = u64{32} << 20;
inline constexpr u64 kCartridgeHeaderBytes = 0xC0;

// The largest battery save file read (the largest chip is 128 KiB; what
// follows it is ignored).
inline constexpr u64 kSaveFileMaxBytes = u64{1} << 20;

// The bytes of a file inspected as code or data (disassembly, scans), of
// any size up to the largest cartridge. Errors: those of the bounded
// `read_file`.
Result<std::vector<u8>> read_image_bytes(const std::filesystem::path& path);

// An image a machine is to run. Errors: those of the bounded `read_file`,
// and "{path}: too short for a
// cartridge image ({size} bytes; at least 192)".
Result<std::vector<u8>> read_cartridge_image(const std::filesystem::path& path);

// Errors: those of the bounded `read_file`, and "{path}: expected a
// 16384-byte BIOS image, got {size} bytes".
Result<std::vector<u8>> read_bios_file(const std::filesystem::path& path);

}  // namespace zolvak::core
