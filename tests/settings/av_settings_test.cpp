/*
 * Checks the a/v settings record against its text file. write_av_cfg emits a header and every key
 * in one fixed order. parse_av_cfg reads text back with a rule for each key and keeps the default
 * for anything it does not accept. load_av_settings and save_av_settings carry that text through
 * av.cfg in the folder the environment selects. The cases cover round trips, clamping, case
 * handling, trimming, comments, unreadable files and failed saves.
 */
#include "settings/av_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <string>

#include "scoped_env.hpp"
#include "settings/cfg_text.hpp"
#include "settings_fixture.hpp"

namespace zolvak::settings {
namespace {
namespace fs = std::filesystem;
using testing::ConfigFolder;
using testing::read_all;
using zolvak::testing::ScopedEnv;

// The exact bytes written for AvSettings::defaults(): a header line, then one line per key,
// eighteen lines in all.
constexpr std::string_view kDefaultText =
    "# gba-zolvak a/v settings\n"
    "audio.enhanced = false\n"
    "audio.volume = 1\n"
    "ff.speed = 4\n"
    "ff.audio = silent\n"
    "video.brightness = 1\n"
    "video.screen = raw\n"
    "video.darken = auto\n"
    "video.response = smart\n"
    "video.response_keep = auto\n"
    "video.grid = auto\n"
    "video.scaling = nearest\n"
    "video.gamut = auto\n"
    "video.vsync = false\n"
    "video.fullscreen = true\n"
    "video.aspect = 16:9\n"
    "bubble.size = 1\n"
    "bubble.length = 1\n";

// The value a record writes for one key.
std::string written_value(const AvSettings& settings, std::string_view key) {
    // Writes the whole record and pulls out one key's value, so each check sees the value exactly
    // as it would land in av.cfg.
    return testing::value_in(write_av_cfg(settings), key);
}

TEST(AvSettings, DefaultsWriteTheFullFile) {
    EXPECT_EQ(write_av_cfg(AvSettings::defaults()), kDefaultText);
    EXPECT_EQ(parse_av_cfg(kDefaultText), AvSettings::defaults());
    // Empty text parses to the defaults, because every key that is absent keeps its default.
    EXPECT_EQ(parse_av_cfg(""), AvSettings::defaults());
}

TEST(AvSettings, EveryKeyRoundTrips) {
    AvSettings changed;
    changed.audio_enhanced = true;
    changed.audio_volume = 0.3f;
    changed.ff_speed = 1.5f;
    changed.ff_audio = "fast";
    changed.video_brightness = 1.7f;
    changed.video_screen = "backlit";
    changed.video_darken = "0.4";
    changed.video_response = "persistence";
    changed.video_response_keep = "0.25";
    changed.video_grid = "0.7";
    changed.video_scaling = "epx";
    changed.video_gamut = "display-p3";
    changed.video_vsync = true;
    changed.video_fullscreen = false;
    changed.video_aspect = "21:9";
    changed.bubble_size = 0.55f;
    changed.bubble_length = 1.9f;
    // Every field is changed away from its default. The 18 line feeds checked below show that no
    // key is dropped or written twice.
    const std::string text = write_av_cfg(changed);
    EXPECT_EQ(parse_av_cfg(text), changed);
    EXPECT_EQ(written_value(changed, "audio.volume"), "0.3");
    EXPECT_EQ(written_value(changed, "bubble.size"), "0.55");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
}

// Floats are written in their shortest form without an exponent and read
// back to the same 32-bit value, across the range the fields allow.
TEST(AvSettings, FloatTextReadsBackExactly) {
    // Positive floats sort in the same order as their bit patterns read as u32, so stepping
    // through the bits walks the values upward from 1e-30 to 2.0. The fixed stride samples the
    // range rather than visiting every pattern, and ASSERT stops at the first text that fails.
    const u32 first = std::bit_cast<u32>(1e-30f);
    const u32 last = std::bit_cast<u32>(2.0f);
    for (u32 bits = first; bits <= last; bits += 7919) {
        const float value = std::bit_cast<float>(bits);
        const std::string text = format_shortest_f32(value);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        ASSERT_EQ(parse_finite_f32(text), value) << text;
    }
    // Shortest means no padding digits: 0.8f is written "0.8", and a whole 4.0f drops its fraction
    // to become "4".
    EXPECT_EQ(format_shortest_f32(0.8f), "0.8");
    EXPECT_EQ(format_shortest_f32(4.0f), "4");
}

struct LineCase {
    std::string_view text;
    std::string_view key;
    std::string_view value;  // as the record writes it afterwards
};

TEST(AvSettings, LinesApplyByTheKeysRules) {
    // Numbers out of range are clamped: volume 2 becomes 1 and -3 becomes 0, brightness 3 becomes
    // 2, bubble.size 0.1 becomes 0.5. For volume, NaN after 0.5 keeps 0.5, and inf, 1e60, "loud",
    // "0x1" and "+-1" all end at 1. A ff.speed of 2.5 after 2 keeps 2. Booleans do not share one
    // case rule: vsync and audio.enhanced take "true" in any case, "yes" after "true" turns vsync
    // back off, fullscreen ignores "False", and "no" after "false" keeps it false.
    const LineCase cases[] = {
        {"ff.speed = 8", "ff.speed", "4"},
        {"ff.speed = 1", "ff.speed", "1.5"},
        {"ff.speed = 3", "ff.speed", "3"},
        {"ff.speed = 2\nff.speed = 2.5", "ff.speed", "2"},
        {"ff.speed = 0", "ff.speed", "4"},
        {"audio.volume = 2", "audio.volume", "1"},
        {"audio.volume = -3", "audio.volume", "0"},
        {"audio.volume = 0.5\naudio.volume = NaN", "audio.volume", "0.5"},
        {"audio.volume = inf", "audio.volume", "1"},
        {"audio.volume = 1e60", "audio.volume", "1"},
        {"audio.volume = loud", "audio.volume", "1"},
        {"audio.volume = +.25", "audio.volume", "0.25"},
        {"audio.volume = 25e-2", "audio.volume", "0.25"},
        {"audio.volume = 0x1", "audio.volume", "1"},
        {"audio.volume = +-1", "audio.volume", "1"},
        {"video.brightness = 3", "video.brightness", "2"},
        {"bubble.size = 0.1", "bubble.size", "0.5"},
        {"bubble.length = 0.1", "bubble.length", "1"},
        {"bubble.size = 9", "bubble.size", "2"},
        {"bubble.length = 9", "bubble.length", "2"},
        {"video.vsync = TRUE", "video.vsync", "true"},
        {"video.vsync = true\nvideo.vsync = yes", "video.vsync", "false"},
        {"audio.enhanced = tRuE", "audio.enhanced", "true"},
        {"video.fullscreen = False", "video.fullscreen", "true"},
        {"video.fullscreen = false", "video.fullscreen", "false"},
        {"video.fullscreen = false\nvideo.fullscreen = no", "video.fullscreen", "false"},
        {"ff.audio = Fast", "ff.audio", "silent"},
        {"ff.audio = fast", "ff.audio", "fast"},
        {"ff.audio = normal", "ff.audio", "normal"},
        {"video.screen = Backlit", "video.screen", "backlit"},
        {"video.screen = Mystery Glow", "video.screen", "mystery glow"},
        {"video.grid = 0.3 # my favourite", "video.grid", "0.3"},
        {"video.aspect=21:9", "video.aspect", "21:9"},
        {"video.aspect = a=b", "video.aspect", "a=b"},
        {"\t video.scaling \t=\t sharp \t", "video.scaling", "sharp"},
        {"\xc2\xa0video.scaling = epx\xe3\x80\x80", "video.scaling", "epx"},  // Unicode spaces
        {"video.scaling =", "video.scaling", ""},
        {"VIDEO.SCALING = epx", "video.scaling", "nearest"},
        {"video.scaling epx", "video.scaling", "nearest"},
        {"# video.scaling = epx", "video.scaling", "nearest"},
        {"video.scaling = sharp\r\nvideo.gamut = srgb\r\n", "video.scaling", "sharp"},
        {"video.scaling = sharp\r\nvideo.gamut = srgb\r\n", "video.gamut", "srgb"},
        {"video.scaling = sharp", "video.scaling", "sharp"},  // no final line feed
    };
    // Keys are case-sensitive, lines without '=' are skipped, and the value starts after the first
    // '='. A '#' begins a comment. Tabs, carriage returns and Unicode spaces around keys and
    // values are trimmed, and an empty value is accepted. ff.audio rejects "Fast" and stays
    // "silent", while video.screen lowercases any text, even the unknown "Mystery Glow".
    for (const LineCase& c : cases) {
        EXPECT_EQ(written_value(parse_av_cfg(c.text), c.key), c.value) << c.text;
    }
}

TEST(AvSettings, LoadUsesDefaultsWithoutAUsableFile) {
    {
        // With neither XDG_CONFIG_HOME nor HOME set there is no folder to read, and loading falls
        // back to the defaults without an error.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(load_av_settings(), AvSettings::defaults());
    }
    ConfigFolder config;
    EXPECT_EQ(load_av_settings(), AvSettings::defaults());
    config.put("av.cfg", "video.screen = unlit\nvideo.aspect = 16:10\xff\n");
    EXPECT_EQ(load_av_settings(), AvSettings::defaults());  // not UTF-8: ignored whole
    config.put("av.cfg", "video.screen = unlit\n");
    EXPECT_EQ(load_av_settings().video_screen, "unlit");
    fs::remove(config.folder() / "av.cfg");
    // A folder sitting where av.cfg should be is not read either, so the result is the defaults.
    fs::create_directories(config.folder() / "av.cfg");
    EXPECT_EQ(load_av_settings(), AvSettings::defaults());
    // A pipe is not read (reading it would wait for a writer forever).
    fs::remove(config.folder() / "av.cfg");
    ASSERT_EQ(::mkfifo((config.folder() / "av.cfg").c_str(), 0600), 0);
    EXPECT_EQ(load_av_settings(), AvSettings::defaults());
}

TEST(AvSettings, SaveReplacesTheWholeFile) {
    ConfigFolder config;
    AvSettings settings;
    settings.video_aspect = "32:9";
    ASSERT_TRUE(save_av_settings(settings).ok());  // creates the folder
    EXPECT_EQ(load_av_settings(), settings);
    const std::optional<std::string> first = read_all(config.folder() / "av.cfg");

    // A hand-edited file with a comment and an unknown key loads to the same record. Saving it
    // twice gives bytes equal to the first save, so the output depends only on the record and a
    // repeated save changes nothing.
    config.put("av.cfg", "# mine\nunknown.key = 1\nvideo.aspect = 32:9\n");
    const AvSettings loaded = load_av_settings();
    ASSERT_TRUE(save_av_settings(loaded).ok());
    ASSERT_TRUE(save_av_settings(loaded).ok());
    EXPECT_EQ(read_all(config.folder() / "av.cfg"), first);
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(config.folder()), fs::directory_iterator()), 1);
}

TEST(AvSettings, SaveFailuresReportAndKeepWhatWasThere) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        // With no folder to write to, the save fails with the text "no config directory".
        const Status status = save_av_settings(AvSettings::defaults());
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error_text(), "no config directory");
    }
    testing::TempDir dir;
    dir.write("plain", "not a folder");
    {
        // XDG_CONFIG_HOME points at a plain file, so creating the folder fails. The OS error text
        // is passed through as it stands, and the file's contents stay as they were.
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "plain").string());
        const Status status = save_av_settings(AvSettings::defaults());
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error_text(), "Not a directory (os error 20)");
        EXPECT_EQ(read_all(dir.path() / "plain"), "not a folder");
    }
    ConfigFolder config;
    // When av.cfg is a folder with contents, the save fails and leaves that folder and its
    // contents in place.
    fs::create_directories(config.folder() / "av.cfg" / "keep");
    EXPECT_FALSE(save_av_settings(AvSettings::defaults()).ok());
    EXPECT_TRUE(fs::is_directory(config.folder() / "av.cfg" / "keep"));
}

}  // namespace
}  // namespace zolvak::settings
