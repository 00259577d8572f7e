// The sprite patch on synthetic machines of both supported releases: the
// identity gate, the producers' host sprites from the game's frame data and
// arguments, the hooks as the interpreter and translated code reach them,
// publication when the game's OAM buffer is copied by DMA, and the
// visibility routine's widened answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "game/qorv_sprites.hpp"
#include "game/qorv_state.hpp"
#include "ppu/render.hpp"
#include "scoped_trace.hpp"
#include "sprite_fixture.hpp"

namespace zolvak::game::testing {
namespace {

namespace spr = qorv_sprites;
using core::ImageRelease;
using core::Machine;
using spr::Production;

// The stack pointer handed to the routines. Arguments past r0-r3 are written as words from here,
// so for routine A kSp + 12 is the buffer, kSp + 16 the entry limit and kSp + 20 the first slot.
constexpr u32 kSp = 0x03007E00;
constexpr u32 kFrame = 0x02010000;
constexpr u32 kBuffer = 0x02020000;
constexpr u32 kOwnerObject = 0x02001000;
// The stack's owner word points 30 bytes into the owner object. The producer takes 30 off to reach
// kOwnerObject, and a pointer of 29 is refused.
constexpr u32 kOwnerPointer = kOwnerObject + 30;
// Flip flags in r3 for the list routines.
constexpr u32 kFlipH = 1u << 28;
constexpr u32 kFlipV = 1u << 29;

const SyntheticRelease& release_a() {
    return SyntheticRelease::get(ImageRelease::A);
}

ppu::HostSprite host(s32 x, s32 y, u16 a0, u16 a1, u16 a2, u64 slot, bool replaces) {
    ppu::HostSprite s;
    s.x = x;
    s.y = y;
    s.attrs = {a0, a1, a2};
    s.slot = slot;
    s.replaces = replaces;
    return s;
}

// The producers take all sixteen registers as the CPU holds them at the hooked instruction.
std::array<u32, 16> registers(const Machine& m) {
    std::array<u32, 16> r{};
    std::copy_n(m.cpu.regs, 16, r.begin());
    return r;
}

// An immediate 32-bit DMA 3 transfer of `words` words.
void dma_copy(core::Bus& bus, u32 src, u32 dst, u32 words) {
    bus.write32(0x040000D4, src);
    bus.write32(0x040000D8, dst);
    // 0x8400 in the control half is enable plus 32-bit units with immediate timing. Writing it
    // runs the transfer, and with it any publication, before this call returns.
    bus.write32(0x040000DC, words | (0x8400u << 16));
}

// What the game's routine writes into its OAM buffer: the parts it does not cull.
void write_buffer(core::Bus& bus, u32 buffer, const std::vector<ppu::HostSprite>& sprites) {
    for (const ppu::HostSprite& s : sprites) {
        // Culled parts (replaces false) never reach the game's buffer. Each written entry covers
        // the first three halfwords of its 8-byte OAM slot.
        if (!s.replaces) continue;
        const u32 at = buffer + static_cast<u32>(s.slot) * 8;
        for (u32 i = 0; i < 3; ++i) poke16(bus, at + 2 * i, s.attrs[i]);
    }
}

// ---- Identity gate ------------------------------------------------------------

struct GateCase {
    const char* name;
    std::optional<ImageRelease> release;  // none: an unsupported image
    bool spr;                             // the switches of the two parts
    bool vis;
    bool spr_on;
    bool vis_on;
};

TEST(SpritePatchGate, LayoutAndSwitches) {
    const GateCase cases[] = {
        {"unsupported image", std::nullopt, true, true, false, false},
        {"first release", ImageRelease::A, true, true, true, true},
        {"second release", ImageRelease::B, true, true, true, true},
        {"sprite part off", ImageRelease::A, false, true, false, true},
        {"visibility part off", ImageRelease::A, true, false, true, false},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        game::GameSwitches switches;
        switches.patch_spr = c.spr;
        switches.patch_vis = c.vis;
        SpritePatch patch;
        if (c.release) {
            const SyntheticRelease& r = SyntheticRelease::get(*c.release);
            patch = SpritePatch::create(r.image(), r.table(), switches);
            ASSERT_TRUE(patch.layout.has_value());
            EXPECT_EQ(*patch.layout, r.layout());
        } else {
            // The shipped table does not know the synthetic bytes, so the image counts as
            // unsupported.
            patch = SpritePatch::create(SyntheticRelease::get(ImageRelease::A).image(),
                                        core::shipped_identity_table(), switches);
            EXPECT_FALSE(patch.layout.has_value());
        }
        // Recognition alone sets layout_found. Each part is on only when the image is recognised
        // and that part's switch is set, as the cases show.
        EXPECT_EQ(patch.layout_found, c.release.has_value());
        EXPECT_EQ(patch.spr_on, c.spr_on);
        EXPECT_EQ(patch.vis_on, c.vis_on);
    }
}

TEST(SpritePatchGate, UnsupportedImageLeavesTheHooksInert) {
    auto m = Machine::create({});
    m->bus.set_margins({100, 0});
    // The machine is made directly rather than through SyntheticRelease::machine, so no identity
    // check built a patch for these matching bytes.
    m->bus.rom = release_a().image();  // the bytes alone do not pass the gate
    write_frame(m->bus, kFrame, {{0, 0, 0, 0, 0}});
    write_words(m->bus, kSp, {0, 0, 0, kBuffer, 128, 0});
    enter_thumb(*m, release_a().layout().routine_a, {kFrame, 10, 10, 0}, kSp);
    // Neither the native guard nor the translated-code guard claims the routine, and stepping it
    // records no entry or production.
    EXPECT_FALSE(spr::native_guard(*m, m->cpu.regs[15]));
    EXPECT_EQ(core::rt_guard(m.get(), m->cpu.regs[15], 0, core::kTagGameGuard), 0u);
    m->step();
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.entries, 0u);
    EXPECT_TRUE(game::qorv_state(m->bus).sprite_patch.producer_cache.empty());
}

// ---- Guest access -----------------------------------------------------------------

TEST(SpritePatchGuest, ReadsOnlyWholeRangesOfRamAndCartridge) {
    // A slice is readable only when it lies wholly inside EWRAM (0x02000000-0x0203FFFF), IWRAM (to
    // 0x03007FFF) or the loaded cartridge image. I/O, OAM, addresses past the image's end and a
    // span one byte longer than EWRAM are all refused.
    auto m = release_a().machine();
    const u32 image_end = kCartBase + static_cast<u32>(release_a().image().size());
    struct Case {
        u32 address;
        u64 length;
        bool readable;
    } cases[] = {
        {0x0203FFFC, 4, true},  {0x0203FFFD, 4, false},   {0x02040000, 1, false},
        {0x03007FFF, 1, true},  {0x03008000, 1, false},   {0x04000000, 1, false},
        {0x07000000, 1, false}, {image_end - 4, 4, true}, {image_end - 3, 4, false},
        {0x09000000, 1, false}, {0x0A000000, 1, false},   {0x02000000, 0x40001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(spr::guest_slice(m->bus, c.address, c.length).has_value(), c.readable);
    }
    // guest_word reads back the little-endian word poke32 wrote.
    poke32(m->bus, 0x02000010, 0x11223344);
    EXPECT_EQ(spr::guest_word(m->bus, 0x02000010), 0x11223344u);
}

// ---- The list routines --------------------------------------------------------------

struct ListCase {
    const char* name;
    bool second_routine;     // the routine at routine A's end
    std::array<u32, 4> r;    // r0-r3
    std::vector<u32> stack;  // words from SP
    std::vector<FramePart> parts;
    std::optional<u16> count;  // replaces the part count
    std::optional<std::vector<ppu::HostSprite>> expected;
};

std::vector<ListCase> list_cases() {
    // An 8x8 part at the base with tile 0, used where only the arguments are being tested.
    const FramePart small{0, 0, 0, 0, 0};
    // First case: base (100, 50), tile base 0x100, priority 1 and palette 2 from the stack. Part 0
    // gives attr2 0x2510 = tile 0x110, priority 0x400, palette 0x2000. Part 1 lands at x 250, past
    // 240, so it is culled, marked not replacing and leaves slot 6 free. Part 2 at (80, 40) takes
    // slot 6. Its own palette 3 adds to 2 to make 5, giving 0x5514. The limit case yields slots
    // 0-2 and then a fourth that does not replace.
    return {
        {"a culled part keeps its slot for the next part",
         false,
         {kFrame, 100, 50, 0},
         {0x100, 1, 2, kBuffer, 10, 5},
         {{0, 0, 0, 1, 0x0010}, {150, 0, 0, 1, 0x0012}, {-20, -10, 1, 0, 0x3014}},
         std::nullopt,
         std::vector<ppu::HostSprite>{host(100, 50, 0x0032, 0x4064, 0x2510, 5, true),
                                      host(250, 50, 0x0032, 0x40FA, 0x2512, 6, false),
                                      host(80, 40, 0x4028, 0x0050, 0x5514, 6, true)}},
        {"the entry limit stops the fourth part",
         false,
         {kFrame, 0, 0, 0},
         {0, 0, 0, kBuffer, 3, 0},
         {{0, 0, 0, 0, 0}, {16, 0, 0, 0, 0}, {32, 0, 0, 0, 0}, {48, 0, 0, 0, 0}},
         std::nullopt,
         std::vector<ppu::HostSprite>{host(0, 0, 0, 0, 0, 0, true), host(16, 0, 0, 16, 0, 1, true),
                                      host(32, 0, 0, 32, 0, 2, true),
                                      host(48, 0, 0, 48, 0, 3, false)}},
        {"flag bits flip the whole sprite and reach the attributes",
         false,
         {kFrame, 100, 60, kFlipH | kFlipV | 0x0400},
         {0, 0, 0, kBuffer, 128, 0},
         {{10, 5, 0, 1, 0, 0, 0x10}},
         std::nullopt,
         std::vector<ppu::HostSprite>{host(74, 39, 0x0427, 0x604A, 0x0000, 0, true)}},
        {"a part above the screen is culled",
         false,
         {kFrame, 20, static_cast<u32>(-20), 0},
         {0, 0, 0, kBuffer, 128, 0},
         {{0, 0, 0, 1, 0}},
         std::nullopt,
         std::vector<ppu::HostSprite>{host(20, -20, 0x00EC, 0x4014, 0, 0, false)}},
        {"second routine: tile base in r3, bases on the stack",
         true,
         {kFrame, 10, 20, 0x40},
         {2, 1, kBuffer, 128, 0},
         {{0, 0, 0, 0, 0x0001}},
         std::nullopt,
         std::vector<ppu::HostSprite>{host(10, 20, 0x0014, 0x000A, 0x1841, 0, true)}},
        {"second routine: an end-of-list count yields an empty list",
         true,
         {kFrame, 10, 20, 0},
         {0, 0, kBuffer, 128, 0},
         {small},
         u16{0x8001},
         std::vector<ppu::HostSprite>{}},
        {"buffer outside EWRAM",
         false,
         {kFrame, 0, 0, 0},
         {0, 0, 0, 0x03000030, 128, 0},
         {small},
         std::nullopt,
         std::nullopt},
        {"unaligned buffer",
         false,
         {kFrame, 0, 0, 0},
         {0, 0, 0, kBuffer + 2, 128, 0},
         {small},
         std::nullopt,
         std::nullopt},
        {"limit past OAM",
         false,
         {kFrame, 0, 0, 0},
         {0, 0, 0, kBuffer, 129, 0},
         {small},
         std::nullopt,
         std::nullopt},
        {"first slot past OAM",
         false,
         {kFrame, 0, 0, 0},
         {0, 0, 0, kBuffer, 128, 129},
         {small},
         std::nullopt,
         std::nullopt},
        {"frame data in palette RAM",
         false,
         {0x05000000, 0, 0, 0},
         {0, 0, 0, kBuffer, 128, 0},
         {small},
         std::nullopt,
         std::nullopt},
    };
}

TEST(SpritePatchProducer, ListRoutines) {
    for (const ListCase& c : list_cases()) {
        SCOPED_TRACE(c.name);
        // The flip case mirrors the 16x16 part about the base: x = 100 - 10 - 16 = 74 and y = 60 -
        // 5 - 16 = 39. The vertical flip sets attr1 bit 13, and the horizontal flip clears the
        // part's own bit 12. r3's 0x0400 reaches attr0 as the semi-transparent mode.
        auto m = release_a().machine();
        // The first release's list routines read the cartridge's size table;
        // an empty IWRAM copy shows when the wrong one is used.
        for (u32 i = 0; i < 48; ++i) poke8(m->bus, kSizeTableIwram + i, 0);
        write_frame(m->bus, kFrame, c.parts, c.count);
        write_words(m->bus, kSp, c.stack);
        const game::PatchLayout& l = release_a().layout();
        // The second routine takes its tile base in r3 and reads priority, palette, buffer, limit
        // and first slot from the stack. So 0x40 + 1 and priority 2 and palette 1 give attr2
        // 0x1841.
        enter_thumb(*m, c.second_routine ? l.routine_a_end : l.routine_a, c.r, kSp);
        const auto got = spr::produce_list(m->bus, registers(*m));
        // Every argument the cases break (a buffer outside EWRAM or not word-aligned, a limit or
        // first slot above 128, frame data outside readable memory) makes production fail as a
        // whole.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->buffer, kBuffer);
        EXPECT_EQ(got->sprites, *c.expected);
    }
}

struct StatsCase {
    ImageRelease release;
    bool stats_switch;
    bool at_mark;
    u8 background;
    u8 padding;
};

// The first release marks a background, the second also marks inner padding, and neither switch
// off nor frame data away from rom_mark gets any marks.
TEST(SpritePatchProducer, StatsPanelPieces) {
    const StatsCase cases[] = {
        {ImageRelease::A, true, true, 1, 0},
        {ImageRelease::B, true, true, 1, 1},
        {ImageRelease::B, false, true, 0, 0},
        {ImageRelease::B, true, false, 0, 0},
    };
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.release) * 10 + c.at_mark);
        game::GameSwitches switches;
        switches.patch_stats = c.stats_switch;
        const SyntheticRelease& r = SyntheticRelease::get(c.release);
        auto m = r.machine(switches);
        // rom_mark is a cartridge address. poke8 writes such addresses into the ROM copy directly.
        const u32 frame = c.at_mark ? r.layout().rom_mark : kFrame;
        // Four semi-transparent parts of palette 11 with the panel's tiles.
        std::vector<FramePart> parts;
        // The tiles carry palette 11 (0xB000), and attr0_bits 0x04 lands in attr0 bit 10, the
        // semi-transparent mode the loop checks.
        for (u16 tile : {0xB1F0, 0xB1F8, 0xB200, 0xB208})
            parts.push_back(FramePart{static_cast<s32>(parts.size()) * 8, 0, 0, 0, tile, 0x04});
        write_frame(m->bus, frame, parts);
        write_words(m->bus, kSp, {0, 0, 0, kBuffer, 128, 0});
        enter_thumb(*m, r.layout().routine_a, {frame, 100, 100, 0}, kSp);
        const auto got = spr::produce_list(m->bus, registers(*m));
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->sprites.size(), 4u);
        for (const ppu::HostSprite& s : got->sprites) {
            EXPECT_EQ(s.attrs[0] & 0x0C00, 0x0400);
            EXPECT_EQ(s.stats_background, c.background);
            EXPECT_EQ(s.stats_inner_padding, c.padding);
            // Only the last piece is drawn stretched to the screen's edge.
            const bool last = (s.attrs[2] & 0x3FF) == 0x208;
            EXPECT_EQ(s.stats_stretched, c.background != 0 && last ? 1 : 0);
        }
    }
}

