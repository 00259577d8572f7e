/*
 * Carries the picker's model over the manager's state: it builds the ordered slot list from
 * `stored_slot_indices`, keeps a three-card window and the selection inside it, hit-tests points,
 * and carries out confirmed picks and deletions. No function caches the list; each rebuilds it. So
 * the window and the selection are only kept in range when `refresh_scroll` runs after the stored
 * slots or the selection change. A deletion writes a "{slot}.deleted" marker, then moves the slot
 * file and its backup into a "Deleted" folder. `is_slot_deleted` later reads that marker to hide a
 * slot's delete button and to empty slots 1 and 2.
 */
#include "session/slot_picker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "session/autosave.hpp"
#include "session/game_controls.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

// The first slot number past QuickSave (0) and the game's two files (1, 2). Stored indices 0 and 1
// belong to slots 1 and 2, which every list already holds.
constexpr u64 kFirstExtraSlot = 3;
// The delete button sits in the card's bottom-right corner.
constexpr s32 kDeleteLeft = 58;
// Left and right are offsets from the card's left edge, but top and bottom are rows of the
// picture. For card 0 at x 6 the button covers x 64-76 and rows 132-146, inside the card's rows
// 48-147.
constexpr s32 kDeleteTop = 132;
constexpr s32 kDeleteRight = 71;
constexpr s32 kDeleteBottom = 147;
constexpr std::string_view kDeletedFolder = "Deleted";
// Only the marker file's existence is tested (`is_slot_deleted`); these bytes are its whole
// content.
constexpr std::string_view kDeletedMarker = "deleted";

bool save_screen(const core::Bus& bus) {
    return file_screen(bus) == FileScreen::Save;
}

// The slot file's own name with ".deleted" added, next to it in the saves folder.
fs::path marker_path(const fs::path& folder, u64 slot) {
    fs::path out = slot_path(folder, slot);
    out += ".deleted";
    return out;
}

// A slot that is not listed, such as one just deleted or an outdated new-save number, maps to
// position 0, the first entry.
std::size_t position_of(const std::vector<u64>& list, u64 slot) {
    const auto it = std::find(list.begin(), list.end(), slot);
    return it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
}

// The largest `scroll_top` that still fills all three cards. For 5 entries it is 2, showing
// entries 2-4; for 3 or fewer it is 0.
std::size_t last_window(std::size_t length) {
    return length > kVisibleCards ? length - kVisibleCards : 0;
}

// The visible card (0-2) whose rectangle from `rect_of` holds the point.
template <class RectOf>
std::optional<u64> visible_slot_at(const AutosaveManager& manager, bool save_mode, float x, float y,
                                   RectOf rect_of) {
    // Card k shows list entry scroll_top + k; past the end of the list the loop stops, so trailing
    // cards of a short list never match.
    const std::vector<u64> list = slot_list(manager, save_mode);
    for (std::size_t k = 0; k < kVisibleCards; ++k) {
        const u64 at = manager.scroll_top + k;
        if (at >= list.size()) break;
        if (rect_of(k).contains(x, y)) return list[at];
    }
    return std::nullopt;
}

// A clock before the epoch gives 0 rather than a wrapped huge value; the stamp only has to tell
// deletions of the same slot apart.
u64 unix_nanoseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<u64>(ns);
}

}  // namespace

// Right and bottom are exclusive: card 1 covers x 84-155 and rows 48-147.
PickerRect card_rect(std::size_t card) {
    const s32 x = kCardLeft[card];
    return {x, kCardTop, x + kCardWidth, kCardTop + kCardHeight};
}

PickerRect delete_button_rect(std::size_t card) {
    const s32 x = kCardLeft[card];
    return {x + kDeleteLeft, kDeleteTop, x + kDeleteRight, kDeleteBottom};
}

// Stored indices are slot numbers minus one. With stored indices {0, 2, 5}, load mode lists 0, 1,
// 2, 3, 6 and save mode lists 1, 2, 3, 6, 7. Index 0 is skipped because slot 1 is always listed.
std::vector<u64> slot_list(const AutosaveManager& manager, bool save_mode) {
    std::vector<u64> list;
    if (!save_mode) list.push_back(0);
    list.push_back(1);
    list.push_back(2);
    for (const u64 index : manager.stored_slot_indices()) {
        if (index + 1 >= kFirstExtraSlot) list.push_back(index + 1);
    }
    if (save_mode) list.push_back(next_new_slot(manager));
    return list;
}

// `back()` is taken as the largest index, so this relies on the indices coming sorted ascending
// (as `slot_present`'s binary search does). With {0, 1} the result is max(3, 3) = 3; with {4} it
// is 6.
u64 next_new_slot(const AutosaveManager& manager) {
    const std::vector<u64> indices = manager.stored_slot_indices();
    if (indices.empty()) return kFirstExtraSlot;
    // Indices stay below the largest value (slot names are parsed so), so
    // index + 2 cannot wrap.
    return std::max(indices.back() + 2, kFirstExtraSlot);
}

