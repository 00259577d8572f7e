#include "session/cart_save.hpp"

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
    written_ = fingerprint;
    submit_(std::vector<u8>(backup.begin(), backup.end()));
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
    if (fingerprint != written_) submit(backup, fingerprint);
}

void CartSaveWriteBack::flush(std::span<const u8> backup) {
    if (!enabled_) return;
    const u64 fingerprint = backup_fingerprint(backup);
    seen_ = fingerprint;
    if (fingerprint != written_) submit(backup, fingerprint);
}

}  // namespace zolvak::session
