/*
 * Reads the session's diagnostic switches from environment variables. Four of them are cached per
 * environment generation through env::OnceSwitch or the local OnceValue. console_switches and
 * trace_switches read every variable afresh on each call and return plain records. The cached
 * readers use a double-checked load so later calls take no lock, and a generation change from the
 * test seam makes the next call recompute. Each variable has its own rule: exactly "1", present at
 * all, not zero, or a parsed list.
 */
#include "session/switches.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/env.hpp"
#include "common/text.hpp"
#include "core/rtc.hpp"
#include "game/qorv_switches.hpp"

namespace zolvak::session {
namespace {

// A value computed from the environment once and then kept, with the same
// test seam as `env::OnceSwitch` (re-read when the generation moves on).
template <class T, T (*Compute)()>
class OnceValue {
public:
    // Double-checked: the acquire load pairs with the release store, so a caller that sees the
    // current generation also sees the value computed for it. Only the first caller per generation
    // computes, under the lock.
    const T& get() {
        const u64 gen = env::generation();
        if (read_gen_.load(std::memory_order_acquire) != gen + 1) {
            std::lock_guard lock(mutex_);
            if (read_gen_.load(std::memory_order_relaxed) != gen + 1) {
                value_ = Compute();
                read_gen_.store(gen + 1, std::memory_order_release);
            }
        }
        // A reference to the kept value; a later recompute replaces it in place.
        return value_;
    }

private:
    T value_{};
    // Stores the generation plus one so the initial 0 never matches, and the first get computes
    // even when the generation is 0.
    std::atomic<u64> read_gen_{0};  // generation + 1 once read
    std::mutex mutex_;
};

// False when the variable is absent; otherwise the whole value must match, so "Audio" or "audio "
// does not count.
bool equals(const char* name, std::string_view expected) {
    const auto value = env::get(name);
    return value && *value == expected;
}

bool read_frame_pacing() {
    return equals("QORV_FRAME_PACING", "audio");
}

std::vector<u64> read_movement_frames() {
    std::vector<u64> frames;
    const auto value = env::get("QORV_MOVEMENT_DUMP_FRAMES");
    // A value that is not valid UTF-8 disables the whole list rather than skipping parts of it.
    if (!value || !is_valid_utf8(*value)) return frames;
    std::string_view rest = *value;
    for (;;) {
        const size_t comma = rest.find(',');
        // With no comma left, substr takes the rest. E.g. "10, x,20" gives the items "10", "x" and
        // "20"; "x" does not parse and is skipped, leaving [10, 20].
        const std::string_view item = trim_unicode_space(rest.substr(0, comma));
        if (const auto frame = env::parse_decimal_u64(item)) frames.push_back(*frame);
        // An empty value makes one empty item, so the loop runs at least once.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return frames;
}

env::OnceSwitch g_stage_dump("QORV_STAGE_DUMP", env::Rule::IsOne);
env::OnceSwitch g_visual_trace("QORV_VISUAL_TRACE", env::Rule::IsOne);
// The OnceValue globals read the environment only on their first get, not at construction.
OnceValue<bool, read_frame_pacing> g_frame_pacing;
OnceValue<std::vector<u64>, read_movement_frames> g_movement_frames;

}  // namespace

bool stage_dump_enabled() {
    return g_stage_dump.on();
}
bool frame_pacing_audio() {
    return g_frame_pacing.get();
}
bool visual_trace_enabled() {
    return g_visual_trace.on();
}
const std::vector<u64>& movement_dump_frames() {
    return g_movement_frames.get();
}

namespace {

// The listed frames of QORV_OAM_CAPTURE_FRAMES: each piece between commas
// by the strict decimal rule, untrimmed.
std::vector<u64> read_capture_frames() {
    std::vector<u64> frames;
    const auto list = env::get("QORV_OAM_CAPTURE_FRAMES");
    if (!list) return frames;
    std::string_view rest = *list;
    for (;;) {
        const std::size_t comma = rest.find(',');
        // Unlike the movement list, pieces are neither trimmed nor UTF-8 checked, so " 5" goes to
        // the parser as it stands.
        if (const auto frame = env::parse_decimal_u64(rest.substr(0, comma))) {
            frames.push_back(*frame);
        }
        if (comma == std::string_view::npos) return frames;
        rest.remove_prefix(comma + 1);
    }
}

core::RenderSwitches read_render_switches() {
    core::RenderSwitches render;
    render.asset_cache = env::is_one("QORV_ASSET_CACHE");
    const auto debug = env::get("QORV_WIDE_DEBUG");
    // An absent variable compares unequal to both texts; "none" turns off both kinds of margin
    // content.
    render.no_margin_sprites = debug == "nospr" || debug == "none";
    render.no_margin_backgrounds = debug == "nobg" || debug == "none";
    return render;
}

core::SoundSwitches read_sound_switches() {
    core::SoundSwitches sound;
    sound.mp2k_trace = env::is_set("ZOLVAK_MP2K_TRACE");
    sound.gax_trace = env::is_set("ZOLVAK_GAX_TRACE");
    // Kept as the variable's text, or nothing when unset.
    sound.rdrv_trace = env::get("ZOLVAK_RDRV_TRACE");
    sound.rdrv_disc = env::is_set("ZOLVAK_RDRV_DISC");
    return sound;
}

game::GameSwitches read_game_switches() {
    game::GameSwitches game;
    game.patch_bg = env::not_zero("QORV_PATCH_BG");
    game.patch_stage = env::not_zero("QORV_PATCH_STAGE");
    game.patch_movement = env::not_zero("QORV_PATCH_MOVEMENT");
    game.patch_spr = env::not_zero("QORV_PATCH_SPR");
    game.patch_vis = env::not_zero("QORV_PATCH_VIS");
    game.patch_stats = env::not_zero("QORV_PATCH_STATS");
    game.patch_zoom_spr = env::not_zero("QORV_PATCH_ZOOM_SPR");
    game.dialogue_layout = env::not_zero("QORV_DIALOGUE_LAYOUT");
    game.bg_edge = env::get("QORV_BG_EDGE");
    game.mouse = env::is_one("QORV_MOUSE");
    game.stage_log = env::is_one("QORV_STAGE_LOG");
    game.patch_verify = env::is_one("QORV_PATCH_VERIFY");
    game.debug = env::is_one("QORV_DEBUG");
    game.mouse_verify = env::is_one("QORV_MOUSE_VERIFY");
    game.mouse_verify_from = env::get("QORV_MOUSE_VERIFY_FROM");
    game.movement_dump = env::is_set("QORV_MOVEMENT_DUMP_PREFIX");
    game.bg_dump_prefix = env::get("QORV_BG_DUMP_PREFIX");
    game.oam_ram_dump_prefix = env::get("QORV_OAM_RAM_DUMP_PREFIX");
    game.oam_capture_prefix = env::get("QORV_OAM_CAPTURE_PREFIX");
    // Parsed again on each call to read_game_switches; nothing here is cached.
    game.oam_capture_frames = read_capture_frames();
    return game;
}

}  // namespace

core::Switches console_switches() {
    core::Switches switches;
    switches.rtc.off = env::is_set("ZOLVAK_RTC_OFF");
    // The epoch is parsed only when the variable is set; otherwise the default left by
    // core::Switches stays.
    if (const auto epoch = env::get("ZOLVAK_RTC_EPOCH")) {
        switches.rtc.epoch = core::parse_rtc_epoch(*epoch);
    }
    switches.rtc.trace = env::is_set("ZOLVAK_TRACE_RTC");
    switches.render = read_render_switches();
    switches.sound = read_sound_switches();
    // The game switches pass through game::carry_switches before they reach the console record.
    switches.game = game::carry_switches(read_game_switches());
    return switches;
}

// Read fresh on every call, like console_switches.
core::TraceSwitches trace_switches() {
    core::TraceSwitches switches;
    switches.iow = env::is_set("ZOLVAK_TRACE_IOW");
    switches.sdma = env::is_set("ZOLVAK_TRACE_SDMA");
    switches.oam_log = env::is_one("QORV_OAM_LOG");
    switches.oam_log_from = env::number("QORV_OAM_LOG_FROM");
    return switches;
}

}  // namespace zolvak::session
