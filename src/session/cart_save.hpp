#pragma once
// Write-back of the cartridge's backup memory (SRAM, Flash or EEPROM) to
// its save file while the game plays.
//
// About once a second of play the backup bytes are fingerprinted. When they
// changed and then stayed the same for a whole check (so a Flash erase and
// program sequence is never written half done), a copy goes to the save
// writer. At the end of the session whatever differs from the last
// confirmed write is handed over once more, before the writer drains.
//
// Bytes only count as written once the writer reports that its write
// succeeded (`confirmed`). A failed write (a full disk, a folder that went
// away) leaves the last confirmed fingerprint in place, so the next check
// hands the same bytes over again, and so does the session's end; the
// failure stays readable (`failure`) until a write succeeds.
//
// A save file that exists but could not be read is never written: the
// session then runs with write-back off so the player's real save survives.
// Main thread only; the writing happens on the writer thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"

namespace zolvak::session {

inline constexpr std::chrono::seconds kCartSaveCheckInterval{1};

// FNV-1a over the bytes; only compared with itself.
u64 backup_fingerprint(std::span<const u8> bytes);

// What the writer reports for one write of the cartridge save: the
// fingerprint of the bytes it was handed, and the error when it failed.
struct CartWriteOutcome {
    u64 fingerprint = 0;
    std::optional<std::string> error;
};

class CartSaveWriteBack {
public:
    using Clock = std::chrono::steady_clock;
    // Hands one copy of the bytes, with their fingerprint, to the writer;
    // false when the writer takes no more jobs.
    using Submit = std::function<bool(std::vector<u8> bytes, u64 fingerprint)>;

    // `on_disk` is the backup memory as it stands after the save was loaded
    // (or empty memory when there was none): it counts as written.
    CartSaveWriteBack(std::span<const u8> on_disk, bool enabled, Submit submit,
                      Clock::time_point now);

    // After a frame: fingerprints the bytes when a check is due, and hands
    // settled bytes that are not confirmed on disk to the writer (unless a
    // write of them is still under way).
    void frame(std::span<const u8> backup, Clock::time_point now);
    // End of session: submits the bytes when they differ from the last
    // confirmed write.
    void flush(std::span<const u8> backup);
    // The writer's report of one write, in the order the writes were made.
    void confirmed(const CartWriteOutcome& outcome);

    bool enabled() const { return enabled_; }
    // The reason the last write failed, until a write succeeds.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void submit(std::span<const u8> backup, u64 fingerprint);

    bool enabled_;
    Submit submit_;
    u64 written_;
    u64 seen_;
    std::optional<u64> in_flight_;
    std::optional<std::string> failure_;
    Clock::time_point next_check_;
};

// The error text of a write the writer never received.
inline constexpr std::string_view kWriterGone = "Save writer unavailable";

// The notice drawn over the game while saves fail: one line for the
// cartridge save ("GAME SAVE NOT WRITTEN: {reason}") and one for
// "QuickSave" ("QUICKSAVE NOT WRITTEN: {reason}"), each while its last
// write failed; none when every save is written.
std::vector<std::string> save_notice_lines(const std::optional<std::string>& cart_failure,
                                           const std::optional<std::string>& quick_failure);

// `line` in rows of at most `columns` characters, broken between words
// (a word longer than a row is cut at the row's end); one empty row for an
// empty line.
std::vector<std::string> wrap_notice_line(std::string_view line, std::size_t columns);

// Draws `lines` over a picture of `width` x `height` console colours: a
// dark band whose top-left corner is at (x, y), no wider than `max_width`,
// with each line in the picker font, wrapped to the rows that fit.
void draw_save_notice(std::span<u16> pixels, std::size_t width, std::size_t height, s64 x, s64 y,
                      s64 max_width, const std::vector<std::string>& lines);

// The window's title while saves fail: the title, then one notice for the
// cartridge save and one for "QuickSave", each while its last write failed.
std::string title_with_save_failures(std::string_view title,
                                     const std::optional<std::string>& cart_failure,
                                     const std::optional<std::string>& quick_failure);

}  // namespace zolvak::session
