#include "session/save_slots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "core/bytes.hpp"
#include "core/image_file.hpp"
#include "core/state.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewKeyBytes = 50;

constexpr u8 kMinutesMax = 59;

bool starts_with(std::span<const u8> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, u8 b) { return static_cast<u8>(a) == b; });
}

void put32(std::vector<u8>& out, std::size_t at, u32 v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(v >> (8 * i));
}

std::vector<u16> read_pixels(std::span<const u8> bytes, std::size_t count) {
    std::vector<u16> pixels(count);
    for (std::size_t i = 0; i < count; ++i) pixels[i] = core::load_le16(bytes, 2 * i);
    return pixels;
}

Error os_error(int number) {
    return Error{os_error_text(number)};
}

// The contents of one slot file image; none when it is unusable for any
// reason.
std::optional<SlotContents> accept_bytes(std::vector<u8>&& whole) {
    const std::span<const u8> bytes(whole);
    if (starts_with(bytes, kBareStateMagic)) {
        if (!core::read_state_preview(bytes)) return std::nullopt;
        return SlotContents{std::move(whole), {}};
    }
    if (bytes.size() < kSlotHeaderSize || !starts_with(bytes, kSlotMagic)) return std::nullopt;
    const u32 state_len = core::load_le32(bytes, 8);
    const u32 pixel_count = core::load_le32(bytes, 12);
    // The announced sizes are bounded before they are added or anything is hashed.
    if (state_len > kSlotStateLimit || pixel_count > kPreviewPixels) return std::nullopt;
    if (bytes.size() != kSlotHeaderSize + u64(state_len) + 2 * u64(pixel_count)) {
        return std::nullopt;
    }
    const std::string digest = sha256_hex(bytes.subspan(kSlotHeaderSize));
    const auto stored = bytes.subspan(kSlotDigestOffset, kSlotDigestSize);
    if (!std::equal(digest.begin(), digest.end(), stored.begin(),
                    [](char a, u8 b) { return static_cast<u8>(a) == b; })) {
        return std::nullopt;
    }
    const auto state = bytes.subspan(kSlotHeaderSize, state_len);
    if (!core::read_state_preview(state)) return std::nullopt;
    return SlotContents{std::vector<u8>(state.begin(), state.end()),
                        read_pixels(bytes.subspan(kSlotHeaderSize + state_len), pixel_count)};
}

// One candidate of `check_save_file`.
std::optional<SlotContents> accept_candidate(const fs::path& path) {
    // A file larger than the largest slot is not read at all.
    // A slot that is a link is not the player's slot: never read through it.
    auto read = read_file(path, kSlotFileMaxSize, O_NOFOLLOW);
    if (!read) return std::nullopt;
    return accept_bytes(std::move(*read));
}

std::string text_at(std::span<const u8> bytes, std::size_t offset) {
    if (bytes.size() < offset + kGameTextMax) return {};
    return decode_game_text(bytes.subspan(offset, kGameTextMax));
}

Status write_whole(int fd, std::span<const u8> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return Error{"failed to write whole buffer"};
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

// Keeps the current file as the backup (as `backup` says), then renames the
// finished temporary file onto `path`.
Status replace_with(const fs::path& path, TemporaryFile& tmp, Backup backup) {
    // The backup is what a damaged slot falls back to, so it only ever takes
    // a version that validates: a corrupt slot file never replaces a good
    // backup. It is written through its own temporary name, so a failure
    // half-way leaves the previous backup whole; a backup name that is a
    // link, not a plain file or a file under several names was refused
    // before anything was written. One that only may not be written holds
    // nothing but the version before, so the rename replaces it and the new
    // copy keeps its permissions, as it is never readable by more users
    // than the file it copies either.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        auto current =
            read_file(path, std::max<u64>(kSlotFileMaxSize, core::kSaveFileMaxBytes), O_NOFOLLOW);
        if (!current) return Error{current.error_text()};
        std::vector<u8> kept = *current;
        if (backup == Backup::Always || accept_bytes(std::move(kept))) {
            if (Status backed_up = write_file_atomic(bak_path(path), *current, Links::Refuse,
                                                     static_cast<u32>(info.st_mode & 0777));
                !backed_up) {
                return backed_up;
            }
        }
    }
    if (Status renamed = tmp.rename_onto(path); !renamed) {
        return fail("{}: {}", path.string(), renamed.error_text());
    }
    return {};
}

}  // namespace

std::vector<u8> encode_save_file(std::span<const u8> state, std::span<const u16> preview) {
    const std::size_t pixels = std::min<std::size_t>(preview.size(), kPreviewPixels);
    std::vector<u8> out(kSlotHeaderSize, 0);
    out.reserve(kSlotHeaderSize + state.size() + 2 * pixels);
    std::memcpy(out.data(), kSlotMagic.data(), kMagicSize);
    put32(out, 8, static_cast<u32>(state.size()));
    put32(out, 12, static_cast<u32>(pixels));
    out.insert(out.end(), state.begin(), state.end());
    for (std::size_t i = 0; i < pixels; ++i) {
        out.push_back(static_cast<u8>(preview[i]));
        out.push_back(static_cast<u8>(preview[i] >> 8));
    }
    const std::string digest = sha256_hex(std::span<const u8>(out).subspan(kSlotHeaderSize));
    std::memcpy(out.data() + kSlotDigestOffset, digest.data(), kSlotDigestSize);
    return out;
}

