#pragma once
// The game's own addresses, RAM words and scene numbers, each named once.
//
// Beside the patch layouts (game/qorv_identity.hpp), which hold what moves
// between the two releases, this table holds what the game's rules, the
// session's file screens and the headless commands read at a fixed place:
// the screen routine word and the screen routines it names, the work-RAM
// words and records the rules follow, the game instructions the PC hooks
// act at, the routine spans the mouse layer runs on the interpreter, the
// points the diagnostic log counts, and the battle's scene numbers. The
// words below are those of the second release, the one the mouse layer and
// the file screens serve (they check the release before they read); where
// a word is the same in both releases it says so, and where the releases
// differ and both are known the pair is named `...A`, `...B`.
#include <algorithm>
#include <array>

#include "common/types.hpp"
#include "core/guest_range.hpp"
#include "game/qorv_identity.hpp"

namespace zolvak::game {

// A span of game code, both ends inclusive: a routine, or the part of one,
// that a PC hook acts in.
struct RoutineSpan {
    u32 first;
    u32 last;

    constexpr bool contains(u32 pc) const { return pc >= first && pc <= last; }
};

// The code address of a Thumb entry word (bit 0 set, as the game stores it).
constexpr u32 code_of(u32 thumb_entry) {
    return thumb_entry & ~1u;
}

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
// The first word of a window object names the routine that runs it; the
// detectors tell the game's windows apart by it.
// Handler words of the game's scrolling lists, per release.
inline constexpr u32 kListHandlerA = 0x08017E81;
inline constexpr u32 kListHandlerB = 0x08018FC5;
// Handler words of the window-table menus, per release.
inline constexpr u32 kTableMenuHandlerA = 0x08038029;
inline constexpr u32 kTableMenuHandlerB = 0x080397ED;
// Handler word of the tabbed roster list (second release).
inline constexpr u32 kTabbedHandler = 0x08083961;
// Handler words of the shop's two lists, per release.
inline constexpr std::array<u32, 2> kShopHandlersA = {0x08069659, 0x0806B6D1};
inline constexpr std::array<u32, 2> kShopHandlersB = {0x0806BB0D, 0x0806DB7D};
// The word after the state word on the item list screen, per release; the
// first release's routine is also what tells the two layouts apart.
inline constexpr u32 kItemListHandlerA = 0x08136085;
inline constexpr u32 kItemListHandlerB = 0x08139D29;
// The compound list of the framed list scene: its handler word and the
// word its second part holds.
inline constexpr u32 kCompoundListHandler = 0x0805AEE5;
inline constexpr u32 kCompoundListSecond = 0x0805E7B5;
// The roster grid object's handler word (at object + 5188).
inline constexpr u32 kGridHandler = 0x0805086D;
// Words of the roster window table's root record that tell the roster
// screens apart: the ring screen's and the wide tab strip's at root + 8,
// the narrow tab strip's at root + 12.
inline constexpr u32 kRingMark = 0x08088329;
inline constexpr u32 kWideTabStripMark = 0x08090395;
inline constexpr u32 kTabStripMark = 0x0807D005;

// --- Work-RAM words --------------------------------------------------------
// The game's active window object is pointed at by this EWRAM word; the
// highest object it points at while the window code is the game's own.
inline constexpr u32 kActiveWindowPointer = 0x0200918C;
inline constexpr u32 kActiveWindowLimit = 0x0203FFBC;
// The window object of the two-choice prompt, as the active window pointer
// holds it while the prompt is up.
inline constexpr u32 kPromptWindow = 0x02017370;
// IWRAM words of the roster screens: the root of their window table and
// the pointer to the tabbed screen's object.
inline constexpr u32 kWindowTableRoot = 0x03002738;
inline constexpr u32 kTabbedObject = 0x03002818;
// Pointers to the roster screens' other objects: the party list's (EWRAM),
// the grid's (EWRAM) and the ring's table of 28-byte slot records (IWRAM).
inline constexpr u32 kPartyObjectWord = 0x02009188;
inline constexpr u32 kGridObjectWord = 0x0201F548;
inline constexpr u32 kRingSlotsWord = 0x03000E34;
// The battle's shop object is pointed at by this EWRAM word.
inline constexpr u32 kShopObjectWord = 0x0200F428;
// The BG window records in IWRAM.
inline constexpr u32 kBgWindowRecords = 0x030009E0;
// The highest EWRAM pointer a roster grid slot may hold.
inline constexpr u32 kGridPointerLimit = 0x0203FA98;
// The window table of the window-table menus: IWRAM word -> EWRAM record P,
// whose word at P + 4 points at a byte Q with (Q & 3) == 1 once the game
// accepts input. The highest record the word may point at.
inline constexpr u32 kWindowTableWord = 0x03002810;
inline constexpr u32 kWindowTableLimit = 0x0203F568;
// The roster list's state pointer: while it names an IWRAM byte holding
// `kRosterScrollbarShown`, the roster's scrollbar shows.
inline constexpr u32 kRosterStateWord = 0x0300273C;
inline constexpr u8 kRosterScrollbarShown = 3;
// Non-zero while the world map is busy with something else than free
// roaming.
inline constexpr u32 kMapBusyByte = 0x0201C3C4;
// The five-row menu's object pointer; the selection is its byte at + 2.
inline constexpr u32 kFiveRowObjectWord = 0x0201C3D4;
// The name entry: whether it is shown (3), its page, and the cursor's
// column and row.
inline constexpr u32 kNameEntryPage = 0x020166DA;
inline constexpr u32 kNameEntryShown = 0x020166DB;
inline constexpr u32 kNameEntryColumn = 0x020166F4;
inline constexpr u32 kNameEntryRow = 0x020166F5;
// The cartridge addresses of the name entry's tables of row lengths, as
// the image's code words hold them: the three-page layout's and the
// two-page layout's.
inline constexpr u32 kNameEntryRowsThreePages = 0x083AD2FE;
inline constexpr u32 kNameEntryRowsTwoPages = 0x083A8320;

// --- The battle map --------------------------------------------------------
// The record of the selected unit: its first word points at the unit,
// then its mode byte (1 or 2 while a unit acts; the item list screen keeps
// its object pointer in the same word) and the battle cursor's column and
// row (halfwords).
inline constexpr u32 kUnitRecord = 0x0200F3AC;
inline constexpr u32 kUnitMode = 0x0200F3B0;
inline constexpr u32 kMapCursorColumn = 0x0200F3B8;
inline constexpr u32 kMapCursorRow = 0x0200F3BC;
// The battle map's size in cells (bytes): its width, the columns, and its
// height, the rows. A cell's height entry is at row * width + column of
// the height map the word points at.
inline constexpr u32 kMapHeightsWord = 0x02007F14;
inline constexpr u32 kMapWidth = 0x02007F18;
inline constexpr u32 kMapHeight = 0x02007F19;
// The part of the map on screen: first column, first row, and how many of
// each (bytes).
inline constexpr u32 kMapFirstColumn = 0x02007F1A;
inline constexpr u32 kMapFirstRow = 0x02007F1C;
inline constexpr u32 kMapShownColumns = 0x02007F1D;
inline constexpr u32 kMapShownRows = 0x02007F1F;
// The map's placement on screen (signed halfwords): two offsets and two
// scroll values.
inline constexpr u32 kMapOffsetA = 0x02007F60;
inline constexpr u32 kMapOffsetB = 0x02007F62;
inline constexpr u32 kMapScrollC = 0x02007F64;
inline constexpr u32 kMapScrollD = 0x02007F66;
// The range markers: two switch bytes (non-zero, then 3) and two 16 x 16
// marker grids.
inline constexpr u32 kMapMarkerSwitch = 0x02008168;
inline constexpr u32 kMapMarkerGrids = 0x02008190;
// The game's nine unit slots.
inline constexpr u32 kUnitSlots = 0x020223A4;
// The two full stage maps (64 x 64 entries each) the game copies its
// screen blocks from.
inline constexpr u32 kStageMapFirst = 0x02003CB0;
inline constexpr u32 kStageMapSecond = 0x02005CB0;
inline constexpr u32 kStageMapBytes = 0x2000;

// --- Video memory ----------------------------------------------------------
// The screen block at this VRAM offset holds most of the game's maps: the
// battle map's first block (fed from the second stage map, the next block
// 0x800 on from the first), BG3 of the battle windows and of the full-screen
// effects, BG0 of the notice window, the full-screen pictures and the
// curved panel, and the world picture.
inline constexpr u32 kMapBlock = 0x5000;

// --- The battle's result ---------------------------------------------------
// Battle state flags (bit 2 a battle runs, bit 3 a result is pending), the
// pending result's code, the byte that ends the battle, the word pointing
// at the battle controller, and a halfword that, while 0, makes the game's
// own battle end raise bit 4.
inline constexpr u32 kBattleFlags = 0x0200F424;
inline constexpr u32 kBattleResultCode = 0x0200F426;
inline constexpr u32 kBattleExitByte = 0x0200F390;
inline constexpr u32 kBattleControllerWord = 0x0200F4A8;
inline constexpr u32 kBattleEndVariant = 0x02003C28;
// The cartridge address of the game's table of battle results, as the
// battle-end code holds it.
inline constexpr u32 kBattleResultTable = 0x080987F6;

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
// What a slot's card shows of the running game, in EWRAM: the player's two
// names (20 bytes each, in the game's text), the play time's hours
// (halfword, bits 0-9) and minutes (byte), and the level (byte).
inline constexpr u32 kPlayerName = 0x02001F1C;
inline constexpr u32 kPlayerName2 = 0x020021A0;
inline constexpr u32 kPlayHours = 0x02002FBC;
inline constexpr u32 kPlayMinutes = 0x02002FBE;
inline constexpr u32 kPlayerLevel = 0x02000089;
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
// The roster's calls of the game's routines run on the same unused IWRAM,
// from its base up to these stack tops: a slot routine's 512 bytes, a list
// routine's 2 KiB.
inline constexpr u32 kSlotCallStackTop = 0x03007200;
inline constexpr u32 kListCallStackTop = 0x03007800;

// --- The battle PC hook ----------------------------------------------------
// Game instructions at which the battle hook carries out a pending mouse
// action, before the interpreter executes them.
// The dialogue routine, and in it: the steps that read the keys of kind-6
// windows (window in r3, keys in r0) and kind-7 windows (window in r2, keys
// in r1), and the confirm box's step.
inline constexpr RoutineSpan kDialogueRoutine{0x0801194C, 0x08011BFB};
inline constexpr u32 kDialogueKind6Step = 0x08011AAC;
inline constexpr u32 kDialogueKind7Step = 0x08011B30;
inline constexpr u32 kConfirmBoxStep = 0x08011B6C;
// The long list routine: its cursor step, its wait (the call, the call's
// second halfword, where the hook acts, and where the skip lands), and its
// call of the list scroll routine with that call's return.
inline constexpr RoutineSpan kLongListRoutine{0x0806196C, 0x080619D5};
inline constexpr u32 kLongListCursor = kLongListRoutine.first;
inline constexpr u32 kLongListWaitCall = 0x08061A6C;
inline constexpr u32 kLongListWaitSkip = 0x08061A6E;
inline constexpr u32 kLongListWaitDone = 0x08061A72;
inline constexpr RoutineSpan kLongListWaitRoutine{0x080619D8, 0x08061A87};
inline constexpr u32 kLongListScrollCall = 0x080619CA;
inline constexpr u32 kLongListScrollReturn = 0x080619A9;
inline constexpr u32 kListScrollRoutine = 0x08018C38;
// The wide framed list scene's list routine and its steps: the wait call
// and where its skip lands, the scroll store and where it jumps back to,
// the row pick, and the two steps that open and close the scroll.
inline constexpr RoutineSpan kWideListRoutine{0x080540A8, 0x080547DF};
inline constexpr u32 kWideListWaitCall = 0x08054276;
inline constexpr u32 kWideListWaitDone = 0x0805427C;
inline constexpr u32 kWideListScrollStore = 0x08054320;
inline constexpr u32 kWideListScrollDone = 0x08054262;
inline constexpr u32 kWideListRowPick = 0x08054380;
inline constexpr u32 kWideListScrollOpen = 0x08054694;
inline constexpr u32 kWideListScrollClose = 0x080547DE;
inline constexpr std::array<u32, 5> kWideListSteps = {kWideListWaitCall, kWideListScrollStore,
                                                      kWideListRowPick, kWideListScrollOpen,
                                                      kWideListScrollClose};
// The framed list scene's list routine and its steps: the wait call and
// where its skip lands, and the scroll store and where it jumps back to.
inline constexpr RoutineSpan kFramedListRoutine{0x0805B624, 0x0805C2B7};
inline constexpr u32 kFramedListWaitCall = 0x0805C1DE;
inline constexpr u32 kFramedListWaitDone = 0x0805C1E4;
inline constexpr u32 kFramedListScrollStore = 0x0805C1EC;
inline constexpr u32 kFramedListScrollDone = 0x0805C0BC;
// The step that moves a menu's cursor by a row delta, per release, and
// the spans of its routine.
inline constexpr u32 kMenuDeltaA = 0x08017B68;
inline constexpr u32 kMenuDeltaB = 0x08018CAC;
inline constexpr RoutineSpan kMenuDeltaRoutineA{kMenuDeltaA, 0x08017B9B};
inline constexpr RoutineSpan kMenuDeltaRoutineB{kMenuDeltaB, 0x08018CDF};
// The scrolling lists' handler routine of the second release, past its
// entry.
inline constexpr RoutineSpan kListHandlerTailB{0x080190F4, 0x080190FF};
// The routine the shop hook calls (Thumb entry), per release; and in the
// second release, the shop's list step the hook sends it to, the call the
// hook skips and where the skip lands.
inline constexpr u32 kShopRoutineA = 0x0806EB49;
inline constexpr u32 kShopRoutineB = 0x08071031;
inline constexpr u32 kShopListStep = 0x08070624;
inline constexpr RoutineSpan kShopListRoutine{kShopListStep, 0x080710DF};
inline constexpr u32 kShopListCall = 0x08070676;
inline constexpr u32 kShopListSkip = 0x080706DC;

// --- The roster PC hook ----------------------------------------------------
// Instructions of the roster screens of the second release at which the
// roster hook applies a pending scroll or slot.
// The party list's key step and its row and apply routines.
inline constexpr u32 kPartyListStep = 0x080091B4;
inline constexpr RoutineSpan kPartyListKeys{kPartyListStep, 0x080091BB};
inline constexpr u32 kPartyRowRoutine = 0x08008FF8;
inline constexpr u32 kPartyApplyRoutine = 0x08009408;
// A game call the hook skips while it holds a saved context (argument 109).
inline constexpr u32 kRosterSkipCall = 0x08144F04;
// The world map list's scroll routine.
inline constexpr u32 kWorldListScroll = 0x08042478;
// The grid's list step (its own return address, Thumb) and the scroll
// routine it is sent to; the grid's slot step, the end of its scroll, and
// where its slot step ends.
inline constexpr u32 kGridListStep = 0x08051160;
inline constexpr u32 kGridScrollRoutine = 0x08052AC4;
inline constexpr u32 kGridSlotStep = 0x08051782;
inline constexpr u32 kGridScrollDone = 0x08051844;
inline constexpr u32 kGridSlotDone = 0x080518A4;
// The picked list's entry and its slot step.
inline constexpr u32 kPickedList = 0x0808BDEC;
inline constexpr u32 kPickedSlot = 0x0808BE4E;
// The tabbed screen: its tab step, its list step, the slot steps of its
// windows, and its scroll routines with and without the tab strip.
inline constexpr u32 kTabStep = 0x080853F8;
inline constexpr u32 kTabbedListStep = 0x08086FD8;
inline constexpr std::array<u32, 4> kTabbedSlotSteps = {0x0807D6A0, 0x080873B2, 0x080905C4,
                                                        0x0809070C};
inline constexpr u32 kTabbedScrollWithTabs = 0x08084B50;
inline constexpr u32 kTabbedScroll = 0x08086ED8;
// The ring's slot step and where it ends.
inline constexpr u32 kRingSlotStep = 0x08088AB8;
inline constexpr u32 kRingSlotDone = 0x08088F1C;
// The icon list's slot step and the slot routine of the icon screen.
inline constexpr u32 kIconSlotStep = 0x08075466;
inline constexpr u32 kIconSlotRoutine = 0x08075194;
// The instructions the roster hook watches for a saved context or a
// pending scroll.
inline constexpr std::array<u32, 10> kRosterWatched = {code_of(kWorldMapScreen),
                                                       kGridListStep,
                                                       kGridSlotStep,
                                                       kTabbedSlotSteps[0],
                                                       kTabStep,
                                                       kTabbedListStep,
                                                       kTabbedSlotSteps[1],
                                                       kTabbedSlotSteps[2],
                                                       kTabbedSlotSteps[3],
                                                       kRosterSkipCall};

// --- Routine spans the mouse layer runs on the interpreter ----------------
// While a mouse action is pending, translated code that starts in these
// spans runs on the interpreter instead, so that the PC hooks see every
// instruction they act at.
// The long list's scroll: the framed and wide lists' routines, the long
// list routine and its wait.
inline constexpr std::array<RoutineSpan, 4> kListScrollRoutines{{
    kFramedListRoutine,
    kWideListRoutine,
    kLongListRoutine,
    kLongListWaitRoutine,
}};
// A menu row pick through the second release's list handler.
inline constexpr std::array<RoutineSpan, 5> kReleaseBHandlerRoutines{{
    kMenuDeltaRoutineB,
    kListHandlerTailB,
    {kLongListCursor, 0x08061977},
    kWideListRoutine,
    kFramedListRoutine,
}};
// The roster screens: the picked list's opening, the party list's keys,
// and the routines a saved context or a scroll passes (the first set) and
// those a slot application passes (the second).
inline constexpr RoutineSpan kPickedListOpen{kPickedList, 0x0808BDF3};
inline constexpr std::array<RoutineSpan, 12> kRosterContextRoutines{{
    {kWorldListScroll, 0x08042547},
    {kGridListStep, 0x08052C7F},
    {kTabbedListStep, 0x08086FE7},
    {kTabStep, 0x08085407},
    {kTabbedScrollWithTabs, 0x08084CB3},
    {kTabbedScroll, 0x08086FCB},
    {code_of(kWorldMapScreen), 0x0803160F},
    {kTabbedSlotSteps[2], kTabbedSlotSteps[2]},
    {kTabbedSlotSteps[3], kTabbedSlotSteps[3]},
    {kRosterSkipCall, kRosterSkipCall},
    {kTabbedSlotSteps[0], kTabbedSlotSteps[0]},
    {kTabbedSlotSteps[1], kTabbedSlotSteps[1]},
}};
inline constexpr std::array<RoutineSpan, 14> kRosterApplyRoutines{{
    {kTabStep, 0x080853FF},
    {kIconSlotRoutine, 0x0807577F},
    {kTabbedSlotSteps[0], kTabbedSlotSteps[0]},
    {kTabbedSlotSteps[2], kTabbedSlotSteps[2]},
    {kTabbedSlotSteps[3], kTabbedSlotSteps[3]},
    {kTabbedListStep, 0x080873C7},
    {0x080876D0, 0x08087C8F},
    {kTabbedScrollWithTabs, 0x08084CB3},
    {kTabbedScroll, 0x08086FCB},
    {code_of(kRingMark), 0x08089307},
    {0x0805176C, 0x080518C3},
    kMenuDeltaRoutineB,
    {0x080395B4, 0x080396B7},
    {kPickedList, 0x0808BFBB},
}};

// --- The sprite producers --------------------------------------------------
// Thumb entry points of the game's sprite producers in the first release:
// the two list routines the sprite patch hooks, the battle routine it
// copies to IWRAM and the other IWRAM routine.
inline constexpr u32 kProducerFirst = kPatchLayouts[0].routine_a | 1;
inline constexpr u32 kProducerSecond = kPatchLayouts[0].routine_b | 1;
inline constexpr u32 kProducerBattle = kPatchLayouts[0].code_a_iwram | 1;
inline constexpr u32 kProducerOther = 0x030068A5;
// The third sprite routine the OAM log traces at its entry (Thumb).
inline constexpr u32 kProducerThird = 0x080012BD;
// The end of the cartridge's sprite-list routines in the first release,
// past the second hooked one.
inline constexpr u32 kSpriteRoutinesEnd = 0x080018BA;
// The object size table: the first release's cartridge copy, read by its
// list routines, and the IWRAM copy of the 48-byte block, which serves
// everything else.
inline constexpr u32 kSizeTableRomA = 0x08149510;
inline constexpr u32 kSizeTableIwram = 0x03006D28;
// The IWRAM routine's state: which of its two OAM buffers is current, the
// first free slot of each, and the buffers themselves (1 KiB apart).
inline constexpr u32 kSpriteBufferIndex = 0x03000028;
inline constexpr u32 kSpriteFirstSlots = 0x03000020;
inline constexpr u32 kSpriteBuffers = 0x03000030;
inline constexpr u32 kSpriteBufferStride = 0x400;

// --- Diagnostic points -----------------------------------------------------
// The instructions of the first release's two sprite-list routines at which
// the OAM log counts what the routine does with each sprite, and the end of
// each routine.
struct SpriteCountPoints {
    u32 entry;        // a call: the sprites received
    u32 limit;        // the limit seen
    u32 examined;     // one sprite examined
    u32 x_evaluated;  // its x tested for a negative value
    u32 x_negative;   // rejected: x < 0
    u32 x_right;      // rejected: x > 239
    u32 y_evaluated;  // its y tested for a negative value
    u32 y_negative;   // rejected: y < 0
    u32 y_bottom;     // rejected: y > 159
    u32 emitted;      // one sprite written
    u32 full;         // the limit tested after a sprite
    u32 end;
};
inline constexpr std::array<SpriteCountPoints, 2> kSpriteCountPoints{{
    {kPatchLayouts[0].routine_a, 0x080014E8, 0x08001518, 0x0800158E, 0x0800159C, 0x080015AA,
     0x080015F2, 0x080015FE, 0x0800160C, 0x0800169A, 0x080016A4, 0x080016C8},
    {kPatchLayouts[0].routine_b, 0x08001720, 0x08001722, 0x0800176A, 0x08001778, 0x08001788,
     0x080017B2, 0x080017C2, 0x080017D2, 0x08001856, 0x08001870, 0x08001882},
}};
// The movement dump's two watched instructions: the BG writer, with its
// descriptor in r0, and a range cell.
inline constexpr u32 kBgWriterPoint = 0x0801AF14;
inline constexpr u32 kRangeCellPoint = 0x0801D146;
// Work RAM whose writes the log traces: the battle's state words, and the
// IWRAM the sprite routines keep OAM shadows in (the two buffers, and the
// other shadow area).
inline constexpr core::GuestRange kTracedBattleWords{0x0200F3DE, 0x0200FBDE};
inline constexpr std::array<core::GuestRange, 2> kOamShadows{{
    {kSpriteBuffers, kSpriteBuffers + 2 * kSpriteBufferStride},
    {0x03002C58, 0x03003270},
}};
// The IWRAM routine whose instructions the OAM log prints around the
// frames it culls sprites in.
inline constexpr core::GuestRange kCullRoutine{0x03005370, 0x030057A8};

// --- Scenes ----------------------------------------------------------------
// The battle map's scene word (EWRAM halfword), which the battle surface
// reports.
inline constexpr u32 kSceneWord = 0x02007F10;
// The battle's scene numbers, each named by what the rules find in it.
// A long list in the battle panel, without a box of its own.
inline constexpr u16 kPanelListScene = 62;
// A command menu at the corner (8, 92) as a list of the scrolling lists.
inline constexpr u16 kCornerMenuScene = 63;
// The battle map's own windows (not one of the battle's menu scenes).
inline constexpr u16 kMapWindowScene = 64;
// The command menu at (8, 92) in the scene's one full-width box.
inline constexpr u16 kCommandScene = 65;
// The two battle scenes whose lists the scene's own window frames; the
// second's list bar stands up to 8 columns further right.
inline constexpr u16 kFramedListScene = 66;
inline constexpr u16 kWideFramedListScene = 67;
// The highest scene word the battle surface accepts.
inline constexpr u16 kMaxBattleScene = 161;

// The battle's scenes: the game's menus and lists of a battle run in these.
inline constexpr std::array<u16, 5> kBattleScenes = {
    kPanelListScene, kCornerMenuScene, kCommandScene, kFramedListScene, kWideFramedListScene};
// The scenes whose long list the mouse scrolls.
inline constexpr std::array<u16, 3> kLongListScenes = {kPanelListScene, kFramedListScene,
                                                       kWideFramedListScene};
// The scenes whose list stands without a box, the panel bounding it.
inline constexpr std::array<u16, 2> kBoxlessScenes = {kPanelListScene, kFramedListScene};
// The scenes whose command menu at the corner is a scrolling list.
inline constexpr std::array<u16, 3> kCornerListScenes = {kCornerMenuScene, kCommandScene,
                                                         kWideFramedListScene};
// The scenes whose lists the scene's own window frames.
inline constexpr std::array<u16, 2> kFramedListScenes = {kFramedListScene, kWideFramedListScene};

template <std::size_t N>
constexpr bool scene_in(u16 scene, const std::array<u16, N>& scenes) {
    return std::find(scenes.begin(), scenes.end(), scene) != scenes.end();
}

constexpr bool battle_scene(u16 scene) {
    return scene_in(scene, kBattleScenes);
}

}  // namespace zolvak::game
