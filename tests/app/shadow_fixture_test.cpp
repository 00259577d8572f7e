// The sound-driver shadows on assembled stand-ins of their drivers: each
// fixture streams one voice to FIFO A and keeps its driver records where the
// shadow looks. Run headless, the shadow must engage, be proven against the
// FIFO and write a shadow stream with the voice's level and period.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "scoped_env.hpp"
#include "translator/build_fixture.hpp"

namespace zolvak::app {
namespace {

using ::testing::HasSubstr;
using testing::run_binary;
using testing::RunResult;
using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;
using translator::testing::ScopedCwd;

struct Driver {
    const char* name;
    const char* rom;
    const char* armed;       // the "hle: " report
    const char* statistics;  // start of the statistics line
    s16 peak;                // of the loud stretches in the shadow stream
};

const Driver kDrivers[] = {
    // The MP2K channel plays at 254/256 of full volume (the driver's own
    // integer volume steps).
    {"mp2k", ZOLVAK_ROM_DIR "/drv_mp2k.gba",
     "hle: M4A/MP2K — HLE shadow armed (SoundMainRAM 0x03000100)\n", "mp2k: hooks=", 6096},
    {"gax", ZOLVAK_ROM_DIR "/drv_gax.gba",
     "hle: GAX 3.05 — HLE shadow armed (work block located at runtime)\n", "gax: hooks=", 6144},
    {"rdrv", ZOLVAK_ROM_DIR "/drv_rdrv.gba",
     "hle: in-house (R) — HLE shadow armed (mixer blob located at runtime)\n",
     "rdrv: hooks=", 6144},
};

// The statistics line of `prefix` in `err`.
std::string line_of(const std::string& err, const std::string& prefix) {
    const std::size_t at = err.find(prefix);
    if (at == std::string::npos) return "";
    return err.substr(at, err.find('\n', at) - at);
}

// Left channel of a 16-bit stereo WAV written by the audio dump.
std::vector<s16> left_channel(const std::string& wav) {
    std::vector<s16> left;
    for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) {
        s16 v;
        std::memcpy(&v, wav.data() + at, sizeof v);
        left.push_back(v);
    }
    return left;
}

class ShadowFixture : public ::testing::TestWithParam<Driver> {};

TEST_P(ShadowFixture, FramesProvesTheShadowAndDumpsTheVoice) {
    const Driver& d = GetParam();
    TempDir dir;
    const std::string prefix = (dir.path() / "audio").string();
    ScopedEnv arm("ZOLVAK_MP2K", "");
    ScopedEnv dump("ZOLVAK_DUMP_AUDIO", prefix);
    const RunResult run = run_binary(ZOLVAK_BINARY, {"frames", d.rom, "--frames", "300"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(d.armed));
    // One hook per frame after the first VBlank.
    EXPECT_THAT(line_of(run.err, d.statistics), HasSubstr(std::string(d.statistics) + "299 "));
    EXPECT_THAT(line_of(run.err, d.statistics), HasSubstr("proven=true engaged=true active=true"));

    // The voice is a square wave of 16 samples at 15,768 Hz, loud stretches
    // at 96/128: in the shadow stream (a quarter of full scale) a peak of
    // 6,144 at full volume and 66.5 output samples per period. The third
    // second is before any gain calibration.
    const std::vector<s16> left = left_channel(slurp(prefix + ".hle.wav"));
    ASSERT_GT(left.size(), 3u * 65536);
    const std::vector<s16> second(left.begin() + 2 * 65536, left.begin() + 3 * 65536);
    EXPECT_EQ(*std::max_element(second.begin(), second.end()), d.peak);
    EXPECT_EQ(*std::min_element(second.begin(), second.end()), -d.peak);
    std::vector<std::size_t> rising;
    for (std::size_t i = 1; i < second.size(); ++i) {
        if (second[i - 1] < 0 && second[i] >= 0) rising.push_back(i);
    }
    ASSERT_GT(rising.size(), 100u);
    const double period = static_cast<double>(rising.back() - rising.front()) /
                          static_cast<double>(rising.size() - 1);
    EXPECT_NEAR(period, 65536.0 * 16 / 15768, 0.5);
}

TEST_P(ShadowFixture, RuncOnTranslatedCodeProvesTheShadow) {
    const Driver& d = GetParam();
    TempDir dir;
    ScopedCwd cwd(dir.path());
    const RunResult built = run_binary(ZOLVAK_BINARY, {"build", d.rom});
    ASSERT_EQ(built.status, 0) << built.err;
    ScopedEnv arm("ZOLVAK_MP2K", "1");
    const RunResult run = run_binary(ZOLVAK_BINARY, {"runc", d.rom, "--frames", "300"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(d.armed));
    // Translated code reaches the pin too: one hook per driver call, as on
    // the interpreter.
    EXPECT_THAT(line_of(run.err, d.statistics), HasSubstr(std::string(d.statistics) + "299 "));
    EXPECT_THAT(line_of(run.err, d.statistics), HasSubstr("proven=true engaged=true active=true"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, ShadowFixture, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zolvak::app
