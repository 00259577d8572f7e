// The sound-driver shadows as the play session hands them to the speakers:
// a shadow is heard only while it is active, engaged and proven, whichever
// driver it shadows; a pause of the first present shadow is reported in the
// session's words; and a loaded save slot gives the machine fresh shadows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/file.hpp"
#include "core/machine.hpp"
#include "named_case.hpp"
#include "scoped_env.hpp"
#include "session/manifest.hpp"
#include "session/play_session.hpp"
#include "session/session_driver.hpp"
#include "sound/arming.hpp"
#include "sound/shadow.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using zolvak::testing::PrintTo;

enum class Kind { Mp2k, Gax, Rdrv };

struct DriverImage {
    const char* name;
    Kind kind;
    const char* rom;
};

const DriverImage kDrivers[] = {
    {"Mp2k", Kind::Mp2k, ZOLVAK_ROM_DIR "/drv_mp2k.gba"},
    {"Gax", Kind::Gax, ZOLVAK_ROM_DIR "/drv_gax.gba"},
    {"Rdrv", Kind::Rdrv, ZOLVAK_ROM_DIR "/drv_rdrv.gba"},
};

// Reads the driver's image and builds a play machine from it, then arms the engine HLE with no pin
// (nullopt), so the arming has to pick the shadow from the image itself. Each test then expects
// the shadow of the image's own kind to be present.
std::unique_ptr<core::Machine> armed_machine(const DriverImage& driver) {
    auto image = read_file(driver.rom);
    EXPECT_TRUE(image.ok()) << image.error_text();
    auto machine = ::zolvak::testing::play_machine(std::move(*image));
    sound::arm_engine_hle(*machine, std::nullopt);
    return machine;
}

// The shadow record of the driver's kind, as the bus holds it.
struct ShadowFields {
    // The three pointers reach into the shadow record behind the bus accessor, so they must not be
    // used after the machine that holds the bus is gone.
    bool* active;
    bool* engaged;
    sound::ShadowMonitor* monitor;
};

// Each branch dereferences the accessor's result without a null check, so a caller must know the
// shadow of `kind` is armed, as ShadowFlagTest checks with has_shadow first.
ShadowFields fields(core::Bus& bus, Kind kind) {
    switch (kind) {
        case Kind::Mp2k:
            return {&bus.mp2k_hle()->active, &bus.mp2k_hle()->engaged, &bus.mp2k_hle()->monitor};
        case Kind::Gax:
            return {&bus.gax_hle()->active, &bus.gax_hle()->engaged, &bus.gax_hle()->monitor};
        case Kind::Rdrv:
            return {&bus.rdrv_hle()->active, &bus.rdrv_hle()->engaged, &bus.rdrv_hle()->monitor};
    }
    // Reached only for a value outside the three enumerators; it gives null pointers.
    return {};
}

bool has_shadow(const core::Bus& bus, Kind kind) {
    switch (kind) {
        case Kind::Mp2k:
            return bus.mp2k_hle() != nullptr;
        case Kind::Gax:
            return bus.gax_hle() != nullptr;
        case Kind::Rdrv:
            return bus.rdrv_hle() != nullptr;
    }
    return false;
}

// ---- The flag the frame hands to the audio output --------------------------

struct FlagCase {
    // The three switches written onto the armed shadow, and whether shadow_engaged is expected to
    // report it as heard.
    const char* name;
    bool active, engaged, proven;
    bool heard;
};

// Only the all-true row is heard; each other row turns off exactly one switch, so a failure names
// the one switch that wrongly lets sound through.
const FlagCase kFlagCases[] = {
    {"ActiveEngagedProvenIsHeard", true, true, true, true},
    {"UnprovenIsNotHeard", true, true, false, false},
    {"NotEngagedIsNotHeard", true, false, true, false},
    {"InactiveIsNotHeard", false, true, true, false},
};

// A case of `Sub` for one driver image.
template <class Sub>
struct DriverCase {
    // Built as the driver name followed by the case name, for example "Mp2k" +
    // "UnprovenIsNotHeard" gives "Mp2kUnprovenIsNotHeard", which keeps every generated test name
    // distinct.
    std::string name;
    DriverImage driver;
    Sub sub;
};

