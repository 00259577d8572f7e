#pragma once
// File helpers. Every write goes to a temporary name beside the target and is
// renamed into place, so a failed or interrupted write never damages what the
// user had.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak {

// Reads a whole file. Errors: "{path}: {reason}".
Result<std::vector<u8>> read_file(const std::filesystem::path& path);
Result<std::string> read_text_file(const std::filesystem::path& path);

// Reads a whole file whose size is known to be bounded. The path must name a
// regular file once links are followed ("{path}: not a regular file"), and a
// file larger than `max_bytes` is refused before any byte is read
// ("{path}: file too large ({size} bytes; at most {max})"), so a device such
// as /dev/zero or a huge file never fills memory.
Result<std::vector<u8>> read_file(const std::filesystem::path& path, u64 max_bytes);

// Writes bytes to `path` through a per-process temporary name and rename.
Status write_file_atomic(const std::filesystem::path& path, std::span<const u8> bytes);
Status write_text_atomic(const std::filesystem::path& path, std::string_view text);

// Creates the folders above `path` that are missing; nothing for a bare file
// name. Error: "{folder}: {reason}".
Status create_parent_folders(const std::filesystem::path& path);

// `path` as the dynamic loader must see it to open that very file: a bare
// name ("game.so") would otherwise be searched for on the system's library
// path, so it gets a "./" in front. Other paths come back unchanged.
std::filesystem::path loader_file_path(const std::filesystem::path& path);

// A temporary name beside `path` that no other process or thread uses.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace zolvak
