#include "translator/native_library.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::translator {

namespace {

constexpr std::size_t kElfHeaderBytes = 18;
constexpr std::array<u8, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr u8 kElfLittleEndian = 1;
constexpr u16 kElfRelocatable = 1;

// A translation written by the in-memory TinyCC back end is an ELF
// relocatable object, not a shared object.
bool is_relocatable_object(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::array<u8, kElfHeaderBytes> header{};
    const bool complete = std::fread(header.data(), 1, header.size(), file) == header.size();
    std::fclose(file);
    if (!complete) return false;
    const u16 type = static_cast<u16>(header[16] | header[17] << 8);
    return std::equal(kElfMagic.begin(), kElfMagic.end(), header.begin()) &&
           header[5] == kElfLittleEndian && type == kElfRelocatable;
}

std::string loader_message() {
    const char* message = ::dlerror();
    return message != nullptr ? message : "unknown dynamic loader error";
}

// ZOLVAK_IWRAM_MAX: hexadecimal after any number of leading "0x"; absent,
// empty or unparsable means no bound.
std::optional<u32> iwram_bound() {
    const std::optional<std::string> value = env::get("ZOLVAK_IWRAM_MAX");
    if (!value) return std::nullopt;
    std::string_view text = *value;
    while (text.starts_with("0x")) text.remove_prefix(2);
    const Result<u64> parsed = parse_unsigned(text, 16, 0xFFFFFFFFu);
    if (!parsed) return std::nullopt;
    return static_cast<u32>(*parsed);
}

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool read_at(int fd, u64 offset, void* into, std::size_t size) {
    auto* bytes = static_cast<u8*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The bytes an ELF file needs by its own headers; none for a file that is
// not a little-endian 64-bit ELF file (the loader judges those).
std::optional<u64> elf_extent(int fd, u64 size) {
    Elf64_Ehdr header{};
    if (!read_at(fd, 0, header.e_ident, EI_NIDENT)) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (!read_at(fd, 0, &header, sizeof header)) return u64{sizeof header};
    u64 needed = sizeof header;
    needed = std::max(needed, header.e_phoff + u64{header.e_phnum} * header.e_phentsize);
    needed = std::max(needed, header.e_shoff + u64{header.e_shnum} * header.e_shentsize);
    if (needed > size || header.e_phentsize < sizeof(Elf64_Phdr)) return needed;
    for (u32 i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!read_at(fd, header.e_phoff + u64{i} * header.e_phentsize, &segment, sizeof segment)) {
            return needed;
        }
        needed = std::max(needed, segment.p_offset + segment.p_filesz);
    }
    return needed;
}

}  // namespace

Status check_complete_elf(const std::filesystem::path& path) {
    // A file that cannot be opened or read is the loader's to report.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const u64 size = static_cast<u64>(info.st_size);
    const std::optional<u64> needed = plain ? elf_extent(fd, size) : std::nullopt;
    ::close(fd);
    if (needed && *needed > size) return fail("cut short ({} of {} bytes)", size, *needed);
    return {};
}

Status check_written_elf(const std::filesystem::path& path) {
    const Status complete = check_complete_elf(path);
    if (complete) return complete;
    // The writer (TinyCC) does not report a failed write, so its reason is
    // asked of the file system again: the missing bytes are claimed where
    // they should have gone, and a refusal (a full disk, a quota) is the
    // reason the file was cut short.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return complete;
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const u64 size = static_cast<u64>(info.st_size);
    const std::optional<u64> needed = plain ? elf_extent(fd, size) : std::nullopt;
    int refused = 0;
    if (needed && *needed > size) {
        refused =
            ::posix_fallocate(fd, static_cast<off_t>(size), static_cast<off_t>(*needed - size));
    }
    ::close(fd);
    // A file system that cannot reserve space at all (EOPNOTSUPP) tells
    // nothing of why the write stopped.
    if (refused != 0 && refused != EOPNOTSUPP && refused != EINVAL) {
        return fail("{}", os_error_text(refused));
    }
    return complete;
}

Status validate_block_rows(std::span<const ZcgBlock> rows) {
    if (rows.size() > kMaxBlockRows) {
        return fail("block table has {} rows, more than {}", rows.size(), kMaxBlockRows);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].fn == nullptr) return fail("block table row {} has no function", i);
        if (i == 0) continue;
        const u32 previous = rows[i - 1].key;
        if (rows[i].key == previous) {
            return fail("block table repeats key {:08x} at row {}", rows[i].key, i);
        }
        if (rows[i].key < previous) {
            return fail("block table is not sorted by key at row {} ({:08x} after {:08x})", i,
                        rows[i].key, previous);
        }
    }
    return {};
}

