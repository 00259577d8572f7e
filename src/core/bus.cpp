/*
 * Builds the bus around a cartridge image: the image picks which backup chip exists, the game may
 * accept the image, and hooks are armed last. The image digest is computed on first request only.
 * Recorded audio is handed out by appending it to the caller's lists and emptying it here.
 */
#include "core/bus.hpp"

#include <utility>

#include "common/digest.hpp"
#include "core/trace.hpp"

namespace zolvak::core {

Bus::Bus(std::vector<u8> image, const GameHooks& game, std::string image_sha256,
         const Switches& switches)
    : rom(std::move(image)), image_sha256(std::move(image_sha256)), switches(switches) {
    backup_kind = detect_backup_kind(rom);
    // The Flash argument is true only for Flash128. SRAM and None build nothing, because the sram
    // array always exists.
    switch (backup_kind) {
        case BackupKind::Flash64:
            flash.emplace(false);
            break;
        case BackupKind::Flash128:
            flash.emplace(true);
            break;
        case BackupKind::Eeprom:
            eeprom.emplace();
            break;
        case BackupKind::None:
        case BackupKind::Sram:
            break;
    }
    rtc = make_rtc(rom, switches.rtc);

    // The game decides from the image whether it runs at all; the console
    // keeps its hooks only then.
    if (game.attach(*this)) game_hooks = game;

    // Erased battery RAM reads as 0xFF, whatever the backup kind.
    sram.fill(0xFF);
    // This must follow the game_hooks assignment, since arm_hooks asks game_hooks.armed for the
    // game's bits.
    arm_hooks();
}

const std::string& Bus::image_digest() {
    // An empty digest means not yet known, so the image is hashed at most once.
    if (image_sha256.empty()) image_sha256 = sha256_hex(rom);
    return image_sha256;
}

namespace {

template <class T>
void move_append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
    // clear keeps the source's capacity, so later recording reuses the allocation.
    from.clear();
}

}  // namespace

void Bus::take_audio_out(std::vector<s16>& mix, std::vector<s16>& psg,
                         std::array<std::vector<FifoEvent>, 2>& fifo) {
    move_append(mix, audio_out_.mix);
    move_append(psg, audio_out_.psg);
    move_append(fifo[0], audio_out_.fifo[0]);
    move_append(fifo[1], audio_out_.fifo[1]);
}

void Bus::take_shadow_out(std::vector<float>& hle) {
    move_append(hle, audio_out_.hle);
}

}  // namespace zolvak::core
