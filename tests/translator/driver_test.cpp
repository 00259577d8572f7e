// The build driver: what the profile run finds, how label files and the
// function database change the seeds and the translated blocks, the build
// command's seeding options, and label recording feeding the next build.
#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "driver_fixture.hpp"
#include "translator/discovery.hpp"
#include "translator/driver.hpp"
#include "translator/gamedb.hpp"
#include "translator/label_session.hpp"
#include "translator/native_exec.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

TEST(ProfileRun, FindsTheCodeThatOnlyRunningReaches) {
    const std::vector<u8> rom = read_fixture(rom_path("drv_seeds"));
    std::vector<std::pair<u8, std::string>> reports;
    ::testing::internal::CaptureStdout();
    const ProfileResult profile = profile_run(
        rom, std::nullopt, 20,
        [&](u8 percent, std::string_view text) { reports.emplace_back(percent, text); }, false);
    const std::string out = ::testing::internal::GetCapturedStdout();

    // The tone sounds in the first frame, so the run ends at frame 240.
    EXPECT_EQ(profile.frames, 240u);
    EXPECT_EQ(
        out, fmt::format("profiled {} RAM entry points over 240 frames\n", profile.entries.size()));
    std::vector<u32> found;
    for (const u32 key : hidden_keys()) {
        if (std::binary_search(profile.entries.begin(), profile.entries.end(), key)) {
            found.push_back(key);
        }
    }
    EXPECT_EQ(found, (std::vector<u32>{kIwramCode, kAfterIwramCall, kHalt, kComputed}));
    // Only landings are noted: the second instruction of each routine is
    // reached by falling through and lies in the block of the first.
    for (const u32 inside : {kIwramCode + 4, kComputed + 2}) {
        EXPECT_FALSE(std::binary_search(profile.entries.begin(), profile.entries.end(), inside))
            << fmt::format("{:08x}", inside);
    }
    EXPECT_TRUE(std::is_sorted(profile.entries.begin(), profile.entries.end()));
    // The copied routine is in the IWRAM contents the build translates from.
    ASSERT_EQ(profile.iwram.size(), kIwramBytes);
    EXPECT_TRUE(std::equal(profile.iwram.begin(), profile.iwram.begin() + 8,
                           rom.begin() + kIwramCodeRomOffset));

    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LT(reports[i - 1].first, reports[i].first);
    }
    EXPECT_EQ(reports.front().second, "soundtrack heard \u2014 studying how it plays\u2026");
    EXPECT_EQ(reports.back(),
              (std::pair<u8, std::string>{
                  20, fmt::format("test drive done \u2014 {} live code paths spotted",
                                  profile.entries.size())}));
}

// A program that runs one routine at each of the 512 IWRAM mirrors notes it
// at every mirror, and discovery translates it there: the dispatcher looks
// blocks up by the address the code runs at.
TEST(ProfileRun, WorkRamCodeIsTranslatedAtItsMirrors) {
    const std::vector<u8> rom = read_fixture(rom_path("prof_mirrors"));
    ::testing::internal::CaptureStdout();
    const ProfileResult profile = profile_run(
        rom, std::nullopt, 20, [](u8, std::string_view) {}, true);
    (void)::testing::internal::GetCapturedStdout();
    std::vector<u32> iwram;
    for (const u32 key : profile.entries) {
        if (top_byte(key) == kTopIwram) iwram.push_back(key);
    }
    constexpr u32 kMirror = 0x8000;
    for (const u32 mirror : {0u, 1u, 2u, 511u}) {
        EXPECT_TRUE(std::binary_search(iwram.begin(), iwram.end(), kIwramCode + mirror * kMirror))
            << mirror;
    }
    const CodeMap blocks =
        discover_code(CodeImage{.rom = rom, .iwram = profile.iwram}, profile.entries);
    std::vector<u32> at_mirrors;
    for (const CodeBlock& block : blocks) {
        if (top_byte(block.start) == kTopIwram && block.start >= kIwramCode + kMirror) {
            at_mirrors.push_back(block.start);
        }
    }
    EXPECT_TRUE(std::binary_search(at_mirrors.begin(), at_mirrors.end(), 0x03FF8000u));
    EXPECT_GE(at_mirrors.size(), 511u);
}