bool slot_present(const AutosaveManager& manager, u64 index) {
    const std::vector<u64> indices = manager.stored_slot_indices();
    return std::binary_search(indices.begin(), indices.end(), index);
}

// A file-system error leaves `ec` set and reads as not deleted.
bool is_slot_deleted(const AutosaveManager& manager, u64 slot) {
    if (slot == 0) return false;
    std::error_code ec;
    return fs::is_regular_file(marker_path(manager.saves_dir(), slot), ec);
}

// t is the current top pulled back to at most the last full window and to at most the selection's
// position. If the selection still lies past the three cards from t, the top moves so the
// selection becomes the rightmost card. Example with 6 entries, top 0 and the selection at
// position 4: t = 0, 4 >= 3, so top = 2.
void refresh_scroll(AutosaveManager& manager, bool save_mode) {
    const std::vector<u64> list = slot_list(manager, save_mode);
    const std::size_t j = position_of(list, manager.selected_slot);
    const std::size_t t =
        std::min({static_cast<std::size_t>(manager.scroll_top), last_window(list.size()), j});
    manager.scroll_top = j < t + kVisibleCards ? t : j - (kVisibleCards - 1);
}

// Stops at both ends instead of wrapping. The list always holds slots 1 and 2, so `size() - 1`
// never underflows.
void move_selection(AutosaveManager& manager, bool save_mode, bool forward) {
    const std::vector<u64> list = slot_list(manager, save_mode);
    const std::size_t i = position_of(list, manager.selected_slot);
    const std::size_t next = forward ? std::min(i + 1, list.size() - 1) : (i == 0 ? 0 : i - 1);
    manager.selected_slot = list[next];
    refresh_scroll(manager, save_mode);
}

// Down selects the window's last card and up its first. At the end of the list the window stops,
// but down still moves the selection to the last card.
void scroll_slots(AutosaveManager& manager, bool save_mode, bool down) {
    const std::vector<u64> list = slot_list(manager, save_mode);
    if (down) {
        manager.scroll_top = std::min<u64>(manager.scroll_top + 1, last_window(list.size()));
        manager.selected_slot =
            list[std::min<u64>(list.size() - 1, manager.scroll_top + kVisibleCards - 1)];
    } else {
        manager.scroll_top = manager.scroll_top == 0 ? 0 : manager.scroll_top - 1;
        manager.selected_slot = list[std::min<u64>(manager.scroll_top, list.size() - 1)];
    }
}

std::optional<u64> pick_slot_at(const AutosaveManager& manager, bool save_mode, float x, float y) {
    return visible_slot_at(manager, save_mode, x, y, card_rect);
}

std::optional<u64> delete_button_at(const AutosaveManager& manager, bool save_mode, float x,
                                    float y) {
    if (!save_mode) return std::nullopt;
    const std::optional<u64> slot = visible_slot_at(manager, save_mode, x, y, delete_button_rect);
    if (!slot || *slot == 0 || *slot == next_new_slot(manager) || is_slot_deleted(manager, *slot)) {
        return std::nullopt;
    }
    return slot;
}

// While the dialog is open it takes every point, and a point off its two buttons is None, so cards
// underneath cannot be hit. Delete buttons are tested before cards because each lies inside its
// card's rectangle.
PickerTarget picker_target_at(const AutosaveManager& manager, bool save_mode, float x, float y) {
    using Kind = PickerTarget::Kind;
    if (manager.pending_delete) {
        if (kConfirmDeleteButton.contains(x, y)) return {Kind::ConfirmDelete};
        if (kCancelDeleteButton.contains(x, y)) return {Kind::CancelDelete};
        return {};
    }
    if (const std::optional<u64> slot = delete_button_at(manager, save_mode, x, y)) {
        return {Kind::DeleteButton, *slot};
    }
    // An arrow only counts while the window can move that way, matching when it is drawn.
    if (manager.scroll_top > 0 && kLeftArrow.contains(x, y)) return {Kind::LeftArrow};
    const std::size_t length = slot_list(manager, save_mode).size();
    if (manager.scroll_top + kVisibleCards < length && kRightArrow.contains(x, y)) {
        return {Kind::RightArrow};
    }
    if (const std::optional<u64> slot = pick_slot_at(manager, save_mode, x, y)) {
        return {Kind::Card, *slot};
    }
    return {};
}

bool can_pick_slot(const core::Bus& bus, u64 slot) {
    return !(slot == 0 && save_screen(bus));
}