// Every case of `subs` for every driver image.
template <class Sub, std::size_t N>
std::vector<DriverCase<Sub>> for_each_driver(const Sub (&subs)[N]) {
    // Forms the cross product driver by driver: 3 images times 4 flag cases gives 12 instances,
    // and 3 times 4 pause cases gives another 12.
    std::vector<DriverCase<Sub>> cases;
    for (const DriverImage& driver : kDrivers) {
        for (const Sub& sub : subs)
            cases.push_back({std::string(driver.name) + sub.name, driver, sub});
    }
    return cases;
}

using ShadowFlagCase = DriverCase<FlagCase>;

class ShadowFlagTest : public ::testing::TestWithParam<ShadowFlagCase> {};

TEST_P(ShadowFlagTest, HeardOnlyWhileProven) {
    const ShadowFlagCase& c = GetParam();
    const auto machine = armed_machine(c.driver);
    core::Bus& bus = machine->bus;
    ASSERT_TRUE(has_shadow(bus, c.driver.kind));
    // The switches are written straight onto the armed record, so shadow_engaged sees exactly this
    // combination whatever the machine has run.
    const ShadowFields shadow = fields(bus, c.driver.kind);
    *shadow.active = c.sub.active;
    *shadow.engaged = c.sub.engaged;
    shadow.monitor->proven = c.sub.proven;
    // shadow_engaged is given the whole bus rather than a driver kind, so it has to find the one
    // armed shadow for every driver image.
    EXPECT_EQ(shadow_engaged(bus), c.sub.heard);
}

INSTANTIATE_TEST_SUITE_P(Play, ShadowFlagTest, ::testing::ValuesIn(for_each_driver(kFlagCases)),
                         [](const auto& info) { return info.param.name; });

// ---- The pause line ----------------------------------------------------------

struct PauseCase {
    const char* name;
    u64 pauses;
    const char* line;  // empty: nothing printed
};

// Counts 1 and 3 print the first form, 4 prints the final logged form, and 5 prints nothing; in
// every printed form the reason "drift" follows the colon.
const PauseCase kPauseCases[] = {
    {"FirstPause", 1, "DEGRADED: engine HLE paused (probing continues): drift\n"},
    {"ThirdPause", 3, "DEGRADED: engine HLE paused (probing continues): drift\n"},
    {"FourthPauseIsTheLastLogged", 4,
     "DEGRADED: engine HLE paused again: drift (further pauses unlogged)\n"},
    {"FifthPauseIsUnlogged", 5, ""},
};

using ShadowPauseCase = DriverCase<PauseCase>;

class ShadowPauseTest : public ::testing::TestWithParam<ShadowPauseCase> {};

TEST_P(ShadowPauseTest, EveryShadowReportsItsPauseOnce) {
    const ShadowPauseCase& c = GetParam();
    const auto machine = armed_machine(c.driver);
    core::Bus& bus = machine->bus;
    sound::ShadowMonitor& monitor = *fields(bus, c.driver.kind).monitor;
    monitor.pause_reason = "drift";
    monitor.pauses = c.sub.pauses;
    // value_or("") turns "no line" into the empty text that FifthPauseIsUnlogged expects.
    EXPECT_EQ(take_shadow_pause_line(bus).value_or(""), c.sub.line);
    // Even when no line is printed, as on the fifth pause, the reason is still taken, and a second
    // take returns nothing at all.
    EXPECT_FALSE(monitor.pause_reason) << "the reason is taken";
    EXPECT_FALSE(take_shadow_pause_line(bus)) << "a pause is reported once";
}

INSTANTIATE_TEST_SUITE_P(Play, ShadowPauseTest, ::testing::ValuesIn(for_each_driver(kPauseCases)),
                         [](const auto& info) { return info.param.name; });

// ---- A loaded slot re-arms the shadows ----------------------------------------