// The fixture prof_keys with the frame in which its tone is heard written
// into it (0: silent).
std::vector<u8> waiting_for_a(u32 tone_frame) {
    std::vector<u8> rom = read_fixture(rom_path("prof_keys"));
    constexpr std::size_t kToneFrameOffset = 0x200;
    EXPECT_GT(rom.size(), kToneFrameOffset + 4);
    for (std::size_t i = 0; i < 4; ++i) {
        rom[kToneFrameOffset + i] = static_cast<u8>(tone_frame >> (8 * i));
    }
    return rom;
}

ProfileResult quiet_profile(std::span<const u8> rom) {
    ::testing::internal::CaptureStdout();
    ProfileResult profile = profile_run(
        rom, std::nullopt, 20, [](u8, std::string_view) {}, false);
    (void)::testing::internal::GetCapturedStdout();
    return profile;
}

// When the run ends: 120 frames after the soundtrack is first heard, but
// not before frame 240, and after frame 1799 when nothing is heard.
struct StopCase {
    const char* name;
    u32 heard;  // 0: silent
    u64 frames;
};

class ProfileStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProfileStop, EndsByTheSoundtrack) {
    const StopCase& c = GetParam();
    EXPECT_EQ(quiet_profile(waiting_for_a(c.heard)).frames, c.frames);
}

const StopCase kStops[] = {
    {"HeardAt300", 300, 420},
    {"HeardAt50", 50, 240},
    {"Silent", 0, 1800},
};
INSTANTIATE_TEST_SUITE_P(Soundtrack, ProfileStop, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A title screen that waits for A: the profile's first A tap (frames
// 240-249 after the start) lets it jump through a computed address to
// 0x08000300, whose code only the profile can name, and the block there is
// translated.
TEST(ProfileRun, CodeBehindTheFirstKeyPressIsTranslated) {
    const std::vector<u8> rom = waiting_for_a(0);
    const ProfileResult profile = quiet_profile(rom);
    constexpr u32 kAfterA = 0x08000300;
    EXPECT_TRUE(std::binary_search(profile.entries.begin(), profile.entries.end(), kAfterA));
    const CodeMap blocks = discover_code(CodeImage{.rom = rom}, profile.entries);
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](const CodeBlock& b) { return b.entry_key() == kAfterA; }));
}

// The keys the profile run holds, read back frame by frame from what the
// program saw (frames_scene keeps KEYINPUT of its n-th vertical blank at
// IWRAM entry n, which is frame n + 1 of a run that starts at frame 0):
// nothing for 240 frames, then Start and A in a 180-frame cycle. The
// headless demo input is this one schedule.
TEST(ProfileRun, HoldsTheKeyScheduleFrameByFrame) {
    const ProfileResult profile = quiet_profile(read_fixture(rom_path("frames_scene")));
    ASSERT_EQ(profile.frames, 1800u) << "a silent program runs the whole profile";
    struct Span {
        u64 first, last;
        u16 keys;
    };
    const Span spans[] = {
        {1, 239, 0x3FF},     {240, 249, 0x3FE}, {250, 359, 0x3FF},   {360, 369, 0x3F7},
        {370, 419, 0x3FF},   {420, 429, 0x3FE}, {430, 539, 0x3FF},   {540, 549, 0x3F7},
        {550, 599, 0x3FF},   {600, 609, 0x3FE}, {1620, 1629, 0x3F7}, {1680, 1689, 0x3FE},
        {1690, 1799, 0x3FF},
    };
    const auto seen = [&](u64 frame) {
        const std::size_t at = 2 * (frame - 1);
        return static_cast<u16>(profile.iwram.at(at) | profile.iwram.at(at + 1) << 8);
    };
    for (const Span& s : spans) {
        for (u64 f = s.first; f <= s.last; ++f) {
            EXPECT_EQ(seen(f), s.keys) << "frame " << f;
            EXPECT_EQ(demo_keys(f), s.keys) << "frame " << f;
        }
    }
    for (u64 f = 1; f < 1800; ++f) EXPECT_EQ(seen(f), demo_keys(f)) << "frame " << f;
    EXPECT_EQ(demo_keys(0), 0x3FF);
    EXPECT_EQ(demo_keys(~0ull - (~0ull % 180)), 0x3F7);  // no overflow at the end of time
}