// ---- The IWRAM routine ---------------------------------------------------------------

struct IwramCase {
    const char* name;
    u8 buffer_index;
    u32 first_slot;
    std::vector<u32>
        stack;  // mosaic, 256 colours, flip h, flip v, tile base, owner, palette, budget
    u32 r3;
    std::vector<u8> priorities;
    std::vector<FramePart> parts;
    std::array<s32, 2> base;
    std::optional<Production> expected;
};

ppu::HostSprite owned(ppu::HostSprite s) {
    s.owner = kOwnerObject;
    return s;
}

std::vector<IwramCase> iwram_cases() {
    // Only the owner pointer is set, so that flags, bases and budget are all zero.
    const std::vector<u32> plain{0, 0, 0, 0, 0, kOwnerPointer, 0, 0};
    // First case: buffer 1 lies at 0x03000430, 0x400 above buffer 0. Slots start at 4. The tile
    // base 0x20 turns tile 5 into 0x25. The owner's bytes {1, 2, 3} give each part's priority in
    // attr2 bits 10-11, with palette 3 in 12-15. Mosaic sets attr0 bit 12. A budget of 2 leaves
    // the third part in slot 6 not replacing. Flip case: the 16x8 part mirrors to x = 50 - 4 - 16
    // = 30 and y = 60 - 2 - 8 = 50.
    return {
        {"second buffer, budget and per-part priorities",
         1,
         4,
         {1, 0, 0x100, 0, 0x20, kOwnerPointer, 3, 2},
         1,
         {1, 2, 3},
         {{0, 0, 0, 0, 0x0005, 0x0D}, {8, 0, 0, 0, 0x0006}, {16, 0, 0, 0, 0x0007}},
         {100, 50},
         Production{0x03000430,
                    {owned(host(100, 50, 0x1532, 0x0064, 0x3425, 4, true)),
                     owned(host(108, 50, 0x1432, 0x006C, 0x3826, 5, true)),
                     owned(host(116, 50, 0x1432, 0x0074, 0x3C27, 6, false))}}},
        {"flips move the part and toggle its own flip bits",
         0,
         0,
         {0, 1, 0x01, 0x03, 0, kOwnerPointer, 0, 0},
         0,
         {2},
         {{4, 2, 1, 0, 0, 0, 0x10}},
         {50, 60},
         Production{0x03000030, {owned(host(30, 50, 0x6032, 0x201E, 0x0800, 0, true))}}},
        {"an empty frame", 0, 0, plain, 0, {}, {}, {0, 0}, Production{0x03000030, {}}},
        {"buffer index beyond the two buffers",
         2,
         0,
         plain,
         0,
         {0},
         {{0, 0, 0, 0, 0}},
         {0, 0},
         std::nullopt},
        {"first slot past OAM", 0, 129, plain, 0, {0}, {{0, 0, 0, 0, 0}}, {0, 0}, std::nullopt},
        {"owner pointer below its bias",
         0,
         0,
         {0, 0, 0, 0, 0, 29, 0, 0},
         0,
         {0},
         {{0, 0, 0, 0, 0}},
         {0, 0},
         std::nullopt},
    };
}

