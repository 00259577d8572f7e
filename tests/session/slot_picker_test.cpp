// The slot picker's model and its hooks: the slot list in both modes, the
// card window, confirming a slot on each screen, deleting a slot, and the
// picker's keys and pointer events as the session hands them over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/state.hpp"
#include "file_screen_fixture.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_state.hpp"
#include "scoped_env.hpp"
#include "session/play_session.hpp"
#include "session/save_slots.hpp"
#include "session/session_driver.hpp"
#include "session/slot_picker.hpp"
#include "session/slot_picker_input.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::game_header;

class Picker : public testing::FileScreenTest {
protected:
    Picker() : FileScreenTest(testing::fixture_image("file_screens.gba")) {}

    // Slot files for `numbers`, then a manager that finds them.
    void store(std::initializer_list<u64> numbers) {
        for (u64 n : numbers) {
            // A fatal ASSERT inside this void helper returns only from store, not from the calling
            // test, so the test goes on even when a write fails.
            ASSERT_TRUE(write_atomic(slot_path(saves, n), slot_file()).ok());
        }
        // The manager is made after the files are written, so it finds every slot written in the
        // loop above.
        manager = AutosaveManager::create(dir.path() / "game.sav", testing::kImageKey, saves);
    }
    std::vector<u8> slot_file() {
        // The static lambda builds the file bytes once and shares them among the fixture's tests;
        // slot_file returns a copy, so a test can damage its copy without touching the others.
        // ewram[0x89] is the byte that slot summaries read as the level.
        static const std::vector<u8> bytes = [] {
            auto m = core::Machine::create(std::vector<u8>(0x400, 0));
            m->bus.ewram[0x89] = 5;
            return encode_save_file(core::save_state(*m), std::vector<u16>(kPreviewPixels, 7));
        }();
        return bytes;
    }
    void save_screen() { show(game::kSaveScreen, 8); }
    void load_screen() { show(game::kLoadScreen, 11); }

    // One frame step of a play session that takes over this machine and
    // manager: where play runs the load the picker armed. What it printed.
    std::string play_frame_step() {
        // The SDL video driver is set to offscreen for this scope, so building the session needs
        // no display.
        const ::zolvak::testing::ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
        // The fixture's machine and manager are moved into the session here and at the autosave
        // line, so after this call tests read the manager through play->autosave().
        PlaySession::Parts parts =
            testing::session_parts(std::move(machine), dir.path() / "game.sav", testing::kImageKey,
                                   unavailable_gpu_presenter());
        parts.autosave = std::move(manager);
        play = std::make_unique<PlaySession>(std::move(parts));
        ::testing::internal::CaptureStderr();
        play->frame_step();
        return ::testing::internal::GetCapturedStderr();
    }

    // Kept in the fixture so the session, and the manager it now owns, outlive play_frame_step for
    // the checks that follow.
    std::unique_ptr<PlaySession> play;
};

// ---- Slot list and card window ------------------------------------------------

struct ListCase {
    const char* name;
    std::vector<u64> stored;
    bool save_mode;
    // The order slot_list must return. Slot 0 appears only in load-mode rows.
    std::vector<u64> list;
};

const ListCase kListCases[] = {
    {"LoadNothingStored", {}, false, {0, 1, 2}},
    {"SaveNothingStored", {}, true, {1, 2, 3}},
    {"LoadFirstAndSeventh", {1, 7}, false, {0, 1, 2, 7}},
    {"SaveFirstAndSeventh", {1, 7}, true, {1, 2, 7, 8}},
    {"SaveSecondOnly", {2}, true, {1, 2, 3}},
};

class SlotList : public Picker, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SlotList, ListsTheSlotsOfTheMode) {
    // store takes an initializer_list, so the case's vector is written here by hand. The manager
    // is then made again so it finds those files.
    store({});
    for (u64 n : GetParam().stored) {
        ASSERT_TRUE(write_atomic(slot_path(saves, n), slot_file()).ok());
    }
    manager = AutosaveManager::create(dir.path() / "game.sav", testing::kImageKey, saves);
    EXPECT_EQ(slot_list(*manager, GetParam().save_mode), GetParam().list);
}