Result<SlotContents> check_save_file(const fs::path& path) {
    if (auto refusal = save_file_refusal(path)) return std::move(refusal->error);
    if (auto contents = accept_candidate(path)) return std::move(*contents);
    const fs::path bak = bak_path(path);
    if (!save_file_refusal(bak)) {
        if (auto contents = accept_candidate(bak)) return std::move(*contents);
    }
    return fail("No valid save: {}", path.string());
}

fs::path bak_path(const fs::path& path) {
    fs::path out = path;
    out += ".bak";
    return out;
}

fs::path slot_path(const fs::path& folder, u64 slot) {
    if (slot == 0) return folder / kQuickSaveName;
    return folder / fmt::format("Save{}", slot);
}

std::optional<u64> hard_link_names(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) {
        return std::nullopt;
    }
    return static_cast<u64>(info.st_nlink);
}

std::optional<SaveFileRefusal> save_file_refusal(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISLNK(info.st_mode)) return SaveFileRefusal{SaveFileFault::Link, link_refused(path)};
    if (!S_ISREG(info.st_mode)) {
        return SaveFileRefusal{SaveFileFault::NotRegular, not_regular_refused(path)};
    }
    if (const std::optional<u64> names = hard_link_names(path)) {
        return SaveFileRefusal{
            SaveFileFault::SeveralNames,
            fail("{}: one file under {} names (a hard link), which may be another game's save",
                 path.string(), *names)};
    }
    return std::nullopt;
}

namespace {

constexpr mode_t kAnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Why the regular file at `path` may not be written, with what lets it be,
// or none when it may. A write beside the file and a rename would replace
// it all the same, so the file's own permission is asked for; the file
// system first (a read-only mount stops root too, and no change of the
// file's mode helps there), then the bits, since root passes the permission
// check alone.
std::optional<Error> unwritable_save(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    int denied = 0;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        denied = errno;
    } else if ((info.st_mode & kAnyWriteBits) == 0) {
        denied = EACCES;
    }
    if (denied == 0) return std::nullopt;
    std::string_view remedy;
    if (denied == EROFS) {
        remedy = ": mount its file system read-write to save to it";
    } else if (denied == EACCES || denied == EPERM) {
        remedy = ": give this user write permission on it to save to it";
    }
    return fail("{}: {}; it is left as it is{}", path.string(), os_error_text(denied), remedy);
}

}  // namespace

Status write_atomic(const fs::path& path, std::span<const u8> bytes, Backup backup) {
    // A name of this write's own, made exclusively: two writers of one slot
    // (two sessions, or a session and a harness) never share a temporary
    // file, so neither can publish the other's half-written bytes. Whatever
    // fails after it was made removes it again, so a full disk leaves no
    // stray files; those of a killed process go at the next write.
    if (auto refusal = save_file_refusal(path)) return std::move(refusal->error);
    if (auto unwritable = unwritable_save(path)) return std::move(*unwritable);
    // A backup that is refused is never replaced, and so neither is the
    // file it keeps: its writes fail while it stays, the first one too, when
    // there is nothing yet to back up.
    if (auto refusal = save_file_refusal(bak_path(path))) return std::move(refusal->error);
    std::optional<u32> replaced_mode;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) replaced_mode = static_cast<u32>(info.st_mode & 0777);
    const auto failed = [&](const Error& error) {
        return fail("{}: {}", path.string(), error.text);
    };
    Result<TemporaryFile> tmp = TemporaryFile::create(path);
    if (!tmp) return failed(tmp.error());
    if (!narrow_mode(tmp->fd(), replaced_mode, std::nullopt)) return failed(os_error(errno));
    if (Status written = write_whole(tmp->fd(), bytes); !written) return failed(written.error());
    return replace_with(path, *tmp, backup);
}

std::string decode_game_text(std::span<const u8> bytes) {
    bytes = bytes.first(std::min(bytes.size(), kGameTextMax));
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        u8 code = bytes[i];
        if (code == 0) break;
        if (code == 0x80) {
            ++i;
            code = i < bytes.size() ? bytes[i] : 0;
        }
        if (code == 0x9F) {
            text += ' ';
        } else if (code >= 0xA0 && code <= 0xA9) {
            text += static_cast<char>('0' + (code - 0xA0));
        } else if (code >= 0xB0 && code <= 0xC9) {
            text += static_cast<char>('A' + (code - 0xB0));
        } else if (code >= 0xCA && code <= 0xE3) {
            text += static_cast<char>('a' + (code - 0xCA));
        } else {
            text += '?';
        }
    }
    return text;
}

Error os_error(const std::error_code& ec) {
    return Error{os_error_text(ec)};
}