TEST(SpritePatchProducer, IwramRoutine) {
    for (const IwramCase& c : iwram_cases()) {
        SCOPED_TRACE(c.name);
        auto m = release_a().machine();
        // The byte at 0x03000028 selects the buffer. Each buffer's first-slot word sits at
        // 0x03000020 + 4 * (index & 1).
        poke8(m->bus, 0x03000028, c.buffer_index);
        poke32(m->bus, 0x03000020 + 4 * (c.buffer_index & 1), c.first_slot);
        write_words(m->bus, kSp, c.stack);
        for (std::size_t i = 0; i < c.priorities.size(); ++i)
            poke8(m->bus, kOwnerPointer + static_cast<u32>(i), c.priorities[i]);
        write_frame(m->bus, kFrame, c.parts);
        enter_thumb(*m, release_a().layout().code_a_iwram,
                    {kFrame, static_cast<u32>(c.base[0]), static_cast<u32>(c.base[1]), c.r3}, kSp);
        const auto got = spr::produce_iwram(m->bus, registers(*m));
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->buffer, c.expected->buffer);
        EXPECT_EQ(got->sprites, c.expected->sprites);
    }
}

// ---- Hooks on the interpreter and in translated code -------------------------------

// Routine A's call of the first list case, ready to run.
std::unique_ptr<Machine> machine_at_routine_a() {
    auto m = release_a().machine();
    const ListCase c = list_cases()[0];
    write_frame(m->bus, kFrame, c.parts);
    write_words(m->bus, kSp, c.stack);
    enter_thumb(*m, release_a().layout().routine_a, c.r, kSp);
    return m;
}

