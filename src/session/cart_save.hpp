#pragma once
// Write-back of the cartridge's backup memory (SRAM, Flash or EEPROM) to
// its save file while the game plays.
//
// About once a second of play the backup bytes are fingerprinted. When they
// changed and then stayed the same for a whole check (so a Flash erase and
// program sequence is never written half done), a copy goes to the save
// writer. At the end of the session whatever differs from the last write is
// handed over once more, before the writer drains.
//
// A save file that exists but could not be read is never written: the
// session then runs with write-back off so the player's real save survives.
// Main thread only; the writing happens on the writer thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"

namespace zolvak::session {

inline constexpr std::chrono::seconds kCartSaveCheckInterval{1};

// FNV-1a over the bytes; only compared with itself.
u64 backup_fingerprint(std::span<const u8> bytes);

class CartSaveWriteBack {
public:
    using Clock = std::chrono::steady_clock;
    // Hands one copy of the bytes to the writer.
    using Submit = std::function<void(std::vector<u8> bytes)>;

    // `on_disk` is the backup memory as it stands after the save was loaded
    // (or empty memory when there was none): it counts as written.
    CartSaveWriteBack(std::span<const u8> on_disk, bool enabled, Submit submit,
                      Clock::time_point now);

    // After a frame: fingerprints the bytes when a check is due.
    void frame(std::span<const u8> backup, Clock::time_point now);
    // End of session: submits the bytes when they differ from the last write.
    void flush(std::span<const u8> backup);

    bool enabled() const { return enabled_; }

private:
    void submit(std::span<const u8> backup, u64 fingerprint);

    bool enabled_;
    Submit submit_;
    u64 written_;
    u64 seen_;
    Clock::time_point next_check_;
};

}  // namespace zolvak::session