// Each instance is named after its case, so a failure names the row.
INSTANTIATE_TEST_SUITE_P(Cases, SlotList, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MoveCase {
    const char* name;
    u64 selected;
    u64 scroll_top;
    bool forward;
    u64 want_selected;
    // The expected tops imply a window of three cards over the list 1, 2, 3, 4, 5 (positions 0 to
    // 4). Moving forward from slot 3 at top 0 reaches position 3, which lies outside positions 0
    // to 2, so the top becomes 1.
    u64 want_scroll_top;
};

// Save mode over the list 1, 2, 3, 4, 5 (slots 3 and 4 stored).
const MoveCase kMoveCases[] = {
    {"ForwardAtTheEndStays", 5, 2, true, 5, 2},
    {"BackwardAtTheStartStays", 1, 0, false, 1, 0},
    {"ForwardPastTheWindowScrolls", 3, 0, true, 4, 1},
    {"BackwardBeforeTheWindowScrolls", 3, 2, false, 2, 1},
    {"UnknownSelectionStartsAtTheFirst", 99, 0, true, 2, 0},
};

class MoveSelection : public Picker, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveSelection, KeepsTheSelectionInsideTheWindow) {
    const MoveCase& c = GetParam();
    store({3, 4});
    manager->selected_slot = c.selected;
    manager->scroll_top = c.scroll_top;
    move_selection(*manager, true, c.forward);
    EXPECT_EQ(manager->selected_slot, c.want_selected);
    EXPECT_EQ(manager->scroll_top, c.want_scroll_top);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveSelection, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Picker, RefreshMovesTheWindowToASelectionPastIt) {
    store({3, 4});
    manager->selected_slot = 5;  // position 4 of five
    manager->scroll_top = 0;
    refresh_scroll(*manager, true);
    // Slot 5 is at position 4, and top 2 is the smallest top whose three-card window reaches it.
    EXPECT_EQ(manager->scroll_top, 2u);
}

TEST_F(Picker, ScrollMovesTheWindowAndTheSelectionFollows) {
    store({3, 4});
    // Each forward scroll moves the top by one, and the selection goes to the card that came into
    // view: top 1 selects slot 4, at position 3.
    scroll_slots(*manager, true, true);
    EXPECT_EQ(manager->scroll_top, 1u);
    EXPECT_EQ(manager->selected_slot, 4u);
    scroll_slots(*manager, true, true);
    // The top stops at 2, the last top that still fills the window. After three forward scrolls it
    // is 2, not 3.
    scroll_slots(*manager, true, true);
    EXPECT_EQ(manager->scroll_top, 2u);
    EXPECT_EQ(manager->selected_slot, 5u);
    // Scrolling back from top 2 reveals position 1, so slot 2 becomes the selection.
    scroll_slots(*manager, true, false);
    EXPECT_EQ(manager->scroll_top, 1u);
    EXPECT_EQ(manager->selected_slot, 2u);
}

// ---- Confirming a slot -----------------------------------------------------------

