#include "game/qorv_battle_mouse.hpp"

#include "core/machine.hpp"

namespace zolvak::game {

bool KeyQueue::push(u16 key) {
    if (size_ == kCapacity) return false;
    keys_[(head_ + size_) % kCapacity] = key;
    ++size_;
    return true;
}

std::optional<u16> KeyQueue::pop() {
    if (size_ == 0) return std::nullopt;
    const u16 key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --size_;
    return key;
}

BattleMouse BattleMouse::create(std::span<const u8> /*image*/, core::ImageRelease /*release*/) {
    return BattleMouse{};
}

void BattleMouse::cancel() {
    shop_scroll.armed = false;
    shop_row_pick.state = kTagNone;
    shop_deferred_click.button = 2;
    shop_flags[1] = 0;
    roster.apply.tag = kTagNone;
    roster.scroll.armed = false;
    redraw = 0;
    world_move.tag = tile_target.tag = menu_row_pick.state = kTagNone;
    list_scroll.armed = dialogue_advance.armed = yes_no_pick.armed = false;
    key_queue.clear();
    facing_hover = 0;
    event_waiting = 0;
    direct_hold = direct_gap = queued_hold = queued_gap = 0;
}

void BattleMouse::queue_key(u16 key) {
    tile_target.tag = menu_row_pick.state = world_move.tag = kTagNone;
    shop_row_pick.state = kTagNone;
    shop_deferred_click.button = 2;
    shop_scroll.armed = false;
    shop_flags[1] = 0;
    direct_hold = direct_gap = 0;
    key_queue.push(key);
}

bool BattleMouse::cancel_and_press(u16 key) {
    if (!active) return false;
    cancel();
    key_queue.push(key);
    return true;
}

bool BattleMouse::needs_interpreter(u32 /*pc*/) const {
    return false;
}

bool BattleMouse::action_pending() const {
    return false;
}

}  // namespace zolvak::game
