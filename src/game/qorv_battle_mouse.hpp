#pragma once
// Mouse state of the battle map, roster, shop and world-map screens.
//
// Held in the game's per-machine state (`qorv_state(bus).battle_mouse`) so
// that the picture unit, the interpreter's PC hook and the native block
// runner reach it from the bus alone. Built when the game attaches, with
// `BattleMouse::create`; not
// part of save states (a state load calls `cancel`).
//
// A click never presses a key at once: the arming functions fill one of the
// pending-action records below with a deadline on the bus frame counter, and
// the per-frame key filter and the PC hooks carry it out. Records with a tag
// use `kTagNone` (2) for "nothing pending"; records with an armed flag use
// false.
//
// Threads: the emulation thread owns every field. The picture unit's margin
// workers only call `battle_sprite_filter`, which reads `active` and
// `mouse_used` while the emulation thread waits. `window_cache` and the
// roster's remembered window are memos of the window detectors: they are
// written only by detectors running on the emulation thread (frame setup,
// the key filter, the hooks), never from a margin worker.
#include <array>
#include <optional>
#include <span>

#include "common/types.hpp"
#include "core/identity.hpp"
#include "core/switches.hpp"
#include "game/qorv_switches.hpp"

namespace zolvak::core {
struct Machine;
struct Bus;
}  // namespace zolvak::core

namespace zolvak::game {

// Tag of a record with nothing pending.
inline constexpr u64 kTagNone = 2;
// Frames an armed action waits for the game before it is dropped.
inline constexpr u64 kActionFrames = 120;
inline constexpr u64 kListScrollFrames = 600;
// A synthetic press: the key for 1 + kPressHold frames, then nothing for
// kPressGap frames before the channel acts again.
inline constexpr u8 kPressHold = 3;
inline constexpr u8 kPressGap = 4;

// ---- pending-action records --------------------------------------------------

struct ShopScroll {
    bool armed = false;
    u64 items = 0;  // EWRAM offset of the item list
    u16 target_top = 0;
    u8 target_row = 0;
    u64 deadline = 0;
};

struct ShopRowPick {
    u64 state = kTagNone;  // 0 waiting for the shop PC hook, 1 set by the hook
    u64 hook_frame = 0;    // frame at which the hook set it
    u64 strip_cursor = 0;  // EWRAM offset of the strip cursor
    u64 deadline = 0;
    std::array<u8, 6> strip{};  // the strip entries at arming
    u8 wanted = 0;
    u8 cursor_at_arming = 0;
    u8 count = 0;
};

struct ShopDeferredClick {
    float x = 0.0f;
    float y = 0.0f;
    u8 button = 2;  // 2 = none
};

struct RosterPick {
    u64 tag = kTagNone;  // 1 armed
    u64 list = 0;        // EWRAM offset of the list object
    u64 frame = 0;       // arming frame
};

struct RosterScroll {
    bool armed = false;
    u64 list = 0;
    u16 target_top = 0;
};

struct RosterApply {
    u64 tag = kTagNone;  // 0 to apply, 1 applied
    u64 frame = 0;
    u64 list = 0;
    u64 deadline = 0;
    u8 buttons = 0;
    u8 slot = 0;
    u8 kind = 0;
};

struct ListScroll {
    bool armed = false;
    u64 list = 0;  // EWRAM offset of the list's handler word
    u64 deadline = 0;
    u16 target_top = 0;
    u8 steps = 0;  // 0-7
};

struct DialogueAdvance {
    bool armed = false;
    u64 window = 0;
    u64 deadline = 0;
};

struct YesNoPick {
    bool armed = false;
    u64 window = 0;
    u64 deadline = 0;
};

struct TileTarget {
    u64 tag = kTagNone;  // 0 cursor must move, 1 cursor on the tile
    u64 frame = 0;
    u64 map = 0;  // map identity
    u64 deadline = 0;
    u8 buttons = 0;
    u8 sent = 0;
    u8 column = 0;
    u8 row = 0;
};

struct MenuRowPick {
    u64 state = kTagNone;  // 0 cursor must move, 1 cursor on the row
    u64 frame = 0;
    u64 window = 0;  // window offset
    u64 deadline = 0;
    std::array<u16, 5> regs{};  // DISPCNT, BG0CNT-BG3CNT at arming
    u8 buttons = 0;
    u8 wanted = 0;
    u8 seen = 0;  // row seen last
};

struct WorldMove {
    u64 tag = kTagNone;  // 0 moving, 1 at target
    u64 frame = 0;
    u64 cursor = 0;  // EWRAM offset of the cursor object
    u64 deadline = 0;
    u8 buttons = 0;
    u8 flag = 0;
    u8 x = 0;
    u8 y = 0;
};

// Queued synthetic key values, oldest first. Never more than `kCapacity`
// wait, so a fixed ring serves and nothing allocates on the frame path.
class KeyQueue {
public:
    static constexpr std::size_t kCapacity = 16;