TEST(SpritePatchHooks, InterpreterStepProducesForTheWidenedView) {
    auto m = machine_at_routine_a();
    m->bus.set_margins({100, 0});
    m->bus.frame_count = 7;
    m->step();
    const SpritePatch& p = game::qorv_state(m->bus).sprite_patch;
    EXPECT_EQ(p.entries, 1u);
    EXPECT_EQ(p.productions, 1u);
    ASSERT_EQ(p.producer_cache.count(kBuffer), 1u);
    const ProducerEntry& e = p.producer_cache.at(kBuffer);
    EXPECT_EQ(e.frame, 7u);
    ASSERT_EQ(e.sprites.size(), 3u);
    // Every sprite of this production carries the frame number 7 in the upper 32 bits of its
    // group.
    for (const ppu::HostSprite& s : e.sprites) EXPECT_EQ(s.group, (u64{7} << 32) | 1);
    // The game's instruction still ran.
    EXPECT_EQ(m->cpu.regs[15], release_a().layout().routine_a + 2);
}

TEST(SpritePatchHooks, NativeViewOnlyCountsTheCall) {
    auto m = machine_at_routine_a();
    // With no margins the call is counted but nothing is produced or cached.
    m->bus.set_margins({0, 0});
    m->step();
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.entries, 1u);
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.productions, 0u);
    EXPECT_TRUE(game::qorv_state(m->bus).sprite_patch.producer_cache.empty());
}