// The seeds a build starts from, for each kind of label input.
TEST(PlanTranslation, LabelInputsBecomeSeeds) {
    struct Case {
        const char* name;
        std::function<SeedSource*(const DriverSandbox&, std::optional<GameDb>&,
                                  std::optional<LabelFiles>&)>
            source;
        bool exhaustive;
        std::vector<u32> seeds;
        std::vector<std::string> lines;  // standard output
        bool iwram_from_snapshot;
    };
    const auto beside = [](const std::vector<std::string>& lines) {
        return [lines](const DriverSandbox& box, std::optional<GameDb>&,
                       std::optional<LabelFiles>& files) -> SeedSource* {
            box.write_labels(box.dir() / "game.labels", lines);
            return &files.emplace(box.image());
        };
    };
    const auto database = [](const DriverSandbox& box, std::optional<GameDb>& db,
                             std::optional<LabelFiles>&) -> SeedSource* {
        Result<GameDb> opened = GameDb::open(box.write_gamedb({
            {0x08000180, "134218116", "thumb"},  // end 0x08000184
            {0x08000160, "NULL", "thumb"},
            {0x09000000, "NULL", "arm"},  // beyond the image: refused
        }));
        EXPECT_TRUE(opened.ok());
        return &db.emplace(std::move(*opened));
    };
    // Two Thumb bodies, the second inside the first: each key comes once.
    const auto nested = [](const DriverSandbox& box, std::optional<GameDb>& db,
                           std::optional<LabelFiles>&) -> SeedSource* {
        Result<GameDb> opened = GameDb::open(box.write_gamedb({
            {0x08000160, "134218116", "thumb"},  // end 0x08000184
            {0x08000180, "134218116", "thumb"},
            {0x08000180, "134218116", "thumb"},
        }));
        EXPECT_TRUE(opened.ok());
        return &db.emplace(std::move(*opened));
    };
    std::vector<u32> nested_keys;
    for (u32 k = kComputed; k < 0x08000184; k += 2) nested_keys.push_back(k);
    const auto snapshot_and = [](auto inner) {
        return [inner](const DriverSandbox& box, std::optional<GameDb>& db,
                       std::optional<LabelFiles>& files) -> SeedSource* {
            IwramSnapshot snapshot;
            snapshot.bytes[0] = 0xA5;
            snapshot.valid[0] = 1;  // offset 0 only: an entry at 0x100 stays out
            EXPECT_TRUE(
                IwramSnapshot::write(snapshot, user_iwram_snapshot_path(box.digest())).ok());
            return inner(box, db, files);
        };
    };
    const std::vector<Case> cases = {
        {"no labels", beside({}), false, {}, {}, false},
        {"label file",
         beside({"rom 08000180 t", "ewram 02000000 a"}),
         false,
         {kLabelled},
         {"labels: +1 rom, +0 iwram seeds"},
         false},
        {"only ewram records", beside({"ewram 02000000 a"}), false, {}, {}, false},
        {"database, exhaustive",
         database,
         true,
         {kComputed, kLabelled, kLabelled + 2},
         {"labels: exhaustive in-function seeding over 1 bounded functions",
          "labels: +3 rom, +0 iwram seeds"},
         false},
        {"database, nested bodies",
         nested,
         true,
         nested_keys,
         {"labels: exhaustive in-function seeding over 2 bounded functions",
          fmt::format("labels: +{} rom, +0 iwram seeds", nested_keys.size())},
         false},
        {"database, bodies off",
         database,
         false,
         {kComputed, kLabelled},
         {"labels: +2 rom, +0 iwram seeds"},
         false},
        {"iwram without snapshot",
         beside({"iwram 03000000 a"}),
         false,
         {},
         {"labels: +0 rom, +0 iwram seeds",
          "labels: 1 iwram entries lack a local snapshot \u2014 run play/runc --record-labels "
          "to capture one"},
         false},
        {"iwram with snapshot",
         snapshot_and(beside({"iwram 03000000 a", "iwram 03000100 t"})),
         false,
         {kIwramCode},
         {"labels: +0 rom, +1 iwram seeds"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSandbox box;
        std::optional<GameDb> db;
        std::optional<LabelFiles> files;
        BuildOptions options;
        options.image_path = box.image();
        options.seeds = c.source(box, db, files);
        options.exhaustive = c.exhaustive;
        options.progress = quiet_progress();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const Result<TranslationPlan> plan = plan_translation(options);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(plan.ok()) << plan.error_text();
        EXPECT_EQ(plan->seeds, c.seeds);
        EXPECT_EQ(zolvak::testing::lines_of(out), c.lines);
        EXPECT_EQ(plan->rom, box.rom());
        EXPECT_TRUE(plan->ewram.empty());
        if (c.iwram_from_snapshot) {
            ASSERT_EQ(plan->iwram.size(), kIwramBytes);
            EXPECT_EQ(plan->iwram[0], 0xA5);
            EXPECT_EQ(plan->iwram[1], 0);
        } else {
            EXPECT_TRUE(plan->iwram.empty());
        }
    }
}

// Profile entries and labels form one ordered set, and only labels the
// profile did not see count as added; BIOS seeds follow in their own order.
TEST(PlanTranslation, ProfileLabelsAndBiosSeedsCombine) {
    DriverSandbox box;
    box.write_labels(box.dir() / "game.labels", {"rom 08000180 t", "rom 08000160 t"});
    LabelFiles files(box.image());
    BuildOptions options;
    options.image_path = box.image();
    options.profile = true;
    options.seeds = &files;
    options.progress = quiet_progress();
    const auto plan_with_output = [&](std::string& out) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Result<TranslationPlan> plan = plan_translation(options);
        out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return plan;
    };

    std::string out;
    const Result<TranslationPlan> profiled = plan_with_output(out);
    ASSERT_TRUE(profiled.ok()) << profiled.error_text();
    EXPECT_THAT(out, HasSubstr("labels: +1 rom, +0 iwram seeds\n"));
    EXPECT_TRUE(std::is_sorted(profiled->seeds.begin(), profiled->seeds.end()));
    EXPECT_EQ(std::adjacent_find(profiled->seeds.begin(), profiled->seeds.end()),
              profiled->seeds.end());
    for (const u32 key : hidden_keys()) {
        EXPECT_TRUE(std::binary_search(profiled->seeds.begin(), profiled->seeds.end(), key))
            << std::hex << key;
    }
    EXPECT_EQ(profiled->iwram.size(), kIwramBytes);

    std::vector<u8> bios(0x4000, 0);
    bios[0x20] = 0x05;  // a Thumb pointer word
    options.profile = false;
    options.bios = bios;
    const Result<TranslationPlan> with_bios = plan_with_output(out);
    ASSERT_TRUE(with_bios.ok()) << with_bios.error_text();
    EXPECT_EQ(with_bios->seeds, (std::vector<u32>{kComputed, kLabelled, 0x00, 0x08, 0x18, 0x05}));
    EXPECT_THAT(out, HasSubstr("bios: seeded 3 vectors + 1 swept pointer words\n"));
}

TEST(PlanTranslation, UnreadableImageAndFailingSeedsAreErrors) {
    DriverSandbox box;
    LabelFiles files(box.image());
    BuildOptions options;
    options.image_path = box.dir() / "missing.gba";
    options.seeds = &files;
    options.progress = quiet_progress();
    const Result<TranslationPlan> missing = plan_translation(options);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(),
              (box.dir() / "missing.gba").string() + ": No such file or directory (os error 2)");

    class Failing final : public SeedSource {
    public:
        Result<LabelSet> load_seeds(std::string_view, u64) override { return fail("no rows"); }
    } failing;
    options.image_path = box.image();
    options.seeds = &failing;
    const Result<TranslationPlan> refused = plan_translation(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "no rows");
}

