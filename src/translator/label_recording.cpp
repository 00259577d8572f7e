/*
 * Keeps per-thread counts of entries into interpreted code and of translated IWRAM block runs,
 * plus an IWRAM capture that grows over the run, and turns them into labels when the run ends. The
 * free record_* functions send dispatcher reports to LabelRecorder::current. save_recorded_labels
 * takes the image's label lock, merges the collected entries into the per-user v1 label file and,
 * only once that file is written, folds the capture into the IWRAM snapshot file. Keys carry the
 * mode in the thumb bit. Addresses are sorted into regions both for label collection and for the
 * census reports.
 */
#include "translator/label_recording.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace zolvak::translator {
namespace fs = std::filesystem;

namespace {

// The window refreshed around a new IWRAM entry: code just before it (a
// loop head) and the routine that follows.
constexpr u32 kCaptureBefore = 64;
constexpr u32 kCaptureAfter = 2048;
// Clears the mode bit from the masked offset, so the capture window is placed around the entry
// address whichever mode the key carries.
constexpr u32 kIwramKeyOffsetMask = kIwramOffsetMask & ~kThumbBit;
// Keys below the span of the first memory region count as BIOS; region_of_key makes this test
// before any top-byte test.
constexpr u32 kBiosRegionEnd = core::kRegionSpan;

constexpr std::size_t kFallbackCensusRows = 25;
constexpr std::size_t kNativeCensusRows = 30;

// The enumerators are listed in the same order as kRegionNames, so casting a Region to an index
// selects its name.
enum class Region : u8 { Bios, Ewram, Iwram, Other, Rom };
// Census order: by name.
constexpr std::array<std::string_view, 5> kRegionNames = {"bios", "ewram", "iwram", "other", "rom"};

// The tests run in order: BIOS first, then the EWRAM and IWRAM top bytes, then the ROM range; any
// other address is Other.
Region region_of_key(u32 key) {
    if (key < kBiosRegionEnd) return Region::Bios;
    if (top_byte(key) == kTopEwram) return Region::Ewram;
    if (top_byte(key) == kTopIwram) return Region::Iwram;
    if (in_rom_range(key)) return Region::Rom;
    return Region::Other;
}

std::string_view region_name(u32 key) {
    return kRegionNames[static_cast<std::size_t>(region_of_key(key))];
}

// Highest count first; equal counts by key so that reports are stable.
std::vector<std::pair<u32, u64>> by_count(const std::unordered_map<u32, u64>& counts) {
    std::vector<std::pair<u32, u64>> rows(counts.begin(), counts.end());
    // Example: counts {0x10: 3, 0x08: 3, 0x20: 5} sort to 0x20, 0x08, 0x10.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return rows;
}

}  // namespace

// thread_local gives each thread its own recorder, created on the first call and kept until that
// thread ends, so counts recorded on one thread are invisible to a save made on another.
LabelRecorder& LabelRecorder::current() {
    thread_local LabelRecorder recorder;
    return recorder;
}

bool LabelRecorder::note_fallback(u32 key) {
    // Pre-increment makes the first report of a key return true and every later report return
    // false.
    return ++fallbacks_[key] == 1;
}

void LabelRecorder::count_iwram_native(u32 key) {
    ++iwram_natives_[key];
}

// The first pass fills only bytes not yet valid, so the first call copies all of IWRAM and later
// calls leave earlier bytes alone. The second pass then overwrites the window around the entry.
// Example: offset 0x20 gives from 0 (clamped, not below zero) and to 0x820; offset 0x7F00 gives to
// 0x8700, clipped to n, which is 0x8000 for a full-size span.
void LabelRecorder::capture_iwram(std::span<const u8> iwram, u32 key) {
    if (!capture_) capture_.emplace();
    IwramSnapshot& capture = *capture_;
    // A span shorter than kIwramBytes limits both passes to its own size.
    const std::size_t n = std::min(iwram.size(), kIwramBytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (capture.valid[i] == 0) {
            capture.bytes[i] = iwram[i];
            capture.valid[i] = 1;
        }
    }
    const u32 offset = key & kIwramKeyOffsetMask;
    const std::size_t from = offset > kCaptureBefore ? offset - kCaptureBefore : 0;
    const std::size_t to = std::min<std::size_t>(offset + kCaptureAfter, n);
    for (std::size_t i = from; i < to; ++i) {
        capture.bytes[i] = iwram[i];
        capture.valid[i] = 1;
    }
}

// Only ROM keys whose offset, without the mode bit, lies inside the image are kept. IWRAM keys are
// inserted directly, EWRAM keys become text records, and BIOS and Other keys are dropped.
LabelSet LabelRecorder::collect_entries(u64 image_length) const {
    LabelSet set;
    std::vector<u32> ewram;
    for (const auto& [key, count] : fallbacks_) {
        switch (region_of_key(key)) {
            case Region::Rom:
                if ((key & (kRomOffsetMask & ~kThumbBit)) < image_length) set.rom.insert(key);
                break;
            case Region::Ewram:
                ewram.push_back(key);
                break;
            case Region::Iwram:
                set.iwram.insert(key);
                break;
            case Region::Bios:
            case Region::Other:
                break;
        }
    }
    // Sorting puts the EWRAM records in address order, whatever order the hash map iterates in.
    std::sort(ewram.begin(), ewram.end());
    for (const u32 key : ewram) {
        set.ewram_records.push_back(
            fmt::format("ewram {:08x} {}", key & ~kThumbBit, (key & kThumbBit) != 0 ? 't' : 'a'));
    }
    return set;
}