BlockTable BlockTable::from_rows(std::span<const ZcgBlock> rows) {
    BlockTable table;
    std::size_t rom_length = 0;
    bool any_ewram = false;
    bool any_bios = false;
    for (const ZcgBlock& row : rows) {
        if (row.key - core::kCartBase < core::kCartWindow) {
            rom_length = std::max<std::size_t>(rom_length, row.key - core::kCartBase + 1);
        }
        any_ewram = any_ewram || row.key - core::kEwramBase < core::kEwramSize;
        any_bios = any_bios || row.key < core::kBiosSize;
    }
    table.rom_.assign(rom_length, 0);
    table.iwram_.assign(core::kIwramSize, 0);
    if (any_ewram) table.ewram_.assign(core::kEwramSize, 0);
    if (any_bios) table.bios_.assign(core::kBiosSize, 0);

    const std::optional<u32> bound = iwram_bound();
    table.entries_.reserve(rows.size());
    for (const ZcgBlock& row : rows) {
        const u32 k = row.key;
        table.entries_.push_back({row.fn, row.entry});
        const u32 slot = static_cast<u32>(table.entries_.size());
        if (k < table.bios_.size()) {
            table.bios_[k] = slot;
        } else if (k - core::kCartBase < table.rom_.size()) {
            table.rom_[k - core::kCartBase] = slot;
        } else if (k - core::kIwramBase < core::kIwramSize) {
            if (!bound || (k & ~1u) <= *bound) table.iwram_[k - core::kIwramBase] = slot;
        } else if (k - core::kEwramBase < table.ewram_.size()) {
            table.ewram_[k - core::kEwramBase] = slot;
        } else {
            table.other_[k] = slot;
        }
    }
    table.count_ = rows.size();
    return table;
}

Result<NativeLibrary> NativeLibrary::load(const std::filesystem::path& path) {
    // Before the loader maps it: a page past the end of a short file faults
    // the process when touched, where a refusal leaves the interpreter.
    if (Status complete = check_complete_elf(path); !complete) {
        return fail("{}: {}", path.string(), complete.error_text());
    }
    if (is_relocatable_object(path)) {
        Result<TccSession> session = TccSession::load_object(path);
        if (!session) return session.error();
        const Result<std::span<const ZcgBlock>> rows = session->block_table();
        if (!rows) return rows.error();
        if (Status valid = validate_block_rows(*rows); !valid) {
            return fail("{}: {}", path.string(), valid.error_text());
        }
        return NativeLibrary(std::make_unique<TccSession>(std::move(*session)),
                             BlockTable::from_rows(*rows));
    }
    ::dlerror();
    const std::filesystem::path file = loader_file_path(path);
    void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader's text normally names the file already ("{path}: cannot
        // open shared object file: ..."); name it once.
        std::string message = loader_message();
        if (message.starts_with(file.string() + ": ")) return Error{std::move(message)};
        return fail("{}: {}", path.string(), message);
    }

    const auto close_with = [handle](Error error) {
        ::dlclose(handle);
        return error;
    };
    const std::string rows_name(kBlockTableSymbol);
    const std::string count_name(kBlockCountSymbol);
    ::dlerror();
    const auto* rows = static_cast<const ZcgBlock*>(::dlsym(handle, rows_name.c_str()));
    if (rows == nullptr) return close_with(Error{loader_message()});
    const auto* count = static_cast<const u64*>(::dlsym(handle, count_name.c_str()));
    if (count == nullptr) return close_with(Error{loader_message()});
    // Checked before anything of the table is read: another build's library
    // reads the machine at other offsets.
    const std::string stamp_name(kInterfaceSymbol);
    const auto* stamp = static_cast<const u64*>(::dlsym(handle, stamp_name.c_str()));
    if (stamp == nullptr || *stamp != interface_stamp()) {
        return close_with(fail("{}: {}", path.string(), kOtherBuildText));
    }

    if (*count > kMaxBlockRows) {
        return close_with(fail("{}: block table has {} rows, more than {}", path.string(), *count,
                               kMaxBlockRows));
    }
    const std::span<const ZcgBlock> table_rows(rows, static_cast<std::size_t>(*count));
    if (Status valid = validate_block_rows(table_rows); !valid) {
        return close_with(fail("{}: {}", path.string(), valid.error_text()));
    }
    return NativeLibrary(handle, BlockTable::from_rows(table_rows));
}

NativeLibrary::NativeLibrary(std::unique_ptr<TccSession> tcc, BlockTable table)
    : tcc_(std::move(tcc)), table_(std::move(table)) {}

NativeLibrary::NativeLibrary(NativeLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      tcc_(std::move(other.tcc_)),
      table_(std::move(other.table_)) {}

NativeLibrary& NativeLibrary::operator=(NativeLibrary&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        tcc_ = std::move(other.tcc_);
        table_ = std::move(other.table_);
    }
    return *this;
}

NativeLibrary::~NativeLibrary() {
    release();
}

void NativeLibrary::release() noexcept {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    tcc_.reset();  // deletes the TinyCC state under its lock
    table_ = BlockTable();
}

}  // namespace zolvak::translator