TEST_F(Picker, SaveScreenQueuesTheSnapshotAndReloadsItOnceWritten) {
    save_screen();
    // Slot 0 cannot be picked on the save screen, so this request does nothing: it releases no
    // input and leaves no message.
    manager->selected_slot = 0;
    EXPECT_FALSE(request_quick_save(*manager, *machine).release_input);
    EXPECT_FALSE(manager->save_message);

    manager->selected_slot = 3;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(request_quick_save(*manager, *machine).release_input);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_STATE_SAVE error=Return to the world map before saving\n");
    EXPECT_EQ(manager->save_message, "Return to the world map before saving");

    // With a snapshot taken, the same request for slot 3 queues a save and releases input. Before
    // the snapshot it only reported the world-map error.
    manager->take_snapshot(*machine, 1);
    EXPECT_TRUE(request_quick_save(*manager, *machine).release_input);
    EXPECT_EQ(manager->pending_menu_save, 3u);
    EXPECT_EQ(manager->save_message, "SAVING");
    ::testing::internal::CaptureStderr();
    // While slot 3 is still pending, a second request is refused with its own line.
    request_quick_save(*manager, *machine);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_STATE_SAVE error=Save already in progress\n");

    // Once shutdown and one autosave_step have run, the queued save reads SAVED and slot 3 is
    // armed for loading, and the play frame step consumes it.
    manager->shutdown();
    manager->autosave_step(*machine, false);
    EXPECT_EQ(manager->save_message, "SAVED");
    EXPECT_EQ(manager->load_pending, 3u);
    EXPECT_THAT(play_frame_step(), ::testing::HasSubstr("QORV_AUTOSAVE restored frame="));
    EXPECT_FALSE(play->autosave()->load_pending);
}

TEST_F(Picker, LoadScreenArmsLoadsOfSlotFiles) {
    store({1});
    load_screen();
    manager->selected_slot = 0;
    // Nothing is stored as slot 0 here, so no load is armed.
    request_quick_save(*manager, *machine);
    EXPECT_FALSE(manager->load_pending) << "no QuickSave";
    manager->selected_slot = 1;
    // On the load screen, arming a stored slot keeps input held, unlike a queued save on the save
    // screen.
    EXPECT_FALSE(request_quick_save(*manager, *machine).release_input);
    EXPECT_EQ(manager->load_pending, 1u);

    // The slot file is damaged before the frame step loads it: the picker
    // shows the failure.
    auto damaged = slot_file();
    // The last byte is a preview pixel, and a changed pixel makes the whole file refused.
    damaged.back() ^= 1;
    // The plain writer is used instead of write_atomic so that no Save1.bak holds the good copy.
    // With a valid backup the load would fall back on it and succeed.
    ASSERT_TRUE(write_file_atomic(saves / "Save1", damaged).ok());
    const std::string failure = "No valid save: " + (saves / "Save1").string();
    EXPECT_THAT(play_frame_step(),
                ::testing::HasSubstr("QORV_AUTOSAVE load_failed=" + failure + "\n"));
    EXPECT_EQ(play->autosave()->save_message, failure);
    EXPECT_FALSE(play->autosave()->load_pending);
}

