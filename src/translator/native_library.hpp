#pragma once
// A loaded translation and its block table.
//
// Contract:
// - `NativeLibrary::load` opens a translated shared object, checks its
//   exported table (`zcg_blocks`, `zcg_block_count`) and builds the
//   `BlockTable` that maps a guest entry key (address, bit 0 set for Thumb)
//   to the function that runs the block and the entry it takes. A table that is not strictly
//   ascending by key (unsorted or with a repeated key), holds a row without a function or claims
//   more than kMaxBlockRows rows is refused, and nothing stays loaded.
// - The block functions point into the loaded code: the table is valid only
//   while its `NativeLibrary` lives. The owner (the translation cache, the
//   play and headless commands) keeps it for as long as blocks may run.
// - Loading, lookup and release happen on the emulation thread.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "core/memory_map.hpp"
#include "translator/c_interface.hpp"
#include "translator/tcc.hpp"

namespace zolvak::translator {

using BlockFn = u32 (*)(const core::RtApi* a, void* m, u32 entry);

// A translated block: its function and the entry that runs it there (its
// member number in a group function). Calling it runs the block.
struct BlockEntry {
    BlockFn fn = nullptr;
    u32 entry = 0;

    explicit operator bool() const noexcept { return fn != nullptr; }
    u32 operator()(const core::RtApi* a, void* m) const { return fn(a, m, entry); }
};

inline constexpr std::size_t kMaxBlockRows = 1'000'000;

// Refuses a table the lookup could not trust. Errors (after "{path}: "):
// "block table has {} rows, more than 1000000", "block table row {} has no
// function", "block table is not sorted by key at row {} ({:08x} after
// {:08x})", "block table repeats key {:08x} at row {}".
Status validate_block_rows(std::span<const ZcgBlock> rows);

class BlockTable {
public:
    BlockTable() = default;

    // Never fails. IWRAM rows beyond ZOLVAK_IWRAM_MAX (hexadecimal, read at
    // every call) are left out, so those entries run on the interpreter.
    static BlockTable from_rows(std::span<const ZcgBlock> rows);

    // The block starting at `key`, or an empty entry. The differences are
    // unsigned, so an address below a region's base never falls into it.
    BlockEntry lookup(u32 key) const noexcept {
        if (key - core::kCartBase < rom_.size()) return row(rom_[key - core::kCartBase]);
        if (key - core::kIwramBase < iwram_.size()) return row(iwram_[key - core::kIwramBase]);
        if (key - core::kEwramBase < ewram_.size()) return row(ewram_[key - core::kEwramBase]);
        if (key < bios_.size()) return row(bios_[key]);
        if (other_.empty()) return {};
        const auto found = other_.find(key);
        return found == other_.end() ? BlockEntry{} : row(found->second);
    }

    // Rows the table was built from.
    std::size_t count() const noexcept { return count_; }
    // Entries of the cartridge array: up to the highest translated ROM key.
    std::size_t rom_length() const noexcept { return rom_.size(); }

private:
    // The regions hold row numbers plus one (0: no block), half the size of
    // a pointer per address.
    BlockEntry row(u32 slot) const noexcept {
        return slot == 0 ? BlockEntry{} : entries_[slot - 1];
    }

    std::vector<BlockEntry> entries_;
    std::vector<u32> rom_;
    std::vector<u32> iwram_;
    std::vector<u32> ewram_;
    std::vector<u32> bios_;
    std::unordered_map<u32, u32> other_;
    std::size_t count_ = 0;
};

// Whether the ELF file at `path` holds every byte its headers describe (the
// header, the program and section header tables and each segment's file
// bytes). A file that is not a 64-bit ELF file is left to the loader.
// A file that cannot be read is left to the loader too.
// Error: "cut short ({size} of {needed} bytes)".
Status check_complete_elf(const std::filesystem::path& path);
// `check_complete_elf` for a file this process had written: the reason a
// file was cut short, when the file system gives one for the missing bytes
// (a full disk: "No space left on device (os error 28)"), else "cut short
// (…)". The file may grow by the missing bytes; it is scratch to discard.
Status check_written_elf(const std::filesystem::path& path);

class NativeLibrary {
public:
    // Errors: "{path}: cut short ({size} of {needed} bytes)" for an ELF file
    // smaller than its own headers say (a write that ran out of disk: its
    // missing pages would fault when touched), "{path}: {loader message}"
    // when the file does not load, the loader's message when a table symbol
    // is missing, and the table checks of `validate_block_rows`.
    static Result<NativeLibrary> load(const std::filesystem::path& path);

    NativeLibrary(NativeLibrary&& other) noexcept;
    NativeLibrary& operator=(NativeLibrary&& other) noexcept;
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;
    // Unloads the code, then frees the table.
    ~NativeLibrary();

    const BlockTable& table() const noexcept { return table_; }

private:
    NativeLibrary(void* handle, BlockTable table) : handle_(handle), table_(std::move(table)) {}
    NativeLibrary(std::unique_ptr<TccSession> tcc, BlockTable table);
    void release() noexcept;

    void* handle_ = nullptr;           // the dynamic loader's handle, or
    std::unique_ptr<TccSession> tcc_;  // the TinyCC state holding an object's code
    BlockTable table_;
};

}  // namespace zolvak::translator