// On the save screen it queues a save to index n - 1 and records n in `pending_menu_save`, which
// refuses a second save until cleared. On the load screen, QuickSave and stored slots only set
// `load_pending` to the slot number. A slot without a file runs the game's load routine through
// `manual_save_load` and then asks for a save of index n - 1. A slot marked deleted does nothing.
PickerEffects request_quick_save(AutosaveManager& manager, core::Machine& machine) {
    const u64 n = manager.selected_slot;
    if (save_screen(machine.bus)) {
        if (n == 0) return {};
        if (manager.pending_menu_save) {
            manager.save_message = "Save already in progress";
            fmt::print(stderr, "QORV_STATE_SAVE error={}\n", *manager.save_message);
            return {};
        }
        if (Status sent = manager.request_save(n - 1); !sent) {
            manager.save_message = sent.error_text();
            fmt::print(stderr, "QORV_STATE_SAVE error={}\n", sent.error_text());
            return {};
        }
        manager.pending_menu_save = n;
        return {true};
    }
    if (n == 0) {
        if (manager.quick_exists()) manager.load_pending = 0;
        return {};
    }
    if (slot_present(manager, n - 1)) {
        manager.load_pending = n;
        return {};
    }
    if (is_slot_deleted(manager, n)) return {};
    if (Status loaded = manual_save_load(machine, n - 1); !loaded) {
        manager.save_message = loaded.error_text();
        fmt::print(stderr, "QORV_IMPORT error={}\n", loaded.error_text());
        return {};
    }
    manager.request_pending_save(n - 1);
    return {true};
}

// `std::exchange` clears `pending_delete` before anything else, so the dialog closes on cancel and
// on every error path too.
Status AutosaveManager::slot_action(bool confirm) {
    const std::optional<u64> slot = std::exchange(pending_delete, std::nullopt);
    if (!slot || !confirm) return {};
    if (pending_menu_save) return Error{"Save in progress"};
    if (Status held = hold_slots(); !held) return held;
    const fs::path folder = saves_dir();
    const fs::path deleted = folder / kDeletedFolder;
    std::error_code ec;
    fs::create_directories(deleted, ec);
    if (ec) return os_error(ec);
    // A deleted slot is moved, never through a link to another folder.
    if (fs::is_symlink(deleted, ec)) return link_refused(deleted);
    // The timestamp suffix keeps repeated deletions of one slot apart, e.g. "Save4-{stamp}" and
    // "Save4.bak-{stamp}" in the Deleted folder.
    const u64 stamp = unix_nanoseconds();
    const std::string_view marker = kDeletedMarker;
    if (Status marked = write_file_atomic(
            marker_path(folder, *slot),
            std::span<const u8>(reinterpret_cast<const u8*>(marker.data()), marker.size()),
            Links::Refuse);
        !marked) {
        return marked;
    }
    const fs::path file = slot_path(folder, *slot);
    for (const fs::path& from : {file, bak_path(file)}) {
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, deleted / fmt::format("{}-{}", from.filename().string(), stamp), ec);
        if (ec) return os_error(ec);
    }
    // The summary cache is keyed by index, one below the slot number. The selection goes back to
    // slot 1, which every save-mode list holds.
    remove_slot_summary(*slot - 1);
    selected_slot = 1;
    refresh_scroll(*this, true);
    return {};
}

// Cards are filled in three layers, later ones overriding earlier: QuickSave's summary, then slots
// 1 and 2 from the game's own headers in EWRAM, then every slot file's summary at index + 1. Last,
// slots 1 and 2 are emptied when their deletion marker exists.
std::map<u64, std::optional<SlotSummary>> gather_slot_cards(const AutosaveManager& manager,
                                                            const core::Bus& bus) {
    std::map<u64, std::optional<SlotSummary>> cards;
    cards[0] = manager.quick_summary();
    for (u64 i = 0; i < 2; ++i) {
        std::optional<SlotSummary> summary;
        if (const std::optional<u32> at = game_header_offset(bus, i)) {
            // The header is read in place from EWRAM at the offset `game_header_offset` found for
            // file i.
            const auto header = std::span<const u8>(bus.ewram).subspan(*at, kGameHeaderSize);
            summary = game_file_summary(header);
            if (summary) {
                const u64 key = preview_key(header);
                // The preview comes from the previews file's record whose key hashes the same
                // header; the first match wins.
                for (const PreviewRecord& record : manager.legacy_previews()) {
                    if (record.key == key) {
                        summary->preview = record.pixels;
                        break;
                    }
                }
            }
        }
        cards[i + 1] = std::move(summary);
    }
    for (auto& [index, summary] : manager.slot_summaries()) cards[index + 1] = std::move(summary);
    for (u64 slot : {u64{1}, u64{2}}) {
        if (is_slot_deleted(manager, slot)) cards[slot].reset();
    }
    return cards;
}

}  // namespace zolvak::session