TEST(SpritePatchHooks, FailedProductionKeepsTheBufferArgument) {
    auto m = machine_at_routine_a();
    m->bus.set_margins({100, 0});
    // kSp + 16 is routine A's entry limit. At 200 it is past OAM, so production fails, and
    // failed_arg keeps the buffer word that was read.
    poke32(m->bus, kSp + 16, 200);  // entry limit past OAM
    m->step();
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.productions, 0u);
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.failed_arg, std::optional<u32>(kBuffer));
}

TEST(SpritePatchHooks, ProductionsOfOneFrameAccumulatePerBuffer) {
    auto m = machine_at_routine_a();
    m->bus.set_margins({100, 0});
    const u32 pc = m->cpu.regs[15];
    m->step();
    // Rerunning the call in the same frame appends to the buffer's list: 3 + 3 = 6. A new frame
    // number replaces it with the fresh 3.
    m->cpu.regs[15] = pc;
    m->step();
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.producer_cache.at(kBuffer).sprites.size(), 6u);
    ++m->bus.frame_count;  // a new frame restarts the buffer's list
    m->cpu.regs[15] = pc;
    m->step();
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.producer_cache.at(kBuffer).sprites.size(), 3u);
}

TEST(SpritePatchHooks, TranslatedHandOverMatchesTheInterpreter) {
    auto interpreted = machine_at_routine_a();
    auto translated = machine_at_routine_a();
    interpreted->bus.set_margins({100, 0});
    translated->bus.set_margins({100, 0});
    interpreted->step();
    const u32 pc = translated->cpu.regs[15];
    // The guard claims the hooked address. rt_interp_one then runs one instruction with its hook
    // and returns the next pc with bit 0 set for Thumb: (pc + 2) | 1.
    ASSERT_EQ(core::rt_guard(translated.get(), pc, 0, core::kTagGameGuard), 1u);
    EXPECT_EQ(core::rt_interp_one(translated.get()), (pc + 2) | 1u);
    const auto& a = game::qorv_state(interpreted->bus).sprite_patch;
    const auto& b = game::qorv_state(translated->bus).sprite_patch;
    EXPECT_EQ(a.entries, b.entries);
    ASSERT_EQ(a.producer_cache.size(), b.producer_cache.size());
    EXPECT_EQ(a.producer_cache.at(kBuffer).sprites, b.producer_cache.at(kBuffer).sprites);
    EXPECT_EQ(interpreted->cpu.regs[15], translated->cpu.regs[15]);
}