class ShadowRearmTest : public ::testing::TestWithParam<DriverImage> {
protected:
    // Names the folder after the process id and clears it before and after each test, so a
    // leftover folder from an earlier run with the same id cannot leak a save into the test.
    ShadowRearmTest()
        : dir_(fs::temp_directory_path() / fmt::format("zolvak-rearm-{}", ::getpid())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~ShadowRearmTest() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_P(ShadowRearmTest, LoadedSlotGivesFreshShadows) {
    const DriverImage& driver = GetParam();
    PlaySession session(testing::session_parts(armed_machine(driver), dir_ / "game.sav",
                                               std::string(64, '0'), unavailable_gpu_presenter()));
    for (int i = 0; i < 10; ++i) session.frame_step();
    AutosaveManager& slots = *session.autosave();
    slots.take_snapshot(session.machine(), 10);
    // The save completes in the background: the loop below yields until slot_status reports Saved,
    // or gives up after ten seconds.
    ASSERT_TRUE(slots.request_save(0).ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slots.slot_status().kind != SlotStatus::Kind::Saved &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(slots.slot_status().kind, SlotStatus::Kind::Saved);

    // A shadow that has paused and gone quiet in this machine's past.
    sound::ShadowMonitor& old_monitor = *fields(session.machine().bus, driver.kind).monitor;
    // Marks the shadow as paused three times, needing 8 and unproven; had the load kept this
    // shadow, these values would still show after it.
    old_monitor.pauses = 3;
    old_monitor.need = 8;
    old_monitor.proven = false;
    // Sets a pending load, so the next frame_step restores the slot and prints the restored line
    // that is captured below.
    slots.load_pending = 1;
    ::testing::internal::CaptureStderr();
    session.frame_step();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("QORV_AUTOSAVE restored"), std::string::npos) << err;
    ASSERT_TRUE(has_shadow(session.machine().bus, driver.kind));
    const sound::ShadowMonitor& monitor = *fields(session.machine().bus, driver.kind).monitor;
    // A fresh shadow starts with no pauses and a need of 1, unlike the values planted before the
    // load.
    EXPECT_EQ(monitor.pauses, 0u);
    EXPECT_EQ(monitor.need, 1u);
}

INSTANTIATE_TEST_SUITE_P(Play, ShadowRearmTest, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// A package's manifest may write its sound-engine pin in any letter case:
// the manifest reader keeps the word in lower case, so "M4A" pins the MP2K
// shadow through the manifest, while the arming itself takes only the
// lower-case words (its own callers pass nothing else).
TEST(EnginePin, ManifestPinInUpperCaseArmsTheShadow) {
    const ::zolvak::testing::TempDir dir;
    // The same 64-character pin fills both rom-sha256 and bios-sha256 through the {0} placeholder.
    const std::string pin(64, 'a');
    (void)dir.write(kPackManifestName,
                    fmt::format("[image]\nrom-sha256 = \"{0}\"\nbios-sha256 = \"{0}\"\n"
                                "[translation]\nfile = \"game.so\"\n"
                                "[runtime]\nengine-hle = \"M4A\"\n",
                                pin));
    const auto manifest = read_pack_manifest_in(dir.path());
    ASSERT_TRUE(manifest.ok()) << manifest.error_text();
    ASSERT_TRUE(manifest->has_value());
    const std::optional<std::string>& engine = (*manifest)->engine_hle;
    ASSERT_TRUE(engine);
    // The reader lowers "M4A" to "m4a", and that lower-case word is what reaches the arming.
    EXPECT_EQ(*engine, "m4a");

    auto image = read_file(kDrivers[0].rom);
    ASSERT_TRUE(image.ok()) << image.error_text();
    auto machine = ::zolvak::testing::play_machine(std::move(*image));
    ::testing::internal::CaptureStderr();
    // Arming with that pin prints nothing to standard error and returns a report that names the
    // pinned driver.
    const std::string report = sound::arm_engine_hle(*machine, *engine);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report, "M4A/MP2K \u2014 HLE shadow armed (pinned by package)");
    EXPECT_NE(machine->bus.mp2k_hle(), nullptr);
}

}  // namespace
}  // namespace zolvak::session
