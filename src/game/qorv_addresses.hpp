#pragma once
// The game's own addresses, RAM words and scene numbers, each named once.
//
// Beside the patch layouts (game/qorv_identity.hpp), which hold what moves
// between the two releases, this table holds what the game's rules, the
// session's file screens and the headless commands read at a fixed place:
// the screen routine word and the screen routines it names, the work-RAM
// words and records the rules follow, and the battle's scene numbers. The
// words below are those of the second release, the one the mouse layer and
// the file screens serve (they check the release before they read); where
// a word is the same in both releases it says so.
#include <algorithm>
#include <array>

#include "common/types.hpp"
#include "game/qorv_identity.hpp"

namespace zolvak::game {

// --- The screen routine ----------------------------------------------------
// IWRAM word holding the game's current screen routine: which screen runs
// (both releases).
inline constexpr u32 kScreenRoutineWord = 0x03002804;

// The screen routines (Thumb entries, as the word holds them). The world
// map's routine also runs the party list opened over it, the first of the
// three roster screens.
inline constexpr u32 kWorldMapScreen = 0x08031601;
inline constexpr u32 kGridScreen = 0x0804E849;
inline constexpr u32 kRingScreen = 0x08072929;
inline constexpr std::array<u32, 3> kRosterScreens = {kWorldMapScreen, kGridScreen, kRingScreen};
// The battle screen, which also shows the framed text panels.
inline constexpr u32 kBattleScreen = 0x08025115;
// The game's own save and load file screens.
inline constexpr u32 kSaveScreen = 0x0813D049;
inline constexpr u32 kLoadScreen = 0x0813DD75;

// --- List and menu handlers -----------------------------------------------
// Handler words of the game's scrolling lists, per release.
inline constexpr u32 kListHandlerA = 0x08017E81;
inline constexpr u32 kListHandlerB = 0x08018FC5;
// Handler words of the window-table menus, per release.
inline constexpr u32 kTableMenuHandlerA = 0x08038029;
inline constexpr u32 kTableMenuHandlerB = 0x080397ED;
// Handler word of the tabbed roster list (second release).
inline constexpr u32 kTabbedHandler = 0x08083961;

// --- Work-RAM words --------------------------------------------------------
// The game's active window object is pointed at by this EWRAM word.
inline constexpr u32 kActiveWindowPointer = 0x0200918C;
// IWRAM words of the roster screens: the root of their window table and
// the pointer to the tabbed screen's object.
inline constexpr u32 kWindowTableRoot = 0x03002738;
inline constexpr u32 kTabbedObject = 0x03002818;
// The BG window records in IWRAM.
inline constexpr u32 kBgWindowRecords = 0x030009E0;
// The highest EWRAM pointer a roster grid slot may hold.
inline constexpr u32 kGridPointerLimit = 0x0203FA98;
// The window table of the window-table menus: IWRAM word -> EWRAM record P,
// whose word at P + 4 points at a byte Q with (Q & 3) == 1 once the game
// accepts input.
inline constexpr u32 kWindowTableWord = 0x03002810;
// The roster list's state pointer: while it names an IWRAM byte holding
// `kRosterScrollbarShown`, the roster's scrollbar shows.
inline constexpr u32 kRosterStateWord = 0x0300273C;
inline constexpr u8 kRosterScrollbarShown = 3;
// Non-zero while the world map is busy with something else than free
// roaming.
inline constexpr u32 kMapBusyByte = 0x0201C3C4;
// The battle map's size in cells.
inline constexpr u32 kMapRowCount = 0x02007F18;
inline constexpr u32 kMapColumnCount = 0x02007F19;

// --- The file screens ------------------------------------------------------
// The screen's state byte (which step of its screen the game shows) and
// the values the file screens act on.
inline constexpr u32 kScreenStateByte = 0x030027D1;
inline constexpr u8 kFileStateEntry = 4;
inline constexpr u8 kFileStateSaveReady = 8;
inline constexpr u8 kFileStateLoadReady = 11;
// IWRAM word pointing at the game's file-selector record in EWRAM, and the
// record's fields used by the file screens (offsets into the record).
inline constexpr u32 kFileSelectorWord = 0x030027D8;
inline constexpr u32 kSelectorPresenceBits = 0x2155;
inline constexpr u32 kSelectorFileChoice = 0x225D;
inline constexpr u32 kSelectorHeaders = 0x0E1C;  // + 128 * file
inline constexpr u32 kSelectorEnd = 0x2270;
// Reported as "next" after a file choice.
inline constexpr u32 kFileNextByte = 0x0201C3CA;
// Image words that identify the file screens' file choice routines: a
// word and a halfword at image offsets.
struct RoutineMark {
    u32 offset32;
    u32 value32;
    u32 offset16;
    u16 value16;
};
inline constexpr RoutineMark kSaveRoutineMark{0x13D7E6, 0x24018861, 0x13D7EA, 0x400C};
inline constexpr RoutineMark kLoadRoutineMark{0x13E9DC, 0x2E018876, 0x13E9E0, 0xD14A};
// The input word a screen routine reads during a driven call, and the word
// beside it that is cleared for the call.
inline constexpr u32 kInputWord = 0x03000002;
inline constexpr u32 kInputClearWord = 0x03000004;
// A driven call runs on its own stack, the 1 KiB of IWRAM from here, which
// the game leaves unused; its base is the call's return address.
inline constexpr u32 kScratchStackBase = 0x03007000;
inline constexpr u32 kScratchStackSize = 0x400;

// --- The sprite producers --------------------------------------------------
// Thumb entry points of the game's sprite producers in the first release:
// the two list routines the sprite patch hooks, the battle routine it
// copies to IWRAM and the other IWRAM routine.
inline constexpr u32 kProducerFirst = kPatchLayouts[0].routine_a | 1;
inline constexpr u32 kProducerSecond = kPatchLayouts[0].routine_b | 1;
inline constexpr u32 kProducerBattle = kPatchLayouts[0].code_a_iwram | 1;
inline constexpr u32 kProducerOther = 0x030068A5;

// --- Scenes ----------------------------------------------------------------
// The battle's scene numbers: the game's menus and lists of a battle run in
// these.
inline constexpr std::array<u16, 5> kBattleScenes = {62, 63, 65, 66, 67};
// The two battle scenes whose lists the scene's own window frames; the
// second's list bar stands up to 8 columns further right.
inline constexpr u16 kFramedListScene = 66;
inline constexpr u16 kWideFramedListScene = 67;

constexpr bool battle_scene(u16 scene) {
    return std::find(kBattleScenes.begin(), kBattleScenes.end(), scene) != kBattleScenes.end();
}

}  // namespace zolvak::game
