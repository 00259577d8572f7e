#include "app/input_script.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "common/file.hpp"
#include "common/text.hpp"
#include "core/bus.hpp"
#include "game/qorv_battle_actions.hpp"
#include "game/qorv_battle_keys.hpp"
#include "game/qorv_mouse.hpp"
#include "game/qorv_shop.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::app {
namespace {

constexpr std::string_view kHeader = "gba-input v1";
constexpr std::string_view kMousePrefix = "mouse:";

// Mouse-target code ranges (inclusive), as the game's battle screens
// record them. Below the map tiles only the menu target ids the menu mouse
// records; then the battle-map tiles and the battle menu rows, directly
// after them; the shop strip's entries; then the world-map points.
struct CodeRange {
    u32 first;
    u32 last;
};
using game::kMapTileEventBase;
using game::kMenuRowEventBase;
using game::kShopPickEventBase;
using game::kWorldPointEventBase;
constexpr std::array<CodeRange, 13> kAcceptedTargets = {{
    {0, 4},
    {32, 35},
    {40, 42},
    {48, 52},
    {56, 57},
    {60, 61},
    {64, 64},
    {80, 139},
    {144, 148},
    {152, 153},
    {kMapTileEventBase, kMenuRowEventBase + game::kMenuRowEventRows - 1},
    {kShopPickEventBase, kShopPickEventBase + game::kShopPickEventEntries - 1},
    {kWorldPointEventBase,
     kWorldPointEventBase + game::kWorldPointEventWidth* game::kWorldPointEventHeight - 1},
}};
static_assert(kMenuRowEventBase ==
              kMapTileEventBase + game::kMapTileEventColumns * game::kMapTileEventColumns);

// A battle menu row is replayed from the code's low byte, however far past
// the recorded rows it lies.
constexpr u32 kMenuRowsPerBlock = 256;

Result<u64> parse_frame(std::string_view text) {
    return parse_unsigned(text, 10, std::numeric_limits<u64>::max());
}

// Splits at line feeds, dropping one carriage return before each.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Every target is aimed at again through the same arming functions the
// player's pointer reached; the battle mouse is switched on for it as the
// play session does for a pointer on a supported release. Menu targets are
// selected on a fresh menu mouse.
class HeadlessMouseReplay final : public MouseReplay {
public:
    bool world_point(core::Bus& bus, float x, float y) override {
        take_over(bus);
        return game::world_click(bus, 0, x, y);
    }
    bool menu_target(core::Bus& bus, u16 target) override {
        game::MenuMouse mouse = game::MenuMouse::create(bus, true);
        return mouse.select_target(bus, static_cast<u8>(target));
    }
    bool map_tile(core::Bus& bus, u32 column, u32 row) override {
        take_over(bus);
        return game::map_tile_target(bus, static_cast<u8>(column), static_cast<u8>(row), 0);
    }
    bool battle_menu_row(core::Bus& bus, u32 row) override {
        take_over(bus);
        return game::battle_menu_select(bus, static_cast<u8>(row), 0);
    }
    bool shop_entry(core::Bus& bus, u32 entry) override {
        take_over(bus);
        return game::shop_pick_entry(bus, static_cast<u8>(entry));
    }
    // The filter follows the recording on every frame; a recorded key word
    // stays in the latch (the filter hands real keys back unchanged), and
    // only a frame with nothing pressed and an action pending takes the
    // filter's synthetic press.
    void drive_keys(core::Bus& bus) override {
        const bool idle = game::battle_mouse_idle(bus);
        const u16 filtered = game::battle_key_filter(bus, bus.keys());
        if (bus.keys() == kNoKeysPressed && !idle) bus.set_keys(filtered);
    }

private:
    static void take_over(core::Bus& bus) {
        game::qorv_state(bus).battle_mouse.active = game::qorv_state(bus).battle_mouse.supported;
    }
};

}  // namespace

u16 InputScript::keys_at(u64 frame) const {
    const auto after = std::upper_bound(keys.begin(), keys.end(), frame,
                                        [](u64 f, const KeyEvent& e) { return f < e.frame; });
    return after == keys.begin() ? kNoKeysPressed : std::prev(after)->mask;
}

