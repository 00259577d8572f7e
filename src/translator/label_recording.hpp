#pragma once
// Label recording: turns entries into interpreted code into labels for the
// next translation.
//
// Contract:
// - While a run records labels, the dispatcher of translated code reports
//   every entry into interpreted code (`note_fallback`) and, for a new IWRAM
//   entry, the IWRAM around it (`capture_iwram`); with ZOLVAK_TRACE_IWRAM it
//   also counts runs of translated IWRAM blocks (`count_iwram_native`).
//   The free functions `record_fallback`, `record_iwram_native` and
//   `record_iwram_capture` forward these reports to the recorder of the
//   calling (emulation) thread; their signatures fit the dispatcher's
//   fallback-recorder hooks.
// - At the end of the run `save_recorded_labels` merges the recorded entries
//   into the image's per-user label file and the captured bytes into its
//   IWRAM snapshot. A label file that no longer parses is left untouched and
//   reported.
// - The recorder belongs to the emulation thread (thread-local, no locks);
//   `save_recorded_labels` must run on the thread that recorded. Counts
//   accumulate over the whole run.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/labels.hpp"

namespace zolvak::translator {

class LabelRecorder {
public:
    // The calling thread's recorder, created empty on first use.
    static LabelRecorder& current();

    // Counts one entry into interpreted code; true the first time for a key.
    bool note_fallback(u32 key);
    // Counts one run of the translated IWRAM block at `key`.
    void count_iwram_native(u32 key);
    // The first capture takes all of IWRAM; every capture then refreshes the
    // code around `key` (64 bytes before, 2 KiB from it) with what is there now.
    void capture_iwram(std::span<const u8> iwram, u32 key);

    // The recorded entries as labels (ROM entries inside the image, IWRAM
    // entries, EWRAM records); BIOS and other regions are dropped.
    LabelSet collect_entries(u64 image_length) const;
    // Merges the capture into the image's snapshot file and consumes it;
    // without a capture, nothing happens. The caller holds the image's
    // label lock (`lock_user_labels`).
    Status update_iwram_file(std::string_view digest);

    // "FALLBACK census: …" (for standard error) and the IWRAM native census
    // (for standard output).
    std::string fallback_census() const;
    std::string iwram_native_census() const;
    void print_fallback_census() const;
    void print_iwram_native_census() const;

    u64 fallback_count(u32 key) const;
    bool has_capture() const { return capture_.has_value(); }

private:
    std::unordered_map<u32, u64> fallbacks_;
    std::unordered_map<u32, u64> iwram_natives_;
    std::optional<IwramSnapshot> capture_;
};

// Merges this thread's recorded entries into `user_labels_path(digest)` (text
// form) and its capture into the snapshot, and reports on standard error.
// Errors: those of reading and writing the label file and the snapshot.
Status save_recorded_labels(std::string_view digest, u64 image_length);

// The dispatcher's reports, for the calling thread's recorder.
bool record_fallback(u32 key);
void record_iwram_native(u32 key);
void record_iwram_capture(std::span<const u8> iwram, u32 key);

}  // namespace zolvak::translator