SlotSummary slot_summary_from_memory(std::span<const u8> ewram, std::span<const u16> frame) {
    SlotSummary s;
    const auto& at = kRunningProgress;
    s.name = text_at(ewram, at.name);
    s.name2 = text_at(ewram, at.name2);
    if (frame.size() == kPreviewPixels) s.preview.assign(frame.begin(), frame.end());
    if (ewram.size() >= at.play_time + 2)
        s.hours = core::load_le16(ewram, at.play_time) & kPlayHoursMask;
    if (ewram.size() > at.level) s.level = ewram[at.level];
    if (ewram.size() > kRunningMinutes) s.minutes = std::min(ewram[kRunningMinutes], kMinutesMax);
    return s;
}

std::optional<SlotSummary> game_file_summary(std::span<const u8> header) {
    if (header.size() < kGameHeaderSize || !has_game_header_magic(header)) {
        return std::nullopt;
    }
    SlotSummary s;
    const auto& at = kHeaderProgress;
    s.name = text_at(header, at.name);
    s.name2 = text_at(header, at.name2);
    const u16 play_time = core::load_le16(header, at.play_time);
    s.hours = play_time & kPlayHoursMask;
    s.minutes = static_cast<u8>(play_time >> kHeaderMinutesShift);
    s.value16 = core::load_le16(header, kHeaderValue16);
    s.level = header[at.level];
    s.value8b = header[kHeaderValue8];
    return s;
}

std::optional<SlotSummary> load_slot_summary(const fs::path& path) {
    auto contents = check_save_file(path);
    if (!contents) return std::nullopt;
    auto preview = core::read_state_preview(contents->state);
    if (!preview) return std::nullopt;
    SlotSummary s = slot_summary_from_memory(preview->ewram, preview->frame);
    if (contents->preview.size() == kPreviewPixels) s.preview = std::move(contents->preview);
    return s;
}

std::optional<std::pair<u64, SlotSummary>> slot_summary_for(const fs::path& folder, u64 n) {
    if (n == 0) return std::nullopt;
    auto summary = load_slot_summary(slot_path(folder, n));
    if (!summary) return std::nullopt;
    return std::pair{n - 1, std::move(*summary)};
}

std::optional<u64> slot_of_file_name(std::string_view name) {
    if (name == kQuickSaveName) return 0;
    if (name.ends_with(".bak") && name.substr(0, name.size() - 4) == kQuickSaveName) return 0;
    return parse_slot_name(name);
}

std::optional<u64> parse_slot_name(std::string_view name) {
    constexpr std::string_view kPrefix = "Save";
    constexpr std::string_view kBak = ".bak";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    if (name.ends_with(kBak)) name.remove_suffix(kBak.size());
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    u64 n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    // The largest value is kept free: slot index n - 1 must stay below the
    // index that means "no slot".
    if (n == 0 || n == ~u64{0}) return std::nullopt;
    return n;
}

std::map<u64, SlotSummary> scan_slots(const fs::path& folder) {
    std::vector<u64> numbers;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto n = parse_slot_name(it->path().filename().string())) numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::map<u64, SlotSummary> slots;
    for (u64 n : numbers) {
        if (auto entry = slot_summary_for(folder, n)) slots.insert(std::move(*entry));
    }
    return slots;
}

u64 preview_key(std::span<const u8> header) {
    return fnv1a64(header.first(std::min(header.size(), kPreviewKeyBytes)));
}

std::vector<u16> preview_enlarge(std::span<const u16> small) {
    std::vector<u16> out(kPreviewPixels, 0);
    if (small.size() < kSmallPreviewPixels) return out;
    for (u32 y = 0; y < kPreviewHeight; ++y) {
        for (u32 x = 0; x < kPreviewWidth; ++x) {
            const u32 sx = x * kSmallPreviewWidth / kPreviewWidth;
            const u32 sy = y * kSmallPreviewHeight / kPreviewHeight;
            out[y * kPreviewWidth + x] = small[sy * kSmallPreviewWidth + sx];
        }
    }
    return out;
}

std::vector<PreviewRecord> collect_slot_records(std::span<const u8> file) {
    std::size_t pixels = 0;
    if (starts_with(file, kPreviewMagicFull)) {
        pixels = kPreviewPixels;
    } else if (starts_with(file, kPreviewMagicSmall)) {
        pixels = kSmallPreviewPixels;
    } else {
        return {};
    }
    const std::size_t record = 8 + 2 * pixels;
    std::vector<PreviewRecord> out;
    for (std::size_t at = kMagicSize; file.size() - at >= record && out.size() < kPreviewRecordsMax;
         at += record) {
        const auto bytes = file.subspan(at, record);
        PreviewRecord r;
        r.key = u64(core::load_le32(bytes, 0)) | u64(core::load_le32(bytes, 4)) << 32;
        r.pixels = read_pixels(bytes.subspan(8), pixels);
        if (pixels == kSmallPreviewPixels) r.pixels = preview_enlarge(r.pixels);
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<PreviewRecord> collect_slot_records(const fs::path& path) {
    auto bytes = read_file(path, kPreviewsFileMaxSize);
    if (!bytes) return {};
    return collect_slot_records(std::span<const u8>(*bytes));
}

}  // namespace zolvak::session
