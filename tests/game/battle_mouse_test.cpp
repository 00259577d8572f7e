// The battle mouse state: which screens' code it recognises in each
// release, which game addresses it keeps on the interpreter while an action
// is pending, and its key queue and cancel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/memory_map.hpp"
#include "game/game_fixture.hpp"
#include "game/guest_mem.hpp"
#include "game/qorv_battle_mouse.hpp"
#include "game/qorv_state.hpp"
#include "named_case.hpp"

namespace zolvak::game {
namespace {

using testing::CodeWord;
using testing::MouseCodeGroup;
using zolvak::testing::PrintTo;
// Short aliases keep each case table row on one line. With `Unsupported` as `words_of`,
// `code_image` returns an all-zero image.
constexpr auto A = core::ImageRelease::A;
constexpr auto B = core::ImageRelease::B;
constexpr auto Unsupported = core::ImageRelease::Unsupported;

// A small image holding every code word of `words_of` (none for an
// unsupported release), with word `corrupt` of the first group named
// `group` changed.
std::vector<u8> code_image(core::ImageRelease words_of, std::string_view group = {},
                           std::size_t corrupt = 0, std::size_t size = 0x80000) {
    // The image starts zeroed, so any byte that no code word covers reads as 0. An unsupported
    // release gets this blank image back unchanged.
    std::vector<u8> image(size, 0);
    if (words_of == Unsupported) return image;
    // Only one word is ever corrupted, even if more than one group carries the name `group`. With
    // an empty `group`, the cases below expect every word intact.
    bool changed = false;
    for (const MouseCodeGroup& g : testing::mouse_code_groups(words_of)) {
        for (std::size_t i = 0; i < g.words.size(); ++i) {
            CodeWord w = g.words[i];
            if (!changed && g.name == group && i == corrupt) {
                // Flipping the lowest bit keeps the word's offset and width but makes its value
                // differ, for example 0x1234 becomes 0x1235. That is enough to make the comparison
                // in `create` fail for that group.
                w.value ^= 1;
                changed = true;
            }
            // A word that would cross the end of the image is left out whole rather than cut
            // short. An image sized to end two bytes into a word therefore holds zeros for all of
            // that word.
            if (w.offset + w.width <= image.size())
                testing::put_le(image, w.offset, w.value, w.width);
        }
    }
    return image;
}

// One row of expectations for `create`: the release it is told, the image it is given and which
// verified flags should come out.
struct CodeCase {
    const char* name;
    core::ImageRelease release;   // what the digest said
    core::ImageRelease words_of;  // whose code words the image holds
    const char* corrupt_group;    // "" for none
    // Index into the named group's words. It only matters when `corrupt_group` is non-empty.
    std::size_t corrupt_word;
    // Length of the image in bytes. Words beyond it are not written, so a short image drops the
    // later words.
    std::size_t size;
    // The expected `supported` flag and the expected verified flags of the shop, world and list
    // code.
    bool supported, shop, world, list;
};

class BattleMouseCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(BattleMouseCode, RecognisesEachScreensCode) {
    const CodeCase& c = GetParam();
    const std::vector<u8> image = code_image(c.words_of, c.corrupt_group, c.corrupt_word, c.size);
    // The rows show how `create` decides. A bad battle word clears `supported` and all three
    // screen flags. A bad shop, world or list word clears only that screen's flag.
    const BattleMouse m = BattleMouse::create(image, c.release);
    EXPECT_EQ(m.supported, c.supported);
    EXPECT_EQ(m.shop_code.verified, c.shop);
    EXPECT_EQ(m.world_code.verified, c.world);
    EXPECT_EQ(m.list_code.verified, c.list);
    // QORV_MOUSE is not set in the test environment.
    EXPECT_FALSE(m.active);
    // When the battle code is not recognised, nothing is recorded or armed: `unit_record` stays 0
    // and no action is pending.
    if (!c.supported) {
        EXPECT_EQ(m.unit_record, 0u);
        EXPECT_FALSE(m.action_pending());
    }
}

// The `words_of_the_other_release` row shows that `create` checks the words of the release it is
// told. A B digest over A's words is unsupported. The two size rows show that words lying past the
// image end count as mismatches, for example 0x30000 bytes holds the battle and list words but not
// the shop or world words.
const CodeCase kCodeCases[] = {
    {"release_a_all_words", A, A, "", 0, 0x80000, true, true, true, true},
    {"release_b_all_words", B, B, "", 0, 0x80000, true, true, true, true},
    {"a_first_battle_word", A, A, "battle", 0, 0x80000, false, false, false, false},
    {"b_second_battle_word", B, B, "battle", 1, 0x80000, false, false, false, false},
    {"b_shop_tail_word", B, B, "shop", 3, 0x80000, true, false, true, true},
    {"a_shop_routine_word", A, A, "shop", 6, 0x80000, true, false, true, true},
    {"b_world_third_halfword", B, B, "world", 4, 0x80000, true, true, false, true},
    {"a_world_first_word", A, A, "world", 0, 0x80000, true, true, false, true},
    {"b_list_halfword_after_second", B, B, "list", 4, 0x80000, true, true, true, false},
    {"a_list_handler_routine", A, A, "list", 7, 0x80000, true, true, true, false},
    {"unknown_image", Unsupported, A, "", 0, 0x80000, false, false, false, false},
    {"words_of_the_other_release", B, A, "", 0, 0x80000, false, false, false, false},
    // The image ends two bytes into release B's second battle word.
    {"image_ends_inside_a_word", B, B, "", 0, 0x26348, false, false, false, false},
    // Long enough for the battle words, too short for the others.
    {"image_too_short_for_shop", B, B, "", 0, 0x30000, true, false, false, true},
};

// Each case runs under its own name, so the names in the tables must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Releases, BattleMouseCode, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The addresses `create` should record for one release, one row per release.
struct WordsCase {
    const char* name;
    core::ImageRelease release;
    // Expected battle range start, second word and range end.
    BattleCode battle;
    std::array<u32, 4> shop;  // range start, middle, end, routine
    // World and list words are compared whole as three-element arrays.
    std::array<u32, 3> world;
    std::array<u32, 3> list;
    // The list handler address, which is also checked on its own below.
    u32 handler;
};

class BattleMouseWords : public ::testing::TestWithParam<WordsCase> {};

// The recorded routine bounds are what the interpreter hand-off compares
// against, so an off-by-one here would let a pending action miss its hook.
TEST_P(BattleMouseWords, RecordsTheReleasesRoutines) {
    const WordsCase& c = GetParam();
    // The image holds the words of the same release, so every group verifies and every address is
    // recorded.
    const BattleMouse m = BattleMouse::create(code_image(c.release), c.release);
    EXPECT_EQ(m.battle_code.range_start, c.battle.range_start);
    EXPECT_EQ(m.battle_code.second_word, c.battle.second_word);
    EXPECT_EQ(m.battle_code.range_end, c.battle.range_end);
    // Gathering the four shop values into one array means a mismatch prints all of them together.
    EXPECT_EQ((std::array<u32, 4>{m.shop_code.range_start, m.shop_code.range_middle,
                                  m.shop_code.range_end, m.shop_code.routine}),
              c.shop);
    EXPECT_EQ(m.world_code.words, c.world);
    EXPECT_EQ(m.list_code.words, c.list);
    EXPECT_EQ(m.list_code.handler, c.handler);
    // Both releases expect the same `unit_record`.
    EXPECT_EQ(m.unit_record, 0xF3ACu);
}

const WordsCase kWords[] = {
    {"release_a",
     A,
     {0x08024AD8, 0x08025132, 0x0802516E},
     {0x0806EFA8, 0x0806EFD8, 0x0806EFE4, 0x0806EB49},
     {0x08037428, 0x080375CE, 0x080376AA},
     {0x08028708, 0x080287A0, 0x080287C0},
     0x08017E81},
    {"release_b",
     B,
     {0x08025CEC, 0x08026346, 0x08026382},
     {0x08071490, 0x080714C0, 0x080714CC, 0x08071031},
     {0x08038994, 0x08038B3A, 0x08038C16},
     {0x08029944, 0x080299DC, 0x080299FC},
     0x08018FC5},
};

INSTANTIATE_TEST_SUITE_P(Releases, BattleMouseWords, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed list check still keeps the handler. 0x08017E81 is release A's handler in `kWords`,
// recorded even though `list_code.verified` is false.
TEST(BattleMouseCode, ListHandlerIsKeptWhenTheListWordsDiffer) {
    const BattleMouse m = BattleMouse::create(code_image(A, "list", 0), A);
    EXPECT_FALSE(m.list_code.verified);
    EXPECT_EQ(m.list_code.handler, 0x08017E81u);
}

// Every pending record armed, every hook flag set.
void arm_everything(BattleMouse& m) {
    // This arms every pending action. Booleans become true, while tags and states become 0. In the
    // interpreter cases 0 means pending, as `tag = 1` answering false shows, and after a drop the
    // fields read `kTagNone`.
    m.shop_scroll.armed = true;
    m.shop_row_pick.state = 0;
    m.shop_hook_running = 1;
    m.roster.apply.tag = 0;
    m.roster.scroll.armed = true;
    m.roster.context.flag = 1;
    m.list_scroll.armed = true;
    m.dialogue_advance.armed = true;
    m.yes_no_pick.armed = true;
    m.tile_target.tag = 0;
    m.menu_row_pick.state = 0;
    m.world_move.tag = 0;
    // Sets both PC hook flags.
    m.pc_hook_flags = {1, 1};
}

// An image of neither release: no game address ever goes to the
// interpreter, even with the mouse switched on and every record armed by
// hand.
TEST(BattleMouseInterpreter, UnsupportedImageAnswersFalseEverywhere) {
    // There are two ways to be unsupported: a release no digest matched, or release B told while
    // the image holds A's words.
    for (const auto& [release, words] : {std::pair{Unsupported, A}, std::pair{B, A}}) {
        BattleMouse m = BattleMouse::create(code_image(words), release);
        ASSERT_FALSE(m.supported);
        // Switching the mouse on and arming everything by hand shows that `supported` alone
        // decides the answer.
        m.active = true;
        arm_everything(m);
        u32 hits = 0;
        // This walks every halfword-aligned address from the cartridge base to 0x08200000,
        // counting each true answer.
        for (u64 pc = core::kCartBase; pc < 0x08200000; pc += 2)
            hits += m.needs_interpreter(u32(pc));
        EXPECT_EQ(hits, 0u);
    }
}

struct PcCase {
    const char* name;
    core::ImageRelease release;
    // Applied after `active` is set, so a case arms only the records its address depends on.
    std::function<void(BattleMouse&)> arm;
    u32 pc;
    bool expected;
};

class BattleMouseInterpreter : public ::testing::TestWithParam<PcCase> {};

TEST_P(BattleMouseInterpreter, KeepsHookedAddressesOnTheInterpreter) {
    const PcCase& c = GetParam();
    BattleMouse m = BattleMouse::create(code_image(c.release), c.release);
    // The words come from the same release as the digest, so the image must be supported before
    // any address is checked.
    ASSERT_TRUE(m.supported);
    m.active = true;
    c.arm(m);
    EXPECT_EQ(m.needs_interpreter(c.pc), c.expected);
}

// Leaves the records as `create` made them. Any true answer under `nothing` comes from a range
// hooked with no action pending.
void nothing(BattleMouse&) {}
// Tag 0 arms a tile target.
void tile(BattleMouse& m) {
    m.tile_target.tag = 0;
}
// State 0 arms a menu row pick.
void row_pick(BattleMouse& m) {
    m.menu_row_pick.state = 0;
}

// The edges below show that ranges include their start and exclude their end. For example, release
// B's shop range answers true at `range_start` 0x08071490 and false at `range_end` 0x080714CC.
// Release A's row-pick routine runs from 0x08017E80 through +0x13B. The roster context needs bit 0
// of `flag` at 0x080091B4, but any non-zero `flag` at 0x08144F04.
const PcCase kPcCases[] = {
    {"inactive_mouse", B, [](BattleMouse& m) { arm_everything(m), m.active = false; }, 0x0808BDEC,
     false},
    {"roster_open_first", B, nothing, 0x0808BDEC, true},
    {"roster_open_last", B, nothing, 0x0808BDF3, true},
    {"roster_open_after", B, nothing, 0x0808BDF4, false},
    {"roster_keys_context_bit0", B, [](BattleMouse& m) { m.roster.context.flag = 1; }, 0x080091B4,
     true},
    {"roster_keys_context_without_bit0", B, [](BattleMouse& m) { m.roster.context.flag = 2; },
     0x080091BB, false},
    {"roster_r1_with_context", B, [](BattleMouse& m) { m.roster.context.flag = 2; }, 0x08144F04,
     true},
    {"roster_r1_without_context", B, nothing, 0x08144F04, false},
    {"roster_keys_while_applying", B, [](BattleMouse& m) { m.roster.apply.tag = 0; }, 0x080091B4,
     true},
    {"roster_r2_while_applying", B, [](BattleMouse& m) { m.roster.apply.tag = 0; }, 0x08075194,
     true},
    {"roster_r2_while_only_scrolling", B, [](BattleMouse& m) { m.roster.scroll.armed = true; },
     0x08075194, false},
    {"roster_r1_while_scrolling", B, [](BattleMouse& m) { m.roster.scroll.armed = true; },
     0x08042478, true},
    {"list_scene_with_second_hook_flag", B, [](BattleMouse& m) { m.pc_hook_flags[1] = 1; },
     0x0805C2B7, true},
    {"list_scene_past_its_end", B, [](BattleMouse& m) { m.pc_hook_flags[1] = 1; }, 0x0805C2B8,
     false},
    {"list_scene_with_first_flag_only", B, [](BattleMouse& m) { m.pc_hook_flags[0] = 1; },
     0x0805B624, false},
    {"dialogue_with_yes_no", A, [](BattleMouse& m) { m.yes_no_pick.armed = true; }, 0x0801194C,
     true},
    {"dialogue_with_advance_last", A, [](BattleMouse& m) { m.dialogue_advance.armed = true; },
     0x08011BFB, true},
    {"dialogue_with_nothing_pending", A, nothing, 0x0801194C, false},
    {"list_scroll_last_routine_end", A, [](BattleMouse& m) { m.list_scroll.armed = true; },
     0x08061A87, true},
    {"list_scroll_between_routines", A, [](BattleMouse& m) { m.list_scroll.armed = true; },
     0x080619D6, false},
    {"shop_row_pick_range_start", B, [](BattleMouse& m) { m.shop_row_pick.state = 1; }, 0x08071490,
     true},
    {"shop_row_pick_range_end_excluded", B, [](BattleMouse& m) { m.shop_row_pick.state = 1; },
     0x080714CC, false},
    {"shop_list_routine_while_hook_runs", A, [](BattleMouse& m) { m.shop_hook_running = 1; },
     0x080710DF, true},
    {"shop_list_routine_idle", A, nothing, 0x08070624, false},
    {"tile_target_battle_start_a", A, tile, 0x08024AD8, true},
    {"tile_target_battle_end_excluded_a", A, tile, 0x0802516E, false},
    {"tile_target_battle_last_b", B, tile, 0x08026381, true},
    {"tile_on_target_not_moving", B, [](BattleMouse& m) { m.tile_target.tag = 1; }, 0x08025CEC,
     false},
    {"row_pick_list_routine_b", B, row_pick, 0x08029944, true},
    {"row_pick_list_routine_end_excluded_b", B, row_pick, 0x080299FC, false},
    {"row_pick_release_b_handler_range", B, row_pick, 0x080190FF, true},
    {"row_pick_release_a_handler_routine", A, row_pick, 0x08017E80 + 0x13B, true},
    {"row_pick_release_a_after_handler_routine", A, row_pick, 0x08017E80 + 0x13C, false},
    {"row_pick_release_a_fixed_range", A, row_pick, 0x08017B68, true},
    {"world_move_routine", B, [](BattleMouse& m) { m.world_move.tag = 0; }, 0x08038B3A, true},
    {"world_move_routine_end_excluded", B, [](BattleMouse& m) { m.world_move.tag = 0; }, 0x08038C16,
     false},
    {"world_move_with_row_pick_handler", B,
     [](BattleMouse& m) { m.world_move.tag = 0, m.menu_row_pick.state = 0; }, 0x08018CAC, true},
};

// Test names come from the case names, as in the suites above.
INSTANTIATE_TEST_SUITE_P(Edges, BattleMouseInterpreter, ::testing::ValuesIn(kPcCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BattleMouseKeys, SeventeenthQueuedKeyIsDropped) {
    BattleMouse m = BattleMouse::create(code_image(B), B);
    // Each pushed key differs from the others: kA, kA-1, and so on. The order check below can
    // therefore tell which key was lost.
    for (u16 i = 0; i < 17; ++i) m.queue_key(static_cast<u16>(keys::kA - i));
    ASSERT_EQ(m.key_queue.size(), 16u);
    // Pops come out in push order, so the queue is first-in first-out. It is the seventeenth key
    // that was dropped, not the first.
    for (u16 i = 0; i < 16; ++i) EXPECT_EQ(m.key_queue.pop(), keys::kA - i);
    // Popping an empty queue gives a false value.
    EXPECT_FALSE(m.key_queue.pop());
}

TEST(BattleMouseKeys, QueueKeyDropsPendingMovesAndDirectPress) {
    BattleMouse m = BattleMouse::create(code_image(B), B);
    arm_everything(m);
    // Non-zero counters let the test see that queueing a key zeroes the direct press.
    m.direct_hold = 3;
    m.direct_gap = 4;
    m.queue_key(keys::kB);
    // Queueing a key drops every pending move by setting its tag or state to `kTagNone`, and
    // disarms the shop scroll.
    EXPECT_EQ(m.tile_target.tag, kTagNone);
    EXPECT_EQ(m.menu_row_pick.state, kTagNone);
    EXPECT_EQ(m.world_move.tag, kTagNone);
    EXPECT_EQ(m.shop_row_pick.state, kTagNone);
    EXPECT_FALSE(m.shop_scroll.armed);
    EXPECT_EQ(m.direct_hold + m.direct_gap, 0);
    // The list and dialogue actions are not moves and stay.
    EXPECT_TRUE(m.list_scroll.armed);
    EXPECT_TRUE(m.yes_no_pick.armed);
    // The new key is still queued after the moves are dropped.
    EXPECT_EQ(m.key_queue.pop(), keys::kB);
}

TEST(BattleMouseKeys, CancelAndPressNeedsActive) {
    BattleMouse m = BattleMouse::create(code_image(B), B);
    m.list_scroll.armed = true;
    // While inactive, `cancel_and_press` returns false and changes nothing: the list scroll stays
    // armed and nothing is queued.
    EXPECT_FALSE(m.cancel_and_press(keys::kA));
    EXPECT_TRUE(m.list_scroll.armed);
    EXPECT_TRUE(m.key_queue.empty());
    m.active = true;
    // The earlier kUp is discarded. After a successful cancel the queue holds exactly the pressed
    // key.
    m.queue_key(keys::kUp);
    EXPECT_TRUE(m.cancel_and_press(keys::kA));
    EXPECT_FALSE(m.list_scroll.armed);
    ASSERT_EQ(m.key_queue.size(), 1u);
    EXPECT_EQ(m.key_queue.pop(), keys::kA);
}

TEST(BattleMouseKeys, CancelKeepsThePickTheDismissedListAndTheFlags) {
    BattleMouse m = BattleMouse::create(code_image(B), B);
    m.active = true;
    arm_everything(m);
    // Setting the roster pick and the dismissed list lets the test show that `cancel` leaves them
    // as they were.
    m.roster.pick = {1, 0x1234, 77};
    m.roster.dismissed_present = 1;
    m.roster.dismissed_list = 0x5678;
    m.highlight_off = m.mouse_used = m.scroll_bar_hidden = 1;
    m.redraw = 1;
    m.queued_hold = 2;
    m.key_queue.push(keys::kA);
    // `cancel` clears every pending action, `redraw` and `queued_hold`. It keeps the roster pick,
    // the dismissed list, the display flags, `active` and `supported`.
    m.cancel();
    EXPECT_FALSE(m.action_pending());
    EXPECT_EQ(m.redraw, 0);
    EXPECT_EQ(m.queued_hold, 0);
    EXPECT_EQ(m.roster.pick.tag, 1u);
    EXPECT_EQ(m.roster.pick.list, 0x1234u);
    EXPECT_EQ(m.roster.dismissed_list, 0x5678u);
    EXPECT_EQ(m.highlight_off + m.mouse_used + m.scroll_bar_hidden, 3);
    EXPECT_TRUE(m.active);
    EXPECT_TRUE(m.supported);
}

// The bus builds the state from the image it identified.
TEST(BattleMouseBus, RecognisedReleaseMachineIsSupported) {
    // `ReleaseMachine` builds a bus for each release, and the state the bus created is read back
    // through `qorv_state`.
    testing::ReleaseMachine a(A), b(B), other(Unsupported);
    EXPECT_TRUE(game::qorv_state(a.bus()).battle_mouse.supported);
    EXPECT_TRUE(game::qorv_state(b.bus()).battle_mouse.list_code.verified);
    EXPECT_FALSE(game::qorv_state(other.bus()).battle_mouse.supported);
}

}  // namespace
}  // namespace zolvak::game
