/*
 * Turns pointer hovers, clicks and typed text into changes on the game's menus without calling
 * game code. `targets` picks the menu screen that shows; `on_click` arms a target or queues a
 * name-entry step; `menu_key_filter`, given the player's keys, carries the pending action out as
 * direct selection writes or synthetic presses. Both entry points rebuild the hover grid from the
 * current targets and latch the screen kind, so a change of screen drops the armed click but keeps
 * the typed queue. `MenuMouse` state carries over between frames, `deadline` bounds how long any
 * pending action may wait, and a real key clears it all.
 */
#include "game/qorv_mouse.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "core/bus.hpp"
#include "core/bytes.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_state.hpp"

namespace zolvak::game {
namespace {

// Frames a click may stay pending (180), that a typed batch may take (600), and the extra allowed
// per queued click step: three queued clicks allow 180 + 3 × 20 = 240 frames.
constexpr u64 kArmFrames = 180;
constexpr u64 kTypedFrames = 600;
constexpr u64 kFramesPerQueued = 20;
// `press` returns the key on its own frame and `held_key` for these three more, so a key is held
// four frames, followed by kGapFrames released frames.
constexpr u8 kHoldFrames = 3;  // after the first
constexpr u8 kGapFrames = 4;
// A shorter pause after a direct selection write, before the next step reads the selection again.
constexpr u8 kWriteGap = 2;
// The second release's five-row menu code, which its selection write relies on.
constexpr u64 kFiveRowCodeOffset = 0x13FFCA;
constexpr u32 kFiveRowCode = 0x68397085;

// Linear scan of the targets currently shown.
bool has_id(const MouseTargetList& list, u8 id) {
    return std::any_of(list.targets.begin(), list.targets.end(),
                       [&](const MouseTarget& t) { return t.id == id; });
}

// Starts a synthetic press: the key now, `held_key` for the next kHoldFrames frames, then
// kGapFrames frames of no keys.
u16 press(MenuMouse& m, u16 key) {
    m.held_key = key;
    m.hold_frames = kHoldFrames;
    m.gap_frames = kGapFrames;
    return key;
}

// Clears the armed click and press timing when nothing was latched or the screen kind changed; the
// typed queue survives because only `reset` runs, not `cancel`.
void latch(MenuMouse& m, u8 kind) {
    if (!m.latched || m.latched_kind != kind) {
        m.reset();
        m.latched = true;
        m.latched_kind = kind;
    }
}

// Page count from the image's name-entry layout, or 3 when no layout is found.
u8 page_count(const core::Bus& bus) {
    const std::optional<NameEntryLayout> layout = name_entry_layout(bus.rom);
    return layout ? layout->pages : 3;
}

// R when the target is the next page cyclically, otherwise L. With 3 pages, page 2 to page 0 gives
// (2 + 1) % 3 = 0, so R; page 0 to page 2 gives L. Farther pages take one step per call.
u16 page_step(u8 current, u8 target, u8 pages) {
    return static_cast<u8>((current + 1) % pages) == target ? keys::kR : keys::kL;
}

// A write past the end of EWRAM is dropped; this includes kNoSelection.
void write_ewram(core::Bus& bus, u64 offset, u8 value) {
    if (offset < bus.ewram.size()) bus.ewram[offset] = value;
}

// Text without a name-entry cell is still swallowed when it would have
// typed something: a printable character, not a C0 or C1 control.
bool holds_printable(std::string_view text) {
    // Bytes that do not decode are skipped one at a time. Code points below 32 and from 127 to 159
    // do not count.
    while (!text.empty()) {
        const auto decoded = decode_utf8(text);
        if (!decoded) {
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->first;
        if (c >= 32 && (c < 127 || c > 159)) return true;
        text.remove_prefix(decoded->second);
    }
    return false;
}

}  // namespace

// Ring buffer: the new step goes count_ places past head_, wrapping at kCapacity. A full queue
// refuses it and returns false.
bool NameEntryQueue::push(const NameEntryStep& step) {
    if (count_ == kCapacity) return false;
    steps_[(head_ + count_) % kCapacity] = step;
    ++count_;
    return true;
}

// Popping an empty queue does nothing.
void NameEntryQueue::pop() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

// Release A needs three code words in the image to match, and release B needs the five-row code.
// Any other release leaves the mouse off. `release_a` also decides which screens `targets` looks
// for.
MenuMouse MenuMouse::create(const core::ImageIdentity& identity, bool setting) {
    MenuMouse m;
    const std::span<const u8> image = identity.image;
    auto word = [&](u64 offset, u64 value, u32 width) {
        return core::load_le(image, offset, width) == value;
    };
    if (identity.release == core::ImageRelease::A) {
        m.release_a = true;
        m.enabled = setting && word(0x136084, 0xB4C04646464FB5F0, 8) &&
                    word(0x13608C, 0x1C0FB082, 4) && word(0x136A78, 0x70083001, 4);
    } else if (identity.release == core::ImageRelease::B) {
        m.enabled = setting && word(kFiveRowCodeOffset, kFiveRowCode, 4);
    }
    return m;
}

MenuMouse MenuMouse::create(const core::Bus& bus, bool setting) {
    core::ImageIdentity identity;
    identity.image = bus.rom;
    identity.release = qorv_state(bus).release;
    return create(identity, setting);
}

// Tries the screens in a fixed order and returns the first found: the five-row menu and the prompt
// only off release A, with list screens and the name entry in between.
std::optional<MouseTargetList> MenuMouse::targets(const core::Bus& bus) const {
    if (!enabled) return std::nullopt;
    if (!release_a) {
        if (auto five = five_row_targets(bus)) return five;
    }
    if (auto list = list_screen_targets(bus)) return list;
    if (auto names = name_entry_targets(bus)) return names;
    if (release_a) return std::nullopt;
    return prompt_targets(bus);
}

// Drops the armed click, its buttons, press timing and any pending event; the queue, deadline and
// hover grid stay.
void MenuMouse::reset() {
    armed = false;
    buttons = 0;
    hold_frames = gap_frames = 0;
    event_pending = false;
}

// Also empties the typed queue and forgets the last hover.
void MenuMouse::cancel() {
    reset();
    queue.clear();
    on_target_cell = false;
    grid.last_hover.reset();
}

// Moves the game's selection to target `id`. Returns false when no such target shows, and writes
// nothing when the selection is already there.
bool MenuMouse::select_target(core::Bus& bus, u8 id) {
    const std::optional<MouseTargetList> list = targets(bus);
    if (!list || !has_id(*list, id)) return false;
    const u8 index = static_cast<u8>(id - list->kind);
    if (list->kind == kKindNameEntry) {
        if (id > 143) return false;
        if (list->selection != index) {
            // The name entry's selection takes two bytes, index % 10 and then index / 10: id 103
            // gives index 23, written as 3 and then 2.
            write_ewram(bus, list->selection_offset, index % 10);
            write_ewram(bus, list->selection_offset + 1, index / 10);
            event_pending = true;
            event_id = id;
        }
        return true;
    }
    // The five-row write goes ahead only while the image still holds the expected code at that
    // offset.
    if (list->kind == kKindFiveRow &&
        core::load_le(bus.rom, kFiveRowCodeOffset, 4) != kFiveRowCode) {
        return false;
    }
    if (list->selection_offset != kNoSelection && list->selection != index) {
        // These two kinds are not written directly. The target is armed with a fresh deadline, and
        // `towards_armed` presses Down/Up or Right/Left until the selection reaches it.
        if (list->kind == 56 || list->kind == 60) {
            latched = true;
            latched_kind = list->kind;
            armed = true;
            armed_id = id;
            deadline = bus.frame_count + kArmFrames;
        } else {
            write_ewram(bus, list->selection_offset, index);
            event_pending = true;
            event_id = id;
        }
    }
    return true;
}

bool MenuMouse::is_name_entry(const core::Bus& bus) const {
    const std::optional<MouseTargetList> list = targets(bus);
    return list && list->kind == kKindNameEntry;
}

bool MenuMouse::queue_text(const core::Bus& bus, std::string_view text) {
    if (!is_name_entry(bus)) return false;
    const std::vector<NameEntryStep> steps = text_to_tile_codes(text);
    // Text without a cell still counts as handled when it holds a printable character, even though
    // nothing is queued.
    if (steps.empty()) return holds_printable(text);
    // Starting a fresh queue clears an armed click and the on-cell flag, so the first step cannot
    // press A on a stale cursor.
    if (queue.empty()) {
        reset();
        on_target_cell = false;
    }
    // Steps beyond the 64 waiting are dropped.
    for (const NameEntryStep& step : steps)
        if (!queue.push(step)) break;
    // Each batch renews the deadline to 600 frames from now, and this covers the steps already
    // queued.
    deadline = bus.frame_count + kTypedFrames;
    return true;
}

bool MenuMouse::queue_name_command(const core::Bus& bus, bool confirm) {
    if (!is_name_entry(bus)) return false;
    if (queue.empty()) {
        reset();
        on_target_cell = false;
    }
    // Step kind 3 presses Start and kind 2 presses B. A full queue drops the step, but true is
    // still returned.
    queue.push({static_cast<u8>(confirm ? 3 : 2), 0, 0});
    deadline = bus.frame_count + kTypedFrames;
    return true;
}

namespace {

// One step of the typed name: turn to the step's page, move to its cell and
// press A, or press the page, B or Start key the step names.
u16 typed_name_step(MenuMouse& m, core::Bus& bus, const MouseTargetList& list, u8 current_page) {
    // Each call handles one phase of the front step and returns one key or none.
    const u8 pages = page_count(bus);
    const NameEntryStep step = m.queue.front();
    switch (step[0]) {
        case 0: {
            // Page 2 in a step stands for the layout's last page, whatever the page count.
            const u8 target = step[1] == 2 ? static_cast<u8>(pages - 1) : step[1];
            // While on the wrong page, a page key is pressed and the cell move waits.
            if (current_page != target) {
                m.on_target_cell = false;
                return press(m, page_step(current_page, target, pages));
            }
            // Second phase: once the written cursor shows in the selection byte, the step is done
            // and A types the cell.
            if (m.on_target_cell && list.selection == step[2]) {
                m.queue.pop();
                m.on_target_cell = false;
                return press(m, keys::kA);
            }
            // First phase: write the cursor onto the cell. A failure cancels the whole queue.
            if (!m.select_target(bus, static_cast<u8>(kKindNameEntry + step[2]))) {
                m.cancel();
                return core::kNoKeysPressed;
            }
            m.on_target_cell = true;
            m.gap_frames = kWriteGap;
            return core::kNoKeysPressed;
        }
        case 1:
            if (current_page == step[1]) {
                m.queue.pop();
                return core::kNoKeysPressed;
            }
            return press(m, page_step(current_page, step[1], pages));
        // Kind 2 presses B and any other kind presses Start, each popping its step first.
        case 2:
            m.queue.pop();
            return press(m, keys::kB);
        default:
            m.queue.pop();
            return press(m, keys::kStart);
    }
}

// A click on the name-entry screen's page tabs (144-146), Start (147) or
// Back (148) presses the key that does the same.
u16 name_entry_button(MenuMouse& m, core::Bus& bus, u8 current_page) {
    // A tab or button fires only when a press was part of the arming; a plain hover is dropped
    // here.
    const bool activate = m.buttons != 0;
    m.armed = false;
    m.buttons = 0;
    if (!activate) return core::kNoKeysPressed;
    // Ids 144 to 146 are page tabs with page = id − 144, so 145 is page 1. The tab of the current
    // page presses nothing.
    if (m.armed_id <= 146) {
        const u8 page = static_cast<u8>(m.armed_id - 144);
        if (page != current_page) return press(m, page_step(current_page, page, page_count(bus)));
        return core::kNoKeysPressed;
    }
    if (m.armed_id == 147) return press(m, keys::kStart);
    if (m.armed_id == 148) return press(m, keys::kB);
    return core::kNoKeysPressed;
}

// Moves the selection to the armed target, then presses the list's key
// once it is there and the click asked for it.
u16 towards_armed(MenuMouse& m, core::Bus& bus, const MouseTargetList& list) {
    // Target id of the current selection: kind 56 with selection 2 is id 58.
    const u8 current = static_cast<u8>(list.selection + list.kind);
    if (current == m.armed_id) {
        m.armed = false;
        if (m.buttons != 0) {
            m.buttons = 0;
            return press(m, list.key);
        }
        return core::kNoKeysPressed;
    }
    // Kind 56 moves vertically and kind 60 horizontally, one press per call until the ids agree.
    if (list.kind == 56) return press(m, m.armed_id > current ? keys::kDown : keys::kUp);
    if (list.kind == 60) return press(m, m.armed_id > current ? keys::kRight : keys::kLeft);
    // Other kinds write the selection directly, then wait kWriteGap frames before looking again.
    if (!m.select_target(bus, m.armed_id)) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    m.gap_frames = kWriteGap;
    return core::kNoKeysPressed;
}

}  // namespace

u16 menu_key_filter(MenuMouse& m, core::Bus& bus, u16 keys) {
    if (!m.enabled) return keys;
    // A real key wins: the pending action and the queue are dropped and the keys pass through
    // unchanged.
    if (keys != core::kNoKeysPressed) {
        m.cancel();
        return keys;
    }
    const std::optional<MouseTargetList> list = m.targets(bus);
    if (!list) {
        m.cancel();
        m.grid.clear();
        return core::kNoKeysPressed;
    }
    // Latching first means a change of screen drops the armed click before the checks below.
    latch(m, list->kind);
    menu_targets_to_grid(m.grid, list->targets, bus.margins());
    // An armed target that no longer shows, or a passed deadline, cancels everything, queue
    // included.
    if ((m.armed && !has_id(*list, m.armed_id)) || bus.frame_count > m.deadline) {
        m.cancel();
        return core::kNoKeysPressed;
    }
    // A synthetic press in progress keeps its key held, and the gap after it keeps keys released.
    if (m.hold_frames > 0) {
        --m.hold_frames;
        return m.held_key;
    }
    if (m.gap_frames > 0) {
        --m.gap_frames;
        return core::kNoKeysPressed;
    }
    const GuestMem mem(bus);
    // A page that cannot be read counts as page 0.
    const u8 current_page = mem.u8_at(kNameEntryPage).value_or(0);
    if (list->kind == kKindNameEntry && !m.queue.empty()) {
        return typed_name_step(m, bus, *list, current_page);
    }
    // Leaving the name entry empties the queue, so its steps never replay on another screen.
    if (list->kind != kKindNameEntry) {
        m.queue.clear();
        m.on_target_cell = false;
    }
    if (!m.armed) return core::kNoKeysPressed;
    if (list->kind == kKindNameEntry && m.armed_id >= 144) {
        return name_entry_button(m, bus, current_page);
    }
    return towards_armed(m, bus, *list);
}

// A hover that lands on no target resets the armed click but keeps the queue.
bool on_click(MenuMouse& m, const core::Bus& bus, u8 buttons, float x, float y) {
    const std::optional<MouseTargetList> list = m.targets(bus);
    if (!list) {
        m.cancel();
        m.grid.clear();
        return false;
    }
    latch(m, list->kind);
    menu_targets_to_grid(m.grid, list->targets, bus.margins());
    const GridHover hover = m.grid.hover(buttons, x, y);
    if (!hover.hovered || hover.hovered->kind != kGridMenuTarget) {
        m.reset();
        return false;
    }
    const u8 id = static_cast<u8>(hover.hovered->value);
    // On the name entry, a left click does not move the cursor itself. It queues the same step
    // typing would, so clicks and typed text run in order.
    if (list->kind == kKindNameEntry && (buttons & 1) != 0) {
        NameEntryStep step{};
        if (id >= 80 && id <= 139) {
            // A full queue takes the click without queuing it.
            if (m.queue.size() == NameEntryQueue::kCapacity) return true;
            const u8 page = GuestMem(bus).u8_at(kNameEntryPage).value_or(0);
            step = {0, page, static_cast<u8>(id - 80)};
            // When this is the only step and the cursor already sits on the cell, the filter
            // presses A at once.
            if (m.queue.empty()) m.on_target_cell = list->selection == id - 80;
        } else {
            if (id >= 144 && id <= 146) {
                step = {1, static_cast<u8>(id - 144), 0};
            } else {
                step = {static_cast<u8>(id == 147 ? 3 : 2), 0, 0};
            }
            if (m.queue.size() == NameEntryQueue::kCapacity) return true;
            if (m.queue.empty()) m.on_target_cell = false;
        }
        m.queue.push(step);
        m.armed = false;
        m.buttons = 0;
        // The deadline grows with the queue: 180 frames plus 20 per waiting step.
        m.deadline = bus.frame_count + kArmFrames + kFramesPerQueued * m.queue.size();
        return true;
    }
    // Only entering a target or pressing on it arms it; staying on the same target changes
    // nothing.
    if (!hover.entered && !hover.pressed) return true;
    // Arming a different target starts fresh, while a press on the target already armed adds its
    // buttons to those held.
    if (!(m.armed && m.armed_id == id)) m.reset();
    m.armed = true;
    m.armed_id = id;
    m.buttons |= buttons;
    m.deadline = bus.frame_count + kArmFrames;
    return true;
}

}  // namespace zolvak::game