TEST(SpritePatchHooks, NativeGuardAnswers) {
    const game::PatchLayout& l = release_a().layout();
    struct Case {
        const char* name;
        u32 address;
        u64 wide_x;
        bool thumb;
        bool corrupt_code_a;
        bool after_entry;  // the block's entry was checked first
        bool expected;
    } cases[] = {
        {"cartridge routine", l.routine_a, 0, true, false, false, true},
        {"last halfword of the routine area", 0x080018B8, 0, true, false, false, true},
        {"past the routine area", 0x080018BA, 0, true, false, false, false},
        {"ARM state", l.routine_a, 0, false, false, false, false},
        {"sprite block entry", l.code_a_iwram, 0, true, false, false, true},
        {"inside the block, entry unchecked", l.code_a_iwram + 0x40, 0, true, false, false, false},
        {"inside the block, entry checked", l.code_a_iwram + 0x40, 0, true, false, true, true},
        {"inside the block, entry failed", l.code_a_iwram + 0x40, 0, true, true, true, false},
        {"changed sprite block", l.code_a_iwram, 0, true, true, false, false},
        {"visibility block, native view", l.code_b_iwram, 0, true, false, false, false},
        {"visibility block, widened view", l.code_b_iwram, 100, true, false, false, true},
        {"elsewhere in IWRAM", 0x03000100, 100, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = release_a().machine();
        m->bus.set_margins({c.wide_x, 0});
        // Each case sets the Thumb bit explicitly, since only Thumb state is claimed.
        if (!c.thumb) m->cpu.cpsr &= ~core::kThumbBit;
        if (c.thumb) m->cpu.cpsr |= core::kThumbBit;
        // A changed byte inside the IWRAM copy of code block A stops it matching, so neither its
        // entry nor its inside is claimed.
        if (c.corrupt_code_a) poke8(m->bus, l.code_a_iwram + 100, 0xFF);
        // An address inside the block is claimed only after a successful check at the block's
        // entry.
        if (c.after_entry) spr::native_guard(*m, l.code_a_iwram);
        EXPECT_EQ(spr::native_guard(*m, c.address), c.expected);
    }
}

// ---- Publication ---------------------------------------------------------------------

// A machine in the widened view (100 margin columns) whose routine A call
// produced the first list case for `buffer`, with the game's buffer written
// as the routine would.
std::unique_ptr<Machine> produced_for(u32 buffer) {
    auto m = machine_at_routine_a();
    m->bus.set_margins({100, 0});
    // kSp + 12 is routine A's buffer argument, so the production is cached under `buffer`.
    poke32(m->bus, kSp + 12, buffer);
    m->step();
    write_buffer(m->bus, buffer,
                 game::qorv_state(m->bus).sprite_patch.producer_cache.at(buffer).sprites);
    return m;
}

std::vector<u64> published_slots(const SpritePatch& p) {
    std::vector<u64> out;
    if (p.host_list) {
        for (const ppu::HostSprite& s : *p.host_list) out.push_back(s.slot);
    }
    return out;
}

TEST(SpritePatchPublication, OamTransferPublishesUnderAbsoluteSlots) {
    auto m = produced_for(kBuffer);
    // 0x100 words fill all of OAM from entry 0, so the buffer's slots 5, 6 and 6 are published as
    // they stand. The culled part keeps slot 6 too.
    dma_copy(m->bus, kBuffer, 0x07000000, 0x100);
    const SpritePatch& p = game::qorv_state(m->bus).sprite_patch;
    EXPECT_EQ(published_slots(p), (std::vector<u64>{5, 6, 6}));
    EXPECT_EQ(p.publications, 1u);
    // The same buffer copied to the second 256 bytes of OAM: the whole-OAM
    // entry overlaps and goes; the new one sits 32 entries further.
    dma_copy(m->bus, kBuffer, 0x07000100, 0x20);
    EXPECT_EQ(published_slots(p), (std::vector<u64>{37, 38, 38}));
    EXPECT_EQ(p.host_map.size(), 1u);
}

TEST(SpritePatchPublication, TransfersKeepEntriesTheyDoNotOverlap) {
    auto m = produced_for(kBuffer);
    // A second buffer 0x1000 above the first, produced by a second call of routine A in the same
    // frame.
    const u32 second = kBuffer + 0x1000;
    poke32(m->bus, kSp + 12, second);
    m->cpu.regs[15] = release_a().layout().routine_a;
    m->step();
    write_buffer(m->bus, second,
                 game::qorv_state(m->bus).sprite_patch.producer_cache.at(second).sprites);
    dma_copy(m->bus, kBuffer, 0x07000000, 0x20);  // bytes 0x000-0x07F
    dma_copy(m->bus, second, 0x07000100, 0x20);   // bytes 0x100-0x17F
    EXPECT_EQ(published_slots(game::qorv_state(m->bus).sprite_patch),
              (std::vector<u64>{5, 6, 6, 37, 38, 38}));
    // 0x040 is entry 8, so the second buffer's slots become 13, 14, 14. Its bytes 0x040-0x0BF
    // overlap the copy at 0x000 but not the one at 0x100.
    dma_copy(m->bus, second, 0x07000040, 0x20);  // overlaps the first entry only
    EXPECT_EQ(published_slots(game::qorv_state(m->bus).sprite_patch),
              (std::vector<u64>{13, 14, 14, 37, 38, 38}));
    dma_copy(m->bus, kBuffer, 0x07000000, 0x10);  // OAM start: the map starts over
    EXPECT_EQ(published_slots(game::qorv_state(m->bus).sprite_patch), (std::vector<u64>{5, 6, 6}));
}

TEST(SpritePatchPublication, ContradictingOamBytesAreCountedNotPublished) {
    auto m = produced_for(kBuffer);
    // kBuffer + 6 * 8 + 4 is attr2 of slot 6. It no longer equals the produced 0x5514, so the
    // whole transfer is counted as a mismatch and nothing is published.
    poke16(m->bus, kBuffer + 6 * 8 + 4, 0x1234);  // slot 6 written otherwise by the game
    dma_copy(m->bus, kBuffer, 0x07000000, 0x100);
    const SpritePatch& p = game::qorv_state(m->bus).sprite_patch;
    EXPECT_FALSE(p.host_list.has_value());
    EXPECT_EQ(p.mismatches, 1u);
    EXPECT_EQ(p.publications, 0u);
    ASSERT_TRUE(p.last_mismatch.has_value());
    EXPECT_EQ(p.last_mismatch->slot, 6u);
    EXPECT_EQ(p.last_mismatch->expected_attr0, 0x4028u);
    EXPECT_EQ(p.last_mismatch->expected_attr1, 0x0050u);
    EXPECT_EQ(p.last_mismatch->expected_attr2, 0x5514u);
    EXPECT_EQ(p.last_mismatch->found, (std::array<u16, 3>{0x4028, 0x0050, 0x1234}));
}

TEST(SpritePatchPublication, UnknownSourcesAndNativeViews) {
    auto m = produced_for(kBuffer);
    // A source with no cached production counts as a cache miss.
    dma_copy(m->bus, kBuffer + 0x800, 0x07000000, 0x100);
    EXPECT_EQ(game::qorv_state(m->bus).sprite_patch.cache_misses, 1u);
    EXPECT_FALSE(game::qorv_state(m->bus).sprite_patch.host_list.has_value());
    // In the native view a known buffer is still not published.
    m->bus.set_margins({0, 0});
    dma_copy(m->bus, kBuffer, 0x07000000, 0x100);
    EXPECT_FALSE(game::qorv_state(m->bus).sprite_patch.host_list.has_value());
    // A copy that is not to an 8-aligned OAM address is ignored.
    m->bus.set_margins({100, 0});
    dma_copy(m->bus, kBuffer, 0x07000004, 0x100);
    EXPECT_FALSE(game::qorv_state(m->bus).sprite_patch.host_list.has_value());
}

TEST(SpritePatchPublication, LineZeroDropsTransfersWhoseEntriesChanged) {
    auto m = produced_for(kBuffer);
    dma_copy(m->bus, kBuffer, 0x07000000, 0x100);
    spr::refresh_host_sprites(m->bus);
    EXPECT_EQ(published_slots(game::qorv_state(m->bus).sprite_patch), (std::vector<u64>{5, 6, 6}));
    // Byte 0 of entry 5 is the low byte of its attr0, so the entry no longer matches what was
    // published.
    m->bus.oam[5 * 8] ^= 1;  // the game moved entry 5
    spr::refresh_host_sprites(m->bus);
    EXPECT_FALSE(game::qorv_state(m->bus).sprite_patch.host_list.has_value());
    EXPECT_TRUE(game::qorv_state(m->bus).sprite_patch.host_map.empty());
}

TEST(SpritePatchPublication, PublishedPartsReachTheMargins) {
    auto m = produced_for(kBuffer);
    core::Bus& bus = m->bus;
    // The culled part: 16 x 16 at (250, 50), tiles 0x112-0x115, palette 2.
    for (u32 i = 0; i < 4 * 32; ++i) bus.vram[0x10000 + 0x112 * 32 + i] = 0x11;
    const u16 colour = 0x2A5F;
    // Object palette 2, colour 1: entry 256 + 2 * 16 + 1, two bytes each.
    bus.palette[(256 + 2 * 16 + 1) * 2] = static_cast<u8>(colour);
    bus.palette[(256 + 2 * 16 + 1) * 2 + 1] = static_cast<u8>(colour >> 8);
    const u16 dispcnt = 0x1040;  // sprites on, 1D mapping
    const u64 width = 240 + 2 * 100;
    auto column = [&](u64 x) {
        ppu::ObjLine obj;
        obj.fill(ppu::ObjPixel{});
        ppu::ObjWindowLine window{};
        render_obj_line(bus, dispcnt, 55, obj, window, 100, width);
        return obj[x];
    };
    // Before the transfer only OAM is drawn. Afterwards native columns 250-265 carry the colour
    // and 266 does not, which is the part's 16 pixels.
    EXPECT_TRUE(column(100 + 250).empty());  // OAM alone never holds the part
    dma_copy(bus, kBuffer, 0x07000000, 0x100);
    EXPECT_EQ(column(100 + 250).colour, colour);
    EXPECT_EQ(column(100 + 265).colour, colour);
    EXPECT_TRUE(column(100 + 266).empty());
}

TEST(SpritePatchPublication, OamLogTagsEntriesWithTheirOwners) {
    zolvak::testing::ScopedTrace log(zolvak::testing::game_log_trace(true));
    auto m = release_a().machine();
    m->bus.set_margins({100, 0});
    const IwramCase c = iwram_cases()[0];
    poke8(m->bus, 0x03000028, c.buffer_index);
    // Buffer index 1 keeps its first slot in the second word.
    poke32(m->bus, 0x03000024, c.first_slot);
    write_words(m->bus, kSp, c.stack);
    for (std::size_t i = 0; i < c.priorities.size(); ++i)
        poke8(m->bus, kOwnerPointer + static_cast<u32>(i), c.priorities[i]);
    write_frame(m->bus, kFrame, c.parts);
    enter_thumb(*m, release_a().layout().code_a_iwram, {kFrame, 100, 50, c.r3}, kSp);
    m->step();
    const SpritePatch& p = game::qorv_state(m->bus).sprite_patch;
    EXPECT_EQ(p.owners_seen, (std::set<u32>{kOwnerObject}));
    // The owner records are kept under the produced buffer address, 0x03000430 for buffer 1.
    ASSERT_EQ(p.owner_records.count(0x03000430), 1u);
    write_buffer(m->bus, 0x03000430, p.owner_records.at(0x03000430));
    dma_copy(m->bus, 0x03000430, 0x07000000, 0x100);
    EXPECT_EQ(p.owner_tags[4], kOwnerObject);
    EXPECT_EQ(p.owner_tags[5], kOwnerObject);
    // Slot 6 was over the budget, so it was never replacing, the game never wrote it and it gets
    // no owner tag.
    EXPECT_EQ(p.owner_tags[6], 0u);  // produced but not written by the game
}

// ---- Visibility ------------------------------------------------------------------------

struct VisibleCase {
    const char* name;
    s32 base_x;
    s32 base_y;
    u32 r3;
    u8 flip_v;
    u64 mx;
    u64 my;
    std::optional<bool> expected;
};

TEST(SpritePatchVisibility, WidenedAnswer) {
    const VisibleCase cases[] = {
        {"in the left margin", -100, 50, 0, 0, 100, 0, true},
        {"beyond the left margin", -160, 50, 0, 0, 100, 0, false},
        {"ending at the margin's edge", -152, 50, 0, 0, 100, 0, true},
        {"in the right margin", 300, 50, 0, 0, 100, 0, true},
        {"beyond the right margin", 320, 50, 0, 0, 100, 0, false},
        {"above the screen, no margin rows", 50, -50, 0, 0, 100, 0, false},
        {"above the screen, margin rows", 50, -50, 0, 0, 100, 40, true},
        {"flipped into the screen", 250, 50, 1, 0, 0, 0, true},
        {"flipped vertically out of the screen", 50, 10, 0, 1, 0, 0, false},
    };
    auto m = release_a().machine();
    // One 32 x 16 part 20 pixels right of and 30 below the base.
    write_frame(m->bus, kFrame, {{20, 30, 1, 2, 0}});
    for (const VisibleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first stack byte is the vertical flip. Flipped, a base y of 10 puts the part at 10 -
        // 30 - 16 = -36, off the screen.
        poke8(m->bus, kSp, c.flip_v);
        enter_thumb(*m, release_a().layout().code_b_iwram,
                    {kFrame, static_cast<u32>(c.base_x), static_cast<u32>(c.base_y), c.r3}, kSp);
        EXPECT_EQ(spr::sprite_visible_wide(m->bus, registers(*m), c.mx, c.my), c.expected);
    }
    // A frame of no parts is never visible.
    write_frame(m->bus, kFrame, {}, u16{0});
    EXPECT_EQ(spr::sprite_visible_wide(m->bus, registers(*m), 100, 0), false);
    // Frame data in I/O cannot be read, so there is no answer.
    m->cpu.regs[0] = 0x04000000;
    EXPECT_EQ(spr::sprite_visible_wide(m->bus, registers(*m), 100, 0), std::nullopt);
}

struct ReturnCase {
    const char* name;
    s32 base_x;
    bool vis_switch;
    bool corrupt_code_b;
    u32 r0_after;
};

TEST(SpritePatchVisibility, ReturnPointGetsTheWidenedResult) {
    const ReturnCase cases[] = {
        {"visible in the margin", -80, true, false, 1},
        {"outside the margin", -140, true, false, 0},
        {"visibility part off", -80, false, false, 7},
        {"changed IWRAM copy", -80, true, true, 7},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        game::GameSwitches switches;
        switches.patch_vis = c.vis_switch;
        auto m = release_a().machine(switches);
        m->bus.set_margins({100, 0});
        const game::PatchLayout& l = release_a().layout();
        if (c.corrupt_code_b) poke8(m->bus, l.code_b_iwram + 4, 0xAA);
        // The 32x32 part at base -80 covers -80 to -49, inside the 100 margin. At -140 it covers
        // -140 to -109, all outside.
        write_frame(m->bus, kFrame, {{0, 0, 0, 2, 0}});  // one 32 x 32 part
        poke8(m->bus, kSp, 0);
        enter_thumb(*m, l.code_b_iwram, {kFrame, static_cast<u32>(c.base_x), 50, 0}, kSp);
        // The first step at code block B's entry records the widened answer.
        m->step();
        // The game's own answer, then its return point.
        m->cpu.regs[0] = 7;
        m->cpu.regs[15] = l.code_b_iwram_mark;
        m->step();
        EXPECT_EQ(m->cpu.regs[0], c.r0_after);
        EXPECT_TRUE(game::qorv_state(m->bus).sprite_patch.vis_returns.empty());
    }
}

}  // namespace
}  // namespace zolvak::game::testing
