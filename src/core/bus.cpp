#include "core/bus.hpp"

#include <utility>

#include "common/digest.hpp"
#include "core/trace.hpp"

namespace zolvak::core {

Bus::Bus(std::vector<u8> image, const GameHooks& game, std::string image_sha256,
         const Switches& switches)
    : rom(std::move(image)), image_sha256(std::move(image_sha256)), switches(switches) {
    backup_kind = detect_backup_kind(rom);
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
    arm_hooks();
}

const std::string& Bus::image_digest() {
    if (image_sha256.empty()) image_sha256 = sha256_hex(rom);
    return image_sha256;
}

void Bus::arm_hooks() {
    u32 armed = game_hooks.armed(*this) & kHooksGame;
    if (mp2k_hle) armed |= kHookMp2k;
    if (gax_hle) armed |= kHookGax;
    if (rdrv_hle) armed |= kHookRdrv;
    hooks_armed = armed;
}

}  // namespace zolvak::core