    // False (the key dropped) when the queue is full.
    bool push(u16 key);
    std::optional<u16> pop();
    void clear() { head_ = size_ = 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::array<u16, kCapacity> keys_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// ---- code checks ------------------------------------------------------------

struct ShopCode {
    bool verified = false;
    std::array<u32, 2> handlers{};
    u32 range_start = 0;
    u32 range_middle = 0;
    u32 range_end = 0;
    u32 routine = 0;  // Thumb address of the game's list routine
};

struct BattleCode {
    u32 range_start = 0;
    u32 second_word = 0;  // address of the second compared word
    u32 range_end = 0;
};

struct WorldCode {
    bool verified = false;
    std::array<u32, 3> words{};
};

struct ListCode {
    bool verified = false;
    std::array<u32, 3> words{};
    u32 handler = 0;  // stored even when the list words do not match
};

// ---- roster block -------------------------------------------------------------

// The battle-map entries a roster redraw highlights: a rectangle of map
// entries from `base`, `width` bytes per row, `stride` bytes apart, `rows`
// rows; `present` 0 while there is none.
struct RosterRedraw {
    u64 present = 0;
    u64 base = 0;
    u64 width = 0;
    u64 stride = 0;
    u64 rows = 0;
};

// The game context that the roster PC hook interrupted.
struct RosterContext {
    u32 flag = 0;
    std::array<u32, 16> regs{};
    u32 cpsr = 0;
    u32 return_pc = 0;
    std::array<u8, 6> iwram{};
    // When and on which screen (`kScreenRoutineWord`) it was saved: a context
    // that outlives its screen is dropped, never restored elsewhere.
    u64 saved_frame = 0;
    u32 screen_word = 0;
};

struct RosterBlock {
    RosterPick pick;
    RosterRedraw redraw;
    u64 dismissed_present = 0;  // the list the B key last closed
    u64 dismissed_list = 0;
    RosterScroll scroll;
    RosterApply apply;
    mutable u64 remembered_window = 0;  // last found list window + 1 (0 = none); a detector memo
    RosterContext context;
};

// What the window detectors remember between calls.
struct WindowCache {
    u64 last_object = 0;  // EWRAM offset of the last window-object hit + 1; 0 = none
    // The last measured row pitch and the window geometry it belongs to (see
    // `pitch_key`); 0 = none.
    u64 pitch = 0;
    // A measurement that found no pitch, with the frame it was taken in:
    // frame setup asks for the same window several times per frame, and
    // the BG2 picture does not change in between.
    u64 unmeasured_key = 0;
    u64 unmeasured_frame = ~u64{0};
};

struct BattleMouse {
    ShopScroll shop_scroll;
    ShopRowPick shop_row_pick;
    u32 shop_hook_running = 0;  // the shop PC hook's call of the list routine is under way
    std::array<u32, 17> shop_saved_regs{};  // r0-r15 and CPSR of the interrupted routine
    u64 shop_saved_frame = 0;               // when they were saved
    ShopCode shop_code;
    ShopDeferredClick shop_deferred_click;
    std::array<u8, 2> shop_flags{};  // cursor-only scroll; game list cursor hidden
    RosterBlock roster;
    u16 hook_visits = 0;  // counted by the roster PC hook
    u8 redraw = 0;        // a roster list is being redrawn (the map-cursor flag)
    u8 saved_keys_flag = 0;
    u32 saved_keys_word = 0;  // the six IWRAM bytes at its base the roster hook replaced
    u16 saved_keys_half = 0;
    bool supported = false;  // the battle code check passed
    u64 unit_record = 0;     // EWRAM offset of the selected unit's record
    BattleCode battle_code;
    ListScroll list_scroll;
    DialogueAdvance dialogue_advance;
    YesNoPick yes_no_pick;
    WorldCode world_code;
    TileTarget tile_target;
    MenuRowPick menu_row_pick;
    WorldMove world_move;
    KeyQueue key_queue;
    mutable WindowCache window_cache;  // detector memo, see the header comment
    ListCode list_code;
    u16 event_waiting = 0;  // 1 = `event_code` waits to be recorded
    u16 event_code = 0;
    u16 facing_hover = 0;  // 1 = `facing_key` was sent over the facing picker
    u16 facing_key = 0;
    u16 direct_key = 0;
    u16 queued_key = 0;
    bool active = false;                // mouse control of these screens is on
    u8 highlight_off = 0;               // a mouse-driven list scroll runs
    u8 mouse_used = 0;                  // the mouse, not the keyboard, was used last
    u8 scroll_bar_hidden = 0;           // after B until no list is shown
    std::array<u8, 2> pc_hook_flags{};  // kept by the battle PC hook
    u8 direct_hold = 0;
    u8 direct_gap = 0;
    u8 queued_hold = 0;
    u8 queued_gap = 0;

    // The state for `image` of `release` (identified by the caller from the
    // image's digest): the code words of each screen are compared once here.
    // `active` follows the mouse switch (`switches.mouse`); the play session takes it
    // over afterwards. Any other image, or a release whose battle code does
    // not match, gets the unsupported state, in which nothing ever acts.
    static BattleMouse create(std::span<const u8> image, core::ImageRelease release,
                              const GameSwitches& switches = {});

    // Drops every pending action, the key queue and the hold counters. The
    // roster pick, the dismissed list, the code checks and the flags stay.
    void cancel();

    // Drops the pending moves (tile, menu row, world, shop) and the direct
    // press, then queues `key` unless 16 keys wait already.
    void queue_key(u16 key);

    // When active: cancel, then queue `key`. Returns `active`.
    bool cancel_and_press(u16 key);

    // Whether the native block runner must leave `pc` to the interpreter
    // so that a pending action can be observed there. Range compares only.
    bool needs_interpreter(u32 pc) const;

    // A battle, roster or shop action is pending.
    bool action_pending() const;
};

// Before each interpreted instruction (after the sprite-entry trace); may
// change registers, r15 included.
void battle_pc_hook(core::Machine& machine);

}  // namespace zolvak::game
