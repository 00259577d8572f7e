#include "session/cart_save.hpp"

#include <fmt/format.h>

namespace zolvak::session {

u64 backup_fingerprint(std::span<const u8> bytes) {
    u64 hash = 0xCBF29CE484222325ull;
    for (const u8 byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

CartSaveWriteBack::CartSaveWriteBack(std::span<const u8> on_disk, bool enabled, Submit submit,
                                     Clock::time_point now)
    : enabled_(enabled),
      submit_(std::move(submit)),
      written_(backup_fingerprint(on_disk)),
      seen_(written_),
      next_check_(now + kCartSaveCheckInterval) {}

void CartSaveWriteBack::submit(std::span<const u8> backup, u64 fingerprint) {
    in_flight_ = fingerprint;
    if (!submit_(std::vector<u8>(backup.begin(), backup.end()), fingerprint)) {
        in_flight_.reset();
        failure_ = std::string(kWriterGone);
    }
}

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
        if (!in_flight_) failure_.reset();
    } else if (!in_flight_) {
        submit(backup, fingerprint);
    }
}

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
    if (in_flight_ == outcome.fingerprint) in_flight_.reset();
    if (outcome.error) {
        failure_ = outcome.error;
        return;
    }
    written_ = outcome.fingerprint;
    failure_.reset();
}

std::string title_with_save_failures(std::string_view title,
                                     const std::optional<std::string>& cart_failure,
                                     const std::optional<std::string>& quick_failure) {
    std::string out(title);
    if (cart_failure) out += fmt::format(" · GAME SAVE NOT WRITTEN: {}", *cart_failure);
    if (quick_failure) out += fmt::format(" · QuickSave not written: {}", *quick_failure);
    return out;
}

}  // namespace zolvak::session