bool mouse_target_accepted(u32 code) {
    return std::any_of(kAcceptedTargets.begin(), kAcceptedTargets.end(),
                       [code](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

Result<InputScript> parse_input_script(std::string_view path, std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    if (lines.empty() || trim_unicode_space(lines.front()) != kHeader) {
        return fail("{}: not a gba-input v1 file", path);
    }
    InputScript script;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = trim_unicode_space(lines[i]);
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return fail("{}: bad line {}", path, escape_for_message(line));
        const std::string_view frame_text = line.substr(0, space);
        const std::string_view rest = line.substr(space + 1);

        if (rest.starts_with(kMousePrefix)) {
            // The target is checked before the frame, so a bad target wins.
            const auto target = parse_unsigned(rest.substr(kMousePrefix.size()), 10,
                                               std::numeric_limits<u16>::max());
            if (!target) return fail("{}: bad mouse target", path);
            if (!mouse_target_accepted(static_cast<u32>(*target))) {
                return fail("{}: mouse target out of range", path);
            }
            const auto frame = parse_frame(frame_text);
            if (!frame) return fail("{}: bad frame", path);
            script.mouse.push_back({*frame, static_cast<u16>(*target)});
            continue;
        }
        const auto frame = parse_frame(frame_text);
        if (!frame)
            return fail("{}: bad frame in {}: {}", path, escape_for_message(line),
                        frame.error_text());
        const auto mask = parse_unsigned(rest, 16, std::numeric_limits<u16>::max());
        if (!mask)
            return fail("{}: bad mask in {}: {}", path, escape_for_message(line),
                        mask.error_text());
        script.keys.push_back({*frame, static_cast<u16>(*mask)});
    }
    std::stable_sort(script.keys.begin(), script.keys.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.frame < b.frame; });
    std::stable_sort(
        script.mouse.begin(), script.mouse.end(),
        [](const MouseTargetEvent& a, const MouseTargetEvent& b) { return a.frame < b.frame; });
    return script;
}

// Far above any recorded session; a larger file is not a script.
constexpr u64 kScriptMaxBytes = u64{64} << 20;

Result<InputScript> read_input_script(const std::string& path) {
    auto text = read_text_file(path, kScriptMaxBytes);
    if (!text) return text.error();
    if (!is_valid_utf8(*text)) return fail("{}: stream did not contain valid UTF-8", path);
    return parse_input_script(path, *text);
}

MouseReplay& mouse_replay() {
    static HeadlessMouseReplay replay;
    return replay;
}

Status replay_mouse_events(std::span<const MouseTargetEvent> mouse, core::Bus& bus, u64 frame,
                           MouseReplay& replay) {
    auto event = std::lower_bound(mouse.begin(), mouse.end(), frame,
                                  [](const MouseTargetEvent& e, u64 f) { return e.frame < f; });
    for (; event != mouse.end() && event->frame == frame; ++event) {
        const u32 code = event->target;
        if (code >= kWorldPointEventBase) {
            const u32 point = code - kWorldPointEventBase;
            const u32 width = game::kWorldPointEventWidth;
            if (!replay.world_point(bus, static_cast<float>(point % width),
                                    static_cast<float>(point / width))) {
                return fail("world mouse replay mismatch at frame {}", frame);
            }
        } else if (code < kMapTileEventBase) {
            if (!replay.menu_target(bus, static_cast<u16>(code))) {
                return fail("mouse replay scene/ROM mismatch at frame {}", frame);
            }
        } else if (code < kMenuRowEventBase) {
            const u32 tile = code - kMapTileEventBase;
            const u32 columns = game::kMapTileEventColumns;
            if (!replay.map_tile(bus, tile % columns, tile / columns)) {
                return fail("battle mouse replay mismatch at frame {}", frame);
            }
        } else if (code >= kShopPickEventBase &&
                   code < kShopPickEventBase + game::kShopPickEventEntries) {
            if (!replay.shop_entry(bus, code - kShopPickEventBase)) {
                return fail("shop mouse replay mismatch at frame {}", frame);
            }
        } else if (!replay.battle_menu_row(bus, code % kMenuRowsPerBlock)) {
            return fail("battle menu replay mismatch at frame {}", frame);
        }
    }
    replay.drive_keys(bus);
    return {};
}

}  // namespace zolvak::app