TEST_F(Picker, LoadScreenTakesOverTheGamesOwnFile) {
    load_screen();
    put_header(1, game_header("Bren", 9, 3, 4));
    manager->selected_slot = 2;
    // A snapshot is taken first, so the check that the snapshot is gone afterwards shows that the
    // takeover cleared it.
    manager->take_snapshot(*machine, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(request_quick_save(*manager, *machine).release_input);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_MANUAL_LOAD slot=2 state=12 next=42\n");
    EXPECT_EQ(manager->pending_request, 1u);
    EXPECT_FALSE(manager->snapshot()) << "the save waits for the world map the game loads";

    // A deleted slot is not taken over again.
    load_screen();
    // Cleared so the next request shows whether a new takeover is made.
    manager->pending_request.reset();
    // A Save2.deleted marker makes slot 2 count as deleted, even though the game's header is still
    // in memory.
    ASSERT_TRUE(write_file_atomic(saves / "Save2.deleted", std::vector<u8>{'d'}).ok());
    EXPECT_FALSE(request_quick_save(*manager, *machine).release_input);
    EXPECT_FALSE(manager->pending_request);

    // A file the game does not have is refused and shown.
    manager->selected_slot = 1;
    ::testing::internal::CaptureStderr();
    request_quick_save(*manager, *machine);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QORV_IMPORT error=This file has no save data\n");
    EXPECT_EQ(manager->save_message, "This file has no save data");
}

// ---- Deleting a slot ---------------------------------------------------------------

TEST_F(Picker, DeletionMovesTheFilesAsideAndEmptiesTheCard) {
    store({2});
    // The first write of slot 2 made no backup; this second write_atomic moves the first version
    // to Save2.bak.
    ASSERT_TRUE(write_atomic(slot_path(saves, 2), slot_file()).ok());  // makes Save2.bak
    ASSERT_TRUE(fs::exists(saves / "Save2.bak"));
    save_screen();
    put_header(1, game_header("Bren", 9, 3, 4));
    EXPECT_TRUE(gather_slot_cards(*manager, bus()).at(2));

    manager->pending_delete = 2;
    // false answers the dialog with cancel: the request is dropped and the file stays.
    EXPECT_TRUE(manager->slot_action(false).ok());
    EXPECT_FALSE(manager->pending_delete);
    EXPECT_TRUE(fs::exists(saves / "Save2"));

    manager->pending_delete = 2;
    manager->selected_slot = 2;
    // Confirming moves the slot and its backup into Deleted, each with a numeric suffix, and
    // leaves the marker.
    ASSERT_TRUE(manager->slot_action(true).ok());
    EXPECT_FALSE(fs::exists(saves / "Save2"));
    EXPECT_FALSE(fs::exists(saves / "Save2.bak"));
    EXPECT_EQ(*read_text_file(saves / "Save2.deleted"), "deleted");
    std::vector<std::string> moved;
    for (const auto& entry : fs::directory_iterator(saves / "Deleted")) {
        moved.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(moved,
                ::testing::UnorderedElementsAre(::testing::MatchesRegex("Save2-[0-9]+"),
                                                ::testing::MatchesRegex("Save2.bak-[0-9]+")));
    // The selection leaves the deleted slot for slot 1.
    EXPECT_EQ(manager->selected_slot, 1u);
    const auto cards = gather_slot_cards(*manager, bus());
    EXPECT_FALSE(cards.at(2)) << "the game's file 2 is still in memory";
    // A deleted slot has no delete button, so a press there would not arm another deletion.
    EXPECT_FALSE(delete_button_at(*manager, true, 150, 140)) << "already deleted";
}

TEST_F(Picker, DeletionWaitsForAPickerSave) {
    store({1});
    manager->pending_delete = 1;
    // A picker save is still queued, so the deletion is refused and dropped.
    manager->pending_menu_save = 3;
    EXPECT_EQ(manager->slot_action(true).error_text(), "Save in progress");
    EXPECT_FALSE(manager->pending_delete);
    EXPECT_TRUE(fs::exists(saves / "Save1"));
}

// ---- Pointer ----------------------------------------------------------------------------

enum class Outcome { Deleted, Cancelled, Nothing };

struct DialogCase {
    const char* name;
    bool press;
    float x, y;
    Outcome outcome;
};

const DialogCase kDialogCases[] = {
    {"PressOnConfirmDeletes", true, 145, 110, Outcome::Deleted},
    {"PressOnCancelCancels", true, 90, 110, Outcome::Cancelled},
    {"PressBetweenButtonsDoesNothing", true, 120, 110, Outcome::Nothing},
    {"PressBelowConfirmDoesNothing", true, 145, 121, Outcome::Nothing},
    {"PressOnConfirmLeftEdgeDeletes", true, 131, 100, Outcome::Deleted},
    {"PressOnCancelRightEdgeCancels", true, 107.9f, 120.9f, Outcome::Cancelled},
    {"MoveOverConfirmDoesNothing", false, 145, 110, Outcome::Nothing},
};

class DeleteDialogPointer : public Picker, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DeleteDialogPointer, AnswersOnlyOnItsButtons) {
    const DialogCase& c = GetParam();
    store({1});
    save_screen();
    manager->pending_delete = 1;
    const auto effects = picker_pointer(*manager, *machine, c.press, std::pair{c.x, c.y});
    // While the dialog is up, a pointer event never releases input, whatever it hits.
    EXPECT_FALSE(effects.release_input);
    EXPECT_EQ(fs::exists(saves / "Save1"), c.outcome != Outcome::Deleted);
    // Only an event that misses both buttons keeps the deletion pending.
    EXPECT_EQ(manager->pending_delete.has_value(), c.outcome == Outcome::Nothing);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeleteDialogPointer, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PointerCase {
    const char* name;
    bool save_mode;
    u64 scroll_top;
    bool press;
    float x, y;
    std::optional<u64> pending_delete;
    u64 selected;
    u64 want_scroll_top;
};

// Stored slots 3 and 4: load list 0, 1, 2, 3, 4; save list 1, 2, 3, 4, 5.
const PointerCase kPointerCases[] = {
    {"PressOnDeleteButtonArmsDeletion", true, 0, true, 70, 140, 1, 1, 0},
    {"MoveOnDeleteButtonDoesNothing", true, 0, false, 70, 140, std::nullopt, 1, 0},
    {"NoDeleteButtonOnTheLoadScreen", false, 0, false, 70, 140, std::nullopt, 0, 0},
    {"NoDeleteButtonOnTheNewSaveCard", true, 2, true, 226, 140, std::nullopt, 5, 2},
    {"MoveOverACardSelectsIt", true, 0, false, 120, 60, std::nullopt, 2, 0},
    {"MoveOverAutoSaveCardSelectsItOnTheLoadScreen", false, 0, false, 20, 60, std::nullopt, 0, 0},
    {"RightArrowScrolls", true, 0, true, 236, 100, std::nullopt, 4, 1},
    {"LeftArrowIsDeadAtTheStart", true, 0, true, 2, 100, std::nullopt, 1, 0},
    {"LeftArrowScrollsBack", true, 2, true, 2, 100, std::nullopt, 2, 1},
    {"RightArrowIsDeadAtTheEnd", true, 2, true, 236, 100, std::nullopt, 1, 2},
    {"ArrowBandOffTheArrowsHitsTheCards", true, 0, false, 120, 100, std::nullopt, 2, 0},
    {"LetterboxIsTakenAndIgnored", true, 0, true, -1, -1, std::nullopt, 1, 0},
};

class PickerPointer : public Picker, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PickerPointer, HitTestsTheCardsButtonsAndArrows) {
    const PointerCase& c = GetParam();
    store({3, 4});
    c.save_mode ? save_screen() : load_screen();
    manager->scroll_top = c.scroll_top;
    manager->selected_slot = 1;
    // A negative x in a row stands for no point at all, which is how the letterbox case passes
    // nullopt.
    const auto point = c.x < 0 ? std::nullopt : std::optional(std::pair{c.x, c.y});
    picker_pointer(*manager, *machine, c.press, point);
    EXPECT_EQ(manager->pending_delete, c.pending_delete);
    EXPECT_EQ(manager->selected_slot, c.selected);
    EXPECT_EQ(manager->scroll_top, c.want_scroll_top);
}

INSTANTIATE_TEST_SUITE_P(Cases, PickerPointer, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Picker, PressOnACardConfirmsIt) {
    store({3, 4});
    load_screen();
    manager->scroll_top = 2;
    manager->selected_slot = 1;
    // On the load screen, top 2 shows slots 2, 3 and 4, and the middle card at x 120 is slot 3. A
    // press both selects it and arms its load.
    picker_pointer(*manager, *machine, true, std::pair{120.0f, 60.0f});
    EXPECT_EQ(manager->selected_slot, 3u);
    EXPECT_EQ(manager->load_pending, 3u) << "the stored slot under the card is armed";
}

TEST_F(Picker, QuickSaveCardIsNeverPickedOnTheSaveScreen) {
    store({});
    save_screen();
    manager->scroll_top = 0;
    manager->selected_slot = 1;
    // The save list has no slot 0; the load list does, and there it is picked.
    picker_pointer(*manager, *machine, false, std::pair{20.0f, 60.0f});
    EXPECT_EQ(manager->selected_slot, 1u);
    EXPECT_TRUE(can_pick_slot(bus(), 1));
    EXPECT_FALSE(can_pick_slot(bus(), 0));
    load_screen();
    EXPECT_TRUE(can_pick_slot(bus(), 0));
}

// ---- Keys -----------------------------------------------------------------------------------

TEST_F(Picker, KeysStartAFreshShowingAndKeepTheGameFromMoving) {
    store({3, 4});
    save_screen();
    manager->selected_slot = 4;
    manager->scroll_top = 2;
    manager->save_message = "SAVED";
    PickerNav nav;
    nav.right = true;
    // Held keys are clear bits, so 0x3FD means B is held. The picker was not yet active, so this
    // call starts a fresh showing: the selection resets to slot 1, and nav.right moves it to 2.
    PickerKeys out = picker_keys(*manager, *machine, false, nav, 0x3FF & ~0x002);  // B held
    EXPECT_EQ(manager->selected_slot, 2u) << "fresh showing starts at slot 1";
    EXPECT_FALSE(manager->save_message);
    EXPECT_TRUE(manager->picker_active);
    // B is not navigation, so its clear bit passes through to the game.
    EXPECT_EQ(out.keys, 0x3FD) << "B still reaches the game";

    // A held key acts once; the game's own Right is navigation too.
    nav = {};
    nav.latched = {false, true, false, false};
    // With the latch set, the held Right does not move the selection again.
    out = picker_keys(*manager, *machine, false, nav, 0x3FF & ~0x010);
    EXPECT_EQ(manager->selected_slot, 2u);
    nav.latched = {};
    out = picker_keys(*manager, *machine, false, nav, 0x3FF & ~0x010);
    EXPECT_EQ(manager->selected_slot, 3u);
    // Right was taken as navigation, so its bit comes back set and the game never sees it.
    EXPECT_EQ(out.keys, 0x3FF);

    // Leaving the screen (or opening the menu) ends the showing.
    out = picker_keys(*manager, *machine, true, nav, 0x3EF);
    EXPECT_FALSE(manager->picker_active);
    EXPECT_EQ(out.keys, 0x3EF);
}

TEST_F(Picker, KeysAnswerThePendingDeletion) {
    store({1});
    save_screen();
    PickerNav nav;
    // This call starts the showing, so the calls that follow act on the dialog instead of starting
    // a fresh one.
    picker_keys(*manager, *machine, false, nav, 0x3FF);
    manager->pending_delete = 1;
    manager->delete_choice = false;
    nav.left = true;
    nav.right = true;
    PickerKeys out = picker_keys(*manager, *machine, false, nav, 0x3FF);
    EXPECT_TRUE(manager->delete_choice) << "both new presses flip the choice once";
    EXPECT_EQ(out.keys, 0x3FF);
    nav = {};
    nav.confirm = true;
    nav.cancel = true;  // cancel wins
    picker_keys(*manager, *machine, false, nav, 0x3FF);
    EXPECT_FALSE(manager->pending_delete);
    EXPECT_TRUE(fs::exists(saves / "Save1"));

    manager->pending_delete = 1;
    manager->delete_choice = true;
    nav = {};
    // With confirm chosen, the game's own A key (bit 0 clear) answers the dialog and deletes the
    // slot.
    picker_keys(*manager, *machine, false, nav, 0x3FE);  // A
    EXPECT_FALSE(fs::exists(saves / "Save1"));
}

TEST_F(Picker, ShownOnlyOnTheSecondReleasesFileScreensWithTheMenuClosed) {
    save_screen();
    EXPECT_TRUE(picker_shown(bus(), false));
    EXPECT_FALSE(picker_shown(bus(), true));
    show(game::kWorldMapScreen, 0);
    EXPECT_FALSE(picker_shown(bus(), false));
    load_screen();
    // With release_b cleared, the load screen alone does not show the picker.
    game::qorv_state(bus()).movement.release_b = 0;
    EXPECT_FALSE(picker_shown(bus(), false));
}

}  // namespace
}  // namespace zolvak::session
