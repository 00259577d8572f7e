#pragma once
// The slot picker's model: the list of slots shown on the game's file
// screens, the three-card window over it, selection, hit tests in the
// 240 x 160 game picture, and the actions on the save-slot manager (confirm
// a slot, arm and answer a deletion). The drawing is slot_picker_draw.hpp,
// the key, pointer and present hooks slot_picker_input.hpp.
//
// The picker state lives in `AutosaveManager`; everything here runs on the
// emulation thread. Slot numbers: 0 "QuickSave", 1 and 2 the game's own two
// files (or the slot files that took them over), 3 and up further slots.
#include <map>
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "session/save_slots.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

class AutosaveManager;

inline constexpr std::size_t kVisibleCards = 3;

// A rectangle of the game picture, right and bottom edges exclusive.
struct PickerRect {
    s32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Left edges of the three visible cards, and their areas and delete buttons.
inline constexpr std::array<s32, kVisibleCards> kCardLeft = {6, 84, 162};
inline constexpr s32 kCardTop = 48;
inline constexpr s32 kCardWidth = 72;
inline constexpr s32 kCardHeight = 100;
PickerRect card_rect(std::size_t card);
PickerRect delete_button_rect(std::size_t card);
// The arrows either side of the cards (live while slots lie beyond the
// window on their side), and the deletion dialog's two buttons.
inline constexpr PickerRect kLeftArrow{0, 82, 6, 116};
inline constexpr PickerRect kRightArrow{234, 82, 240, 116};
inline constexpr PickerRect kCancelDeleteButton{79, 100, 108, 121};
inline constexpr PickerRect kConfirmDeleteButton{131, 100, 160, 121};

// What lies under a point of the picker: while a deletion is pending only
// the dialog's buttons; otherwise a delete button (`delete_button_at`), a
// live arrow, or a visible card (`pick_slot_at`, whether or not
// `can_pick_slot`), in this order.
struct PickerTarget {
    enum class Kind : u8 {
        None,
        ConfirmDelete,
        CancelDelete,
        DeleteButton,
        LeftArrow,
        RightArrow,
        Card
    };
    Kind kind = Kind::None;
    u64 slot = 0;  // of a delete button or a card
};
PickerTarget picker_target_at(const AutosaveManager& manager, bool save_mode, float x, float y);

// Load mode: 0, 1, 2, then the stored slots from 3. Save mode: 1, 2, the
// stored slots from 3, then `next_new_slot`.
std::vector<u64> slot_list(const AutosaveManager& manager, bool save_mode);
// One past the highest stored slot, at least 3.
u64 next_new_slot(const AutosaveManager& manager);
bool slot_present(const AutosaveManager& manager, u64 index);
// "Save{n}.deleted" exists as a regular file; never for slot 0.
bool is_slot_deleted(const AutosaveManager& manager, u64 slot);

// Moves the selection one entry and keeps it inside the card window.
void move_selection(AutosaveManager& manager, bool save_mode, bool forward);
// Brings the selection back inside the card window.
void refresh_scroll(AutosaveManager& manager, bool save_mode);
// Moves the card window by one; the selection follows its far edge.
void scroll_slots(AutosaveManager& manager, bool save_mode, bool down);

// The slot of the visible card under the point.
std::optional<u64> pick_slot_at(const AutosaveManager& manager, bool save_mode, float x, float y);
// The slot whose delete button is under the point (save mode only; never
// slot 0, the new-save card or a slot already deleted).
std::optional<u64> delete_button_at(const AutosaveManager& manager, bool save_mode, float x,
                                    float y);
// False only for "QuickSave" on the game's save screen.
bool can_pick_slot(const core::Bus& bus, u64 slot);

// What a confirmed slot asks of the session besides the manager's state.
struct PickerEffects {
    // Drop the mouse layer's pending press state and read every key as
    // released, as after a slot load: the game is about to change screens.
    bool release_input = false;
};

// Confirms the selected slot: on the save screen queues a save of the
// world-map snapshot (reloaded once written); on the load screen arms a
// load, or takes over the game's own file through its load routine and
// arms a save of the world map it arrives at. Refusals become
// `save_message` and are printed ("QORV_STATE_SAVE error={}" or
// "QORV_IMPORT error={}").
PickerEffects request_quick_save(AutosaveManager& manager, core::Machine& machine);

// Per slot number on the cards, its summary, or none for an empty slot.
std::map<u64, std::optional<SlotSummary>> gather_slot_cards(const AutosaveManager& manager,
                                                            const core::Bus& bus);

}  // namespace zolvak::session
