#include "core/bus.hpp"

#include <utility>

#include "core/identity.hpp"
#include "core/trace.hpp"

namespace zolvak::core {

Bus::Bus(std::vector<u8> image) : rom(std::move(image)) {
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
    if (detect_rtc(rom)) rtc = rtc_env();

    // The game modules decide from the image whether they act at all. The
    // image is identified (hashed whole) once, for all of them.
    const ImageIdentity identity = ImageIdentity::of(rom);
    release = identity.release;
    bg_edge = ppu::bg_patch_mode(identity);
    sprite_patch = ppu::SpritePatch::create(identity);
    movement = game::MovementPatch::create(identity);
    stage = ppu::StageState::create(identity);
    map_planes = ppu::MapPlanes{};
    battle_mouse = game::BattleMouse::create(rom, identity.release);
    if (trace::oam_log()) qorv_log = std::make_unique<game::QorvLog>();

    // Erased battery RAM reads as 0xFF, whatever the backup kind.
    sram.fill(0xFF);
    arm_hooks();
}

void Bus::arm_hooks() {
    u32 armed = 0;
    if (trace::oam_log()) armed |= kHookOamTrace;
    if (battle_mouse.active) armed |= kHookBattleMouse;
    if (sprite_patch.layout) armed |= kHookSprites;
    if (qorv_log) armed |= kHookGameLog;
    if (mp2k_hle) armed |= kHookMp2k;
    if (gax_hle) armed |= kHookGax;
    if (rdrv_hle) armed |= kHookRdrv;
    hooks_armed = armed;
}

}  // namespace zolvak::core