// The capture is moved out and cleared before the merge, so a successful save consumes it. A
// missing or unreadable snapshot file is treated as empty and is then overwritten with the merged
// result.
Status LabelRecorder::update_iwram_file(std::string_view digest) {
    if (!capture_) return {};
    IwramSnapshot capture = std::move(*capture_);
    capture_.reset();
    // The caller holds the image's label lock (`save_recorded_labels`).
    const fs::path path = user_iwram_snapshot_path(digest);
    IwramSnapshot merged = IwramSnapshot::read(path).value_or(IwramSnapshot{});
    // Only bytes captured in this run replace the file's bytes; valid bytes the file already holds
    // outside the capture survive.
    for (std::size_t i = 0; i < kIwramBytes; ++i) {
        if (capture.valid[i] != 0) {
            merged.bytes[i] = capture.bytes[i];
            merged.valid[i] = 1;
        }
    }
    if (Status written = IwramSnapshot::write(merged, path); !written) {
        capture_ = std::move(capture);  // a later attempt may still succeed
        return written;
    }
    fmt::print(stderr, "labels: iwram snapshot updated ({} bytes valid)\n", merged.valid_count());
    return {};
}

u64 LabelRecorder::fallback_count(u32 key) const {
    const auto found = fallbacks_.find(key);
    return found == fallbacks_.end() ? 0 : found->second;
}

// Groups distinct keys and their total hits by region, in name order, and skips regions with no
// entries. It then lists up to 25 keys by count, with the mode letter split off the address.
std::string LabelRecorder::fallback_census() const {
    std::string out = fmt::format("FALLBACK census: {} distinct entries\n", fallbacks_.size());
    std::array<u64, kRegionNames.size()> entries{};
    std::array<u64, kRegionNames.size()> hits{};
    for (const auto& [key, count] : fallbacks_) {
        const auto region = static_cast<std::size_t>(region_of_key(key));
        ++entries[region];
        hits[region] += count;
    }
    for (std::size_t region = 0; region < kRegionNames.size(); ++region) {
        if (entries[region] == 0) continue;
        out += fmt::format("  {:>5}: {} entries, {} hits\n", kRegionNames[region], entries[region],
                           hits[region]);
    }
    const std::vector<std::pair<u32, u64>> rows = by_count(fallbacks_);
    for (std::size_t i = 0; i < rows.size() && i < kFallbackCensusRows; ++i) {
        const auto [key, count] = rows[i];
        out += fmt::format("  {} {:08x} {} {}\n", region_name(key), key & ~kThumbBit,
                           (key & kThumbBit) != 0 ? 't' : 'a', count);
    }
    return out;
}

// Lists up to 30 block keys by run count, printed as stored. The last line gives the number of
// distinct keys, not the total number of runs.
std::string LabelRecorder::iwram_native_census() const {
    std::string out;
    const std::vector<std::pair<u32, u64>> rows = by_count(iwram_natives_);
    for (std::size_t i = 0; i < rows.size() && i < kNativeCensusRows; ++i) {
        out += fmt::format("iwram native {:08x}: {}\n", rows[i].first, rows[i].second);
    }
    out += fmt::format("iwram natives executed: {}\n", iwram_natives_.size());
    return out;
}

void LabelRecorder::print_fallback_census() const {
    std::fputs(fallback_census().c_str(), stderr);
}

void LabelRecorder::print_iwram_native_census() const {
    std::fputs(iwram_native_census().c_str(), stdout);
}

// Entries are collected before the lock is taken; the lock then covers reading, merging and
// writing both the label file and the snapshot. If an existing label file fails to load, its error
// returns before anything is written.
Status save_recorded_labels(std::string_view digest, u64 image_length) {
    LabelRecorder& recorder = LabelRecorder::current();
    const LabelSet recorded = recorder.collect_entries(image_length);
    const Result<FileLock> lock = lock_user_labels(digest);
    if (!lock) return lock.error();
    const fs::path path = user_labels_path(digest);

    LabelSet labels;
    std::error_code error;
    // A missing file starts from an empty set. A failed status query is absorbed into error and
    // also counts as missing.
    if (fs::is_regular_file(path, error)) {
        Result<LabelSet> existing = LabelSet::load_file(path, digest, image_length);
        if (!existing) return existing.error();
        labels = std::move(*existing);
    }
    // Merging only adds keys, so the size differences below count the new ROM and IWRAM keys; new
    // EWRAM records are not counted.
    const std::size_t rom_before = labels.rom.size();
    const std::size_t iwram_before = labels.iwram.size();
    labels.merge(recorded);
    if (Status written = labels.write_v1(path, digest); !written) return written;
    if (Status updated = recorder.update_iwram_file(digest); !updated) return updated;

    const std::size_t rom_added = labels.rom.size() - rom_before;
    const std::size_t iwram_added = labels.iwram.size() - iwram_before;
    fmt::print(stderr,
               "labels: +{} rom, +{} iwram entries recorded ({} rom, {} iwram total) -> {}\n",
               rom_added, iwram_added, labels.rom.size(), labels.iwram.size(), path.string());
    if (rom_added != 0 || iwram_added != 0) {
        fmt::print(stderr, "labels: the next translation rebuild covers the new entries\n");
    }
    return {};
}

bool record_fallback(u32 key) {
    return LabelRecorder::current().note_fallback(key);
}

void record_iwram_native(u32 key) {
    LabelRecorder::current().count_iwram_native(key);
}

void record_iwram_capture(std::span<const u8> iwram, u32 key) {
    LabelRecorder::current().capture_iwram(iwram, key);
}

}  // namespace zolvak::translator
