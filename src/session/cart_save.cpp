/*
 * Decides when the cartridge's backup memory goes to the save writer, and shows the notice while
 * saves fail. CartSaveWriteBack tracks the fingerprint of the bytes confirmed on disk, the
 * fingerprint seen at the last check, and the fingerprint of the one write still under way. frame
 * and flush hand copies of the bytes to the Submit callback. confirmed receives the writer's
 * outcomes in order and either moves the confirmed fingerprint or records the failure. The notice
 * helpers turn both failure texts into lines, wrap them to the picture's width and paint them on a
 * band, or append them to the window title.
 */
#include "session/cart_save.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "session/slot_picker_draw.hpp"

namespace zolvak::session {

// These are the 64-bit FNV-1a offset basis and prime: each byte is XORed in before the multiply,
// so an empty span returns the offset basis unchanged.
u64 backup_fingerprint(std::span<const u8> bytes) {
    u64 hash = 0xCBF29CE484222325ull;
    for (const u8 byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// The loaded bytes count as both written and seen, so unchanged memory never submits, and the
// first check comes one interval after construction.
CartSaveWriteBack::CartSaveWriteBack(std::span<const u8> on_disk, bool enabled, Submit submit,
                                     Clock::time_point now)
    : enabled_(enabled),
      submit_(std::move(submit)),
      written_(backup_fingerprint(on_disk)),
      seen_(written_),
      next_check_(now + kCartSaveCheckInterval) {}

// in_flight_ is set before the callback runs. When the callback returns false, nothing is in
// flight and kWriterGone becomes the failure; written_ stays unchanged, so the next settled check
// submits the same bytes again.
void CartSaveWriteBack::submit(std::span<const u8> backup, u64 fingerprint) {
    in_flight_ = fingerprint;
    if (!submit_(std::vector<u8>(backup.begin(), backup.end()), fingerprint)) {
        in_flight_.reset();
        failure_ = std::string(kWriterGone);
    }
}

// Example with one-second checks: bytes change at t=0.5. The check at t=1 sees a new fingerprint
// and only records it. The check at t=2 finds the same fingerprint and submits it, unless a write
// is still in flight.
void CartSaveWriteBack::frame(std::span<const u8> backup, Clock::time_point now) {
    if (!enabled_ || now < next_check_) return;
    next_check_ = now + kCartSaveCheckInterval;
    const u64 fingerprint = backup_fingerprint(backup);
    if (fingerprint != seen_) {
        // Still changing: wait for a check that finds it settled.
        seen_ = fingerprint;
        return;
    }
    // One write at a time: a newer change goes out once the writer has
    // answered, and a failed one is tried again at the next check. Bytes
    // back at what the file holds owe nothing, whatever failed before.
    if (fingerprint == written_) {
        // A failure is cleared only when no write is outstanding, since the pending outcome may
        // still report an error.
        if (!in_flight_) failure_.reset();
    } else if (!in_flight_) {
        submit(backup, fingerprint);
    }
}

// flush skips both the interval and the settle rule: differing bytes are submitted at once, even
// while another write is in flight, so the session's last bytes are queued before the writer
// drains.
void CartSaveWriteBack::flush(std::span<const u8> backup) {
    if (!enabled_) return;
    const u64 fingerprint = backup_fingerprint(backup);
    seen_ = fingerprint;
    if (fingerprint != written_) {
        submit(backup, fingerprint);
    } else if (!in_flight_) {
        failure_.reset();
    }
}

void CartSaveWriteBack::confirmed(const CartWriteOutcome& outcome) {
    // Only the matching outcome frees the in-flight mark; an older outcome arriving after flush's
    // newer submit leaves it set. A successful outcome still moves written_ to its fingerprint.
    if (in_flight_ == outcome.fingerprint) in_flight_.reset();
    if (outcome.error) {
        failure_ = outcome.error;
        return;
    }
    written_ = outcome.fingerprint;
    failure_.reset();
}

namespace {
// The picker font: 6 columns and 8 rows per character with its spacing.
constexpr s64 kGlyphColumns = 6;
constexpr s64 kLineRows = 9;
constexpr s64 kNoticePadding = 2;
constexpr u16 kNoticeBand = 0x0008;  // dark red
constexpr u16 kNoticeText = 0x7FFF;  // white
}  // namespace

std::vector<std::string> save_notice_lines(const std::optional<std::string>& cart_failure,
                                           const std::optional<std::string>& quick_failure) {
    std::vector<std::string> lines;
    if (cart_failure) lines.push_back(fmt::format("GAME SAVE NOT WRITTEN: {}", *cart_failure));
    if (quick_failure) lines.push_back(fmt::format("QUICKSAVE NOT WRITTEN: {}", *quick_failure));
    return lines;
}

std::vector<std::string> wrap_notice_line(std::string_view line, std::size_t columns) {
    // A zero width is raised to one column so the cutting loop always advances.
    columns = std::max<std::size_t>(columns, 1);
    std::vector<std::string> rows;
    std::string row;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        // Example with 5 columns and "AB CDEFGHIJ K": "AB" is flushed by the long word, which
        // emits "CDEFG" and leaves "HIJ"; "K" fits beside it (3+1+1=5), giving "AB", "CDEFG", "HIJ
        // K".
        const std::size_t end = std::min(line.find(' ', at), line.size());
        std::string_view word = line.substr(at, end - at);
        at = end;
        // A word too long for any row is cut where the row ends.
        while (word.size() > columns) {
            if (!row.empty()) rows.push_back(std::exchange(row, {}));
            rows.emplace_back(word.substr(0, columns));
            word.remove_prefix(columns);
        }
        if (word.empty()) continue;
        if (!row.empty() && row.size() + 1 + word.size() > columns) {
            rows.push_back(std::exchange(row, {}));
        }
        if (!row.empty()) row += ' ';
        row += word;
    }
    // A line of only spaces also yields one empty row.
    if (!row.empty() || rows.empty()) rows.push_back(std::move(row));
    return rows;
}

void draw_save_notice(std::span<u16> pixels, std::size_t width, std::size_t height, s64 x, s64 y,
                      s64 max_width, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    // Each notice is wrapped between words to the width it has, so that the
    // reason at its end is read however narrow the shown picture is.
    const s64 columns = std::max<s64>((max_width - 2 * kNoticePadding) / kGlyphColumns, 1);
    std::vector<std::string> rows;
    for (const std::string& line : lines) {
        for (std::string& row : wrap_notice_line(line, static_cast<std::size_t>(columns))) {
            rows.push_back(std::move(row));
        }
    }
    s64 longest = 0;
    for (const std::string& row : rows) longest = std::max(longest, static_cast<s64>(row.size()));
    // The band is sized to the longest wrapped row rather than to max_width. The loops below clamp
    // it to the picture, so a negative x or y, or an oversized band, fills only pixels inside it.
    const s64 band_width = longest * kGlyphColumns + 2 * kNoticePadding;
    const s64 band_height = static_cast<s64>(rows.size()) * kLineRows + 2 * kNoticePadding;
    for (s64 row = std::max<s64>(y, 0); row < std::min<s64>(y + band_height, height); ++row) {
        for (s64 col = std::max<s64>(x, 0); col < std::min<s64>(x + band_width, width); ++col) {
            pixels[static_cast<std::size_t>(row) * width + static_cast<std::size_t>(col)] =
                kNoticeBand;
        }
    }
    s64 line_y = y + kNoticePadding;
    for (const std::string& row : rows) {
        draw_picker_text(pixels, width, x + kNoticePadding, line_y, row, kNoticeText);
        line_y += kLineRows;
    }
}

// Unlike the drawn notice, the title writes the QuickSave label in mixed case and joins each part
// with a middle dot.
std::string title_with_save_failures(std::string_view title,
                                     const std::optional<std::string>& cart_failure,
                                     const std::optional<std::string>& quick_failure) {
    std::string out(title);
    if (cart_failure) out += fmt::format(" · GAME SAVE NOT WRITTEN: {}", *cart_failure);
    if (quick_failure) out += fmt::format(" · QuickSave not written: {}", *quick_failure);
    return out;
}

}  // namespace zolvak::session
