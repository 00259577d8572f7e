#pragma once
// Menu mouse: drives the game's menu screens and its name entry with the
// pointer and typed text. It never calls game code: a hover or click becomes
// a direct write of the game's selection byte or a few synthetic key presses
// (4 frames held, 4 released) that the game reads as the player's; typed
// text on the name entry becomes a queue of cursor writes, page switches and
// presses. Any real key cancels everything at once, queue included.
// Emulation thread only.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "game/qorv_grid.hpp"
#include "game/qorv_menu.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// At most 64 name-entry steps wait; more are dropped.
class NameEntryQueue {
public:
    static constexpr std::size_t kCapacity = 64;
    bool push(const NameEntryStep& step);
    void pop();
    const NameEntryStep& front() const { return steps_[head_]; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { head_ = count_ = 0; }

private:
    std::array<NameEntryStep, kCapacity> steps_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct MenuMouse {
    InteractionGrid grid;
    NameEntryQueue queue;
    u64 deadline = 0;  // frame after which pending input is dropped
    bool latched = false;
    u8 latched_kind = 0;
    bool armed = false;
    u8 armed_id = 0;
    bool event_pending = false;  // a memory write selected `event_id`
    u8 event_id = 0;
    u16 held_key = 0;
    bool enabled = false;
    u8 buttons = 0;  // 1: activate the armed target once the cursor is on it
    bool release_a = false;
    bool on_target_cell = false;
    u8 hold_frames = 0;
    u8 gap_frames = 0;

    // For an identified image; `setting` is the player's mouse choice. The
    // menu mouse acts only where the release's menu code is as expected.
    static MenuMouse create(const core::ImageIdentity& identity, bool setting);
    // The same from a bus, whose release was identified at construction.
    static MenuMouse create(const core::Bus& bus, bool setting);

    std::optional<MouseTargetList> targets(const core::Bus& bus) const;
    bool select_target(core::Bus& bus, u8 id);
    bool queue_text(const core::Bus& bus, std::string_view text);
    bool queue_name_command(const core::Bus& bus, bool confirm);
    bool is_name_entry(const core::Bus& bus) const;

    void cancel();
    void reset();
};

// The KEYINPUT filter of the menu mouse: a real key passes unchanged and
// cancels; otherwise the synthetic key of the pending action, or `core::kNoKeysPressed`.
u16 menu_key_filter(MenuMouse& mouse, core::Bus& bus, u16 keys);

// A pointer move (buttons 0) or left press (1) at native-frame coordinates;
// true when a menu target took it.
bool on_click(MenuMouse& mouse, const core::Bus& bus, u8 buttons, float x, float y);

}  // namespace zolvak::game