// The build command end to end: each seeding option changes which of the
// fixture's hidden routines get translated.
TEST(BuildCommand, SeedingOptionsChangeTheTranslatedBlocks) {
    struct Case {
        const char* name;
        std::vector<std::string> options;  // "{labels}" and "{db}" are filled in
        bool exhaustive;
        std::vector<u32> translated;
    };
    const std::vector<Case> cases = {
        {"entry only", {}, false, {}},
        {"--labels", {"--labels", "{labels}"}, false, {kLabelled}},
        {"--gamedb", {"--gamedb", "{db}"}, false, {kComputed}},
        {"--gamedb exhaustive", {"--gamedb", "{db}"}, true, {kComputed, kLabelled}},
        {"--ram", {"--ram"}, false, {kIwramCode, kAfterIwramCall, kHalt, kComputed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSandbox box;
        zolvak::testing::ScopedEnv exhaustive(
            "ZOLVAK_EXHAUSTIVE", c.exhaustive ? std::optional<std::string>("") : std::nullopt);
        const fs::path labels = box.write_labels(box.dir() / "extra.labels", {"rom 08000180 t"});
        // A function whose body holds the never-called routine: only
        // exhaustive seeding reaches it.
        const fs::path db = box.write_gamedb({{0x08000160, "134218116", "thumb"}});
        const fs::path out = box.dir() / "lib" / "x.so";
        std::vector<std::string> args = {box.image().string(), "--out", out.string()};
        for (const std::string& option : c.options) {
            args.push_back(option == "{labels}" ? labels.string()
                           : option == "{db}"   ? db.string()
                                                : option);
        }
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const Status built = app::cmd_build(args);
        ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(built.ok()) << built.error_text() << err;
        const Result<NativeLibrary> library = NativeLibrary::load(out);
        ASSERT_TRUE(library.ok()) << library.error_text();
        EXPECT_EQ(translated(*library, hidden_keys()), c.translated);
    }
}

TEST(BuildCommand, DatabaseThatDoesNotOpenStopsBeforeBuilding) {
    DriverSandbox box;
    const fs::path db = box.dir() / "none.sqlite";
    const fs::path out = box.dir() / "x.so";
    const Status built = app::cmd_build(std::vector<std::string>{
        box.image().string(), "--gamedb", db.string(), "--out", out.string()});
    ASSERT_FALSE(built.ok());
    EXPECT_THAT(built.error_text(), ::testing::StartsWith(db.string() + ": "));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(db));  // opened read-only: never created
}

// One run's frames on a translation, on a thread of its own (the label
// recorder belongs to the thread that ran the frames).
struct RunOutcome {
    NativeCounts counts;
    Status saved;
};

RunOutcome run_frames(const std::vector<u8>& rom, const NativeLibrary& library, bool record) {
    RunOutcome outcome;
    std::thread([&] {
        if (record) start_label_recording();
        std::unique_ptr<core::Machine> machine = plain_machine(rom, std::nullopt);
        for (int frame = 0; frame < 3; ++frame) {
            const NativeCounts counts = run_native(*machine, library.table(), kFrameStepLimit);
            outcome.counts.native += counts.native;
            outcome.counts.fallbacks += counts.fallbacks;
        }
        ::testing::internal::CaptureStderr();
        outcome.saved = finish_label_recording(rom);
        ::testing::internal::GetCapturedStderr();
        RECORD_LABELS.store(false);
    }).join();
    return outcome;
}

Result<NativeLibrary> build_without_profile(const DriverSandbox& box, const fs::path& out) {
    LabelFiles files(box.image());
    BuildOptions options;
    options.image_path = box.image();
    options.seeds = &files;
    options.output = out;
    options.progress = quiet_progress();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const Status built = build_translation(options);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    if (!built) return built.error();
    return NativeLibrary::load(out);
}

int g_sprite_guards = 0;

// The game's sprite guard is compiled only into an image the game accepts
// (its identity gates, asked through the table). Refused, a block in the
// guarded range never asks the guard, even on a machine where the game is
// attached; accepted, it asks at every entry.
struct GuardCase {
    const char* name;
    bool accepted;
};

const GuardCase kGuardCases[] = {{"Refused", false}, {"Accepted", true}};

class SpriteGuardGate : public ::testing::TestWithParam<GuardCase> {};

TEST_P(SpriteGuardGate, OnlyInImagesTheGameAccepts) {
    const GuardCase& c = GetParam();
    static constexpr core::GuestRange kRange[] = {{kComputed & ~1u, kLabelled & ~1u}};
    core::GameHooks game;
    game.attach = [](core::Bus&) { return true; };
    if (c.accepted) game.accepts_image = [](std::span<const u8>, std::string_view) { return true; };
    game.guard = [](core::Machine&, u32, u64) noexcept -> u32 {
        ++g_sprite_guards;
        return 0;
    };
    game.code.guarded_code = kRange;

    DriverSandbox box;
    box.write_labels(box.dir() / "game.labels", {"rom 08000160 t"});
    LabelFiles files(box.image());
    BuildOptions options;
    options.image_path = box.image();
    options.seeds = &files;
    options.output = box.dir() / "guarded.so";
    options.progress = quiet_progress();
    options.game = game;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const Status built = build_translation(options);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(built.ok()) << built.error_text();
    const Result<NativeLibrary> library = NativeLibrary::load(options.output);
    ASSERT_TRUE(library.ok()) << library.error_text();
    ASSERT_EQ(translated(*library, hidden_keys()), (std::vector<u32>{kComputed}));

    g_sprite_guards = 0;
    std::unique_ptr<core::Machine> machine = plain_machine(box.rom(), std::nullopt, game);
    NativeCounts counts;
    for (int frame = 0; frame < 3; ++frame) {
        const NativeCounts more = run_native(*machine, library->table(), kFrameStepLimit);
        counts.native += more.native;
    }
    EXPECT_GT(counts.native, 0u);
    if (c.accepted) {
        EXPECT_GT(g_sprite_guards, 0);
    } else {
        EXPECT_EQ(g_sprite_guards, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BuildTranslation, SpriteGuardGate, ::testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Entries that fell back to the interpreter while recording go into the
// per-user label file and the IWRAM snapshot; the next build of the image
// translates them, and a run on it no longer falls back.
TEST(LabelRecording, FallbacksBecomeLabelsThatTheNextBuildCovers) {
    DriverSandbox box;
    const Result<NativeLibrary> first = build_without_profile(box, box.dir() / "first.so");
    ASSERT_TRUE(first.ok()) << first.error_text();
    EXPECT_EQ(translated(*first, hidden_keys()), std::vector<u32>{});

    const RunOutcome recorded = run_frames(box.rom(), *first, true);
    ASSERT_TRUE(recorded.saved.ok()) << recorded.saved.error_text();
    EXPECT_GT(recorded.counts.fallbacks, 0u);
    const Result<std::string> labels = read_text_file(user_labels_path(box.digest()));
    ASSERT_TRUE(labels.ok()) << labels.error_text();
    EXPECT_EQ(*labels, fmt::format("gba-labels v1\n"
                                   "rom-sha256 {}\n"
                                   "rom 08000104 a\n"
                                   "rom 08000114 a\n"
                                   "rom 08000160 t\n"
                                   "iwram 03000000 a\n",
                                   box.digest()));
    const std::optional<IwramSnapshot> snapshot =
        IwramSnapshot::read(user_iwram_snapshot_path(box.digest()));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->bytes[0], box.rom()[kIwramCodeRomOffset]);

    const Result<NativeLibrary> second = build_without_profile(box, box.dir() / "second.so");
    ASSERT_TRUE(second.ok()) << second.error_text();
    EXPECT_EQ(translated(*second, hidden_keys()),
              (std::vector<u32>{kIwramCode, kAfterIwramCall, kHalt, kComputed}));
    const RunOutcome replayed = run_frames(box.rom(), *second, false);
    EXPECT_EQ(replayed.counts.fallbacks, 0u);
    EXPECT_GT(replayed.counts.native, 0u);
}

}  // namespace
}  // namespace zolvak::translator
