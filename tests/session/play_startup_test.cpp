// Start-up rules of the play command that need no window: options, image
// size limits and pins, the package manifest and its image search, the
// cartridge save location with a scripted file dialog, and the zoom limit.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "scoped_env.hpp"
#include "session/manifest.hpp"
#include "session/play_startup.hpp"
#include "session/save_location.hpp"
#include "support/fixtures.hpp"
#include "translator/cache.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    // The folder name joins the tag, the process id and a counter that rises with every TempDir in
    // the process, so two folders with the same tag never collide. Any leftover at that path is
    // removed before the folder is made.
    explicit TempDir(std::string_view tag)
        : path_(fs::temp_directory_path() /
                fmt::format("zolvak-{}-{}-{}", tag, ::getpid(), counter_++)) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Creates or truncates the file and writes the bytes as they are; binary mode keeps them
// unchanged.
void write_bytes(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Fills `size` bytes with `fill` and, when there are more than three bytes, sets byte 3 to 0xEA.
// Tests hash these bytes to make the pins that an image must match.
std::vector<u8> image_bytes(std::size_t size, u8 fill = 0) {
    std::vector<u8> bytes(size, fill);
    if (size > 3) bytes[3] = 0xEA;  // an ARM branch at the entry point
    return bytes;
}

// ---- Options --------------------------------------------------------------

struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    // When this is empty, parsing must fail with exactly `error`.
    std::optional<PlayOptions> want;  // none: `error` is expected
    std::string error;
};

PlayOptions with_image(std::string image) {
    PlayOptions options;
    options.image = std::move(image);
    return options;
}

// Built at run time, because the expected options are assembled field by field.
std::vector<OptionsCase> options_cases() {
    PlayOptions all = with_image("game.gba");
    // A chained assignment sets all five switches to true.
    all.stats = all.status = all.interp = all.no_bios = all.record_labels = true;
    all.gamedb = "db2";
    PlayOptions bios_named_like_option = with_image("game.gba");
    bios_named_like_option.bios = "--no-bios";
    // The rows show the parser's rules: a later --gamedb replaces an earlier one (db1 becomes
    // db2); --bios takes the next argument even when it looks like an option; an unknown
    // double-hyphen word becomes the image; a missing value or a second path is an error.
    return {
        {"NothingGiven", {}, PlayOptions{}, ""},
        {"EveryOptionInAnyOrderLaterValueWins",
         {"--stats", "--gamedb", "db1", "game.gba", "--status", "--interp", "--no-bios",
          "--record-labels", "--gamedb", "db2"},
         all,
         ""},
        {"ValueIsTheNextArgumentWhateverItLooksLike",
         {"game.gba", "--bios", "--no-bios"},
         bios_named_like_option,
         ""},
        {"UnknownDoubleHyphenWordIsTheImage", {"--fullscreen"}, with_image("--fullscreen"), ""},
        {"BiosWithoutValue", {"game.gba", "--bios"}, std::nullopt, "--bios needs a value"},
        {"GamedbWithoutValue", {"--gamedb"}, std::nullopt, "--gamedb needs a value"},
        {"SecondPathNamed", {"a.gba", "b.gba"}, std::nullopt, "unexpected argument b.gba"},
    };
}

class PlayOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(PlayOptionsTest, Parses) {
    const OptionsCase& c = GetParam();
    const auto parsed = parse_play_args(c.args);
    if (c.want) {
        ASSERT_TRUE(parsed.ok()) << parsed.error_text();
        EXPECT_EQ(*parsed, *c.want);
    } else {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error_text(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Play, PlayOptionsTest, ::testing::ValuesIn(options_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Image checks ---------------------------------------------------------

struct ImageCase {
    const char* name;
    // Large sizes come from resize_file, so a file of several gigabytes costs almost no disk
    // space.
    u64 size;           // written sparse when large
    bool branch;        // byte 3 is 0xEA
    std::string error;  // "{path}" stands for the file's path; empty: accepted
};

class ImageSizeTest : public ::testing::TestWithParam<ImageCase> {};

// Writes the four head bytes (byte 3 is 0xEA only when `branch`), then grows or cuts the file to
// c.size.
TEST_P(ImageSizeTest, Checks) {
    const ImageCase& c = GetParam();
    TempDir dir("image");
    const fs::path path = dir / "game.gba";
    {
        std::ofstream out(path, std::ios::binary);
        if (c.size > 3) {
            const char head[4] = {0, 0, 0, static_cast<char>(c.branch ? 0xEA : 0x00)};
            out.write(head, 4);
        }
    }
    // resize_file fills the added space with zeros; for the 4 GB case the check has to refuse by
    // the file's size, before any bytes are read.
    fs::resize_file(path, c.size);
    const auto image = read_cartridge_image(path);
    if (c.error.empty()) {
        ASSERT_TRUE(image.ok()) << image.error_text();
        EXPECT_EQ(image->size(), c.size);
    } else {
        ASSERT_FALSE(image.ok());
        std::string want = c.error;
        // Replaces only the first "{path}", since every message here holds it once.
        want.replace(want.find("{path}"), 6, path.string());
        EXPECT_EQ(image.error_text(), want);
    }
}

// 192 bytes is the smallest size accepted, and 32 << 20 bytes (32 MB) the largest. Sizes in the
// messages are whole megabytes rounded down: (32 << 20) + 1 still shows "32 MB", and 4 << 30 bytes
// shows as 4096 MB.
INSTANTIATE_TEST_SUITE_P(
    Play, ImageSizeTest,
    ::testing::Values(
        ImageCase{"SmallerThanHeader", 191, true,
                  "{path}: not a GBA cartridge image (191 bytes is smaller than the cartridge "
                  "header)"},
        ImageCase{"ExactlyTheHeader", 192, true, ""},
        ImageCase{"NoEntryBranchStillPlays", 4096, false, ""},
        ImageCase{"ExactlyTheCartridgeSpace", u64{32} << 20, true, ""},
        ImageCase{"OneByteBeyondTheCartridgeSpace", (u64{32} << 20) + 1, true,
                  "{path}: not a GBA cartridge image (32 MB exceeds the 32 MB cartridge space)"},
        ImageCase{"FarBeyondIsRefusedBeforeReading", u64{4} << 30, true,
                  "{path}: not a GBA cartridge image (4096 MB exceeds the 32 MB cartridge "
                  "space)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device and a folder are both refused by file type before any read. A missing file reports the
// system's error text with its number, here 2.
TEST(PlayImage, DevicesAndFoldersFailAtOnce) {
    const auto zero = read_cartridge_image("/dev/zero");
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error_text(), "/dev/zero: not a regular file");
    TempDir dir("imagedir");
    const auto folder = read_cartridge_image(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error_text(), dir.path().string() + ": not a regular file");
    const auto missing = read_cartridge_image(dir / "none.gba");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(),
              (dir / "none.gba").string() + ": No such file or directory (os error 2)");
}

// The pin of 64 'a' characters differs from the image's hash. The refusal shows the first 16 hex
// digits of each, followed by an ellipsis, and a pin equal to the hash passes.
TEST(PlayImage, PinMismatchShowsSixteenCharactersOfEach) {
    PackManifest manifest;
    manifest.rom_sha256 = std::string(64, 'a');
    const std::vector<u8> image = image_bytes(256);
    const Status checked = check_image_pin(manifest, "game.gba", sha256_hex(image));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error_text(),
              fmt::format("this package plays exactly one cartridge image (sha256 {}…); "
                          "game.gba hashes to {}…",
                          std::string(16, 'a'), sha256_hex(image).substr(0, 16)));
    manifest.rom_sha256 = sha256_hex(image);
    EXPECT_TRUE(check_image_pin(manifest, "game.gba", sha256_hex(image)).ok());
}

// ---- Manifest -------------------------------------------------------------

struct ManifestCase {
    const char* name;
    std::string toml;
    std::string error;  // "{path}" = the manifest's path; empty: accepted
    // For accepted cases, the expected manifest; the folder it was read from is cleared before the
    // comparison.
    PackManifest want;  // compared without `dir`
};

// The rom pin is upper-case 'A', while manifest_with expects 'a', so the reader stores pins in
// lower case.
const std::string kRom(64, 'A');
const std::string kBios(64, 'b');

std::string pins(std::string_view rom = kRom, std::string_view bios = kBios) {
    return fmt::format("[image]\nrom-sha256 = \"{}\"\nbios-sha256 = \"{}\"\n", rom, bios);
}

// The expected manifest for an accepted case: a lower-case rom pin, kBios and game.so, with any
// other defaults left as they are; `change` then adjusts single fields.
PackManifest manifest_with(std::function<void(PackManifest&)> change) {
    PackManifest m;
    m.rom_sha256 = std::string(64, 'a');
    m.bios_sha256 = kBios;
    m.translation_file = "game.so";
    change(m);
    return m;
}

std::vector<ManifestCase> manifest_cases() {
    const std::string translation = "[translation]\nfile = \"game.so\"\n";
    // "AUTO" leaves engine_hle unset, as if no key were given. A string "no" or an integer 0 for a
    // switch leaves the default, so only a boolean false turns a switch off. An integer rom pin is
    // reported as missing. A pin must be exactly 64 hex digits.
    return {
        {"MinimalWithUpperCasePin", pins() + translation, "", manifest_with([](auto&) {})},
        {"EveryKey",
         pins() + translation +
             "[package]\nname = \"Qorv\"\n[runtime]\ninterpreter = false\nmenu = false\n"
             "engine-hle = \"MP2K\"\n",
         "", manifest_with([](PackManifest& m) {
             m.name = "Qorv";
             m.interpreter = false;
             m.menu = false;
             // The manifest says "MP2K"; the reader keeps it in lower case.
             m.engine_hle = "mp2k";
         })},
        {"AutoEngineInAnyCaseDetects", pins() + translation + "[runtime]\nengine-hle = \"AUTO\"\n",
         "", manifest_with([](auto&) {})},
        {"SwitchOfWrongTypeCountsAsTrue",
         pins() + translation + "[runtime]\ninterpreter = \"no\"\nmenu = 0\n", "",
         manifest_with([](auto&) {})},
        {"MissingBiosPin",
         fmt::format("[image]\nrom-sha256 = \"{}\"\n", kRom) + translation,
         "{path}: missing image.bios-sha256",
         {}},
        {"RomPinNotAString",
         "[image]\nrom-sha256 = 5\n" + translation,
         "{path}: missing image.rom-sha256",
         {}},
        {"MissingTranslation", pins(), "{path}: missing translation.file", {}},
        {"ShortPin", pins(std::string(63, 'a')) + translation, "{path}: malformed sha pin", {}},
        {"LongBiosPin",
         pins(kRom, std::string(65, 'b')) + translation,
         "{path}: malformed sha pin",
         {}},
        {"PinWithG",
         pins(std::string(63, 'a') + "g") + translation,
         "{path}: malformed sha pin",
         {}},
        // The translation's code runs when it is loaded: it must be the
        // package's own file.
        {"TranslationInASubfolder", pins() + "[translation]\nfile = \"lib/game.so\"\n", "",
         manifest_with([](PackManifest& m) { m.translation_file = "lib/game.so"; })},
        {"TranslationByAbsolutePath",
         pins() + "[translation]\nfile = \"/tmp/game.so\"\n",
         "{path}: translation.file must name a file inside the package folder",
         {}},
        {"TranslationAboveThePackage",
         pins() + "[translation]\nfile = \"lib/../../game.so\"\n",
         "{path}: translation.file must name a file inside the package folder",
         {}},
        {"TranslationNamingTheFolder",
         pins() + "[translation]\nfile = \"lib/\"\n",
         "{path}: translation.file must name a file inside the package folder",
         {}},
    };
}

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTest, Reads) {
    const ManifestCase& c = GetParam();
    TempDir dir("manifest");
    write_text(dir / kPackManifestName, c.toml);
    const auto read = read_pack_manifest_in(dir.path());
    if (!c.error.empty()) {
        ASSERT_FALSE(read.ok());
        std::string want = c.error;
        // The expected error text names the manifest file itself, not its folder.
        want.replace(want.find("{path}"), 6, (dir / kPackManifestName).string());
        EXPECT_EQ(read.error_text(), want);
        return;
    }
    ASSERT_TRUE(read.ok()) << read.error_text();
    ASSERT_TRUE(read->has_value());
    PackManifest got = **read;
    // `dir` is filled in with the folder that was read. It is cleared afterwards because every
    // expected manifest leaves it empty.
    EXPECT_EQ(got.dir, dir.path());
    got.dir.clear();
    EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(Play, ManifestTest, ::testing::ValuesIn(manifest_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The packaged translation is opened only where play runs translated code,
// and only when it passes the checks of a cached one; a library that is
// refused never runs its constructor (which leaves a marker file).
TEST(PlayManifest, TranslationLoadsOnlyWhenCheckedAndNotInterpreting) {
    TempDir dir("packlib");
    const fs::path marker = dir / "constructor-ran";
    // The marker library's constructor leaves a file at the path in this variable, so the marker's
    // absence proves the library was never loaded.
    ScopedEnv marker_env("ZOLVAK_TEST_MARKER", marker.string());
    fs::copy_file(PACK_MARKER_LIBRARY, dir / "game.so");
    fs::create_symlink(dir / "game.so", dir / "link.so");
    PackManifest manifest;
    manifest.dir = dir.path();
    const std::string digest(64, 'a');

    manifest.translation_file = "game.so";
    // Records a check for game.so against `digest`; the record is the game.so.check file that
    // later steps move and remove.
    ASSERT_TRUE(translator::record_library_check(dir / "game.so", digest).ok());
    // With interpreting on (true), the result is success with no library, and the constructor
    // never runs.
    const auto interp = load_pack_translation(manifest, digest, true);
    ASSERT_TRUE(interp.ok()) << interp.error_text();
    EXPECT_FALSE(interp->has_value());
    EXPECT_FALSE(fs::exists(marker));

    // A check recorded for one image digest does not cover another: a digest of 'b' characters is
    // refused.
    const auto other_image = load_pack_translation(manifest, std::string(64, 'b'), false);
    ASSERT_FALSE(other_image.ok());
    EXPECT_EQ(other_image.error_text(),
              (dir / "game.so").string() + ": it differs from the library recorded for this image");

    // A folder of the package that links elsewhere.
    TempDir outside("packoutside");
    fs::copy_file(dir / "game.so", outside / "game.so");
    ASSERT_TRUE(translator::record_library_check(outside / "game.so", digest).ok());
    // "lib" inside the package is a link to a folder outside it. That copy has its own valid
    // check, yet it is refused as not inside the package.
    fs::create_directory_symlink(outside.path(), dir / "lib");
    manifest.translation_file = "lib/game.so";
    const auto linked_folder = load_pack_translation(manifest, digest, false);
    ASSERT_FALSE(linked_folder.ok());
    EXPECT_EQ(linked_folder.error_text(),
              (dir / "lib" / "game.so").string() + ": not inside the package folder");

    // link.so points at the checked game.so, and is still refused for being a symbolic link.
    manifest.translation_file = "link.so";
    const auto link = load_pack_translation(manifest, digest, false);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error_text(), (dir / "link.so").string() + ": it is a symbolic link");

    // A check file that is there but may not be trusted says what is wrong
    // with it, not that there is none.
    manifest.translation_file = "game.so";
    // Changing a file's owner needs root, so the foreign-owner step runs only as root; 65534 is
    // simply a user id other than root's. Ownership is handed back afterwards so that the later
    // steps run on the same file.
    constexpr uid_t kOtherUser = 65534;
    if (::getuid() == 0) {
        ASSERT_EQ(::chown((dir / "game.so.check").c_str(), kOtherUser, kOtherUser), 0);
        const auto foreign = load_pack_translation(manifest, digest, false);
        ASSERT_FALSE(foreign.ok());
        EXPECT_EQ(foreign.error_text(), (dir / "game.so").string() +
                                            ": its check file game.so.check is owned by another "
                                            "user");
        ASSERT_EQ(::chown((dir / "game.so.check").c_str(), 0, 0), 0);
    }
    // The check file is replaced by a link to an identical copy of itself: its contents would
    // pass, but a check file behind a link is refused.
    fs::rename(dir / "game.so.check", dir / "kept.check");
    fs::create_symlink(dir / "kept.check", dir / "game.so.check");
    const auto linked_check = load_pack_translation(manifest, digest, false);
    ASSERT_FALSE(linked_check.ok());
    EXPECT_EQ(linked_check.error_text(),
              (dir / "game.so").string() + ": its check file game.so.check is a symbolic link");

    // With no check file the load is refused, and the marker is still absent after every refusal
    // above.
    fs::remove(dir / "game.so.check");
    const auto unchecked = load_pack_translation(manifest, digest, false);
    ASSERT_FALSE(unchecked.ok());
    EXPECT_EQ(unchecked.error_text(), (dir / "game.so").string() + ": no check file");
    EXPECT_FALSE(fs::exists(marker));
}

// With no manifest, the result is success with no value. A folder carrying the manifest's name
// counts as no manifest too.
TEST(PlayManifest, NoneWithoutAFileOfThatName) {
    TempDir dir("nomanifest");
    auto absent = read_pack_manifest_in(dir.path());
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
    fs::create_directory(dir / kPackManifestName);  // a folder is not a manifest
    auto folder = read_pack_manifest_in(dir.path());
    ASSERT_TRUE(folder.ok());
    EXPECT_FALSE(folder->has_value());
}

TEST(PlayManifest, SyntaxErrorNamesTheFile) {
    TempDir dir("badmanifest");
    write_text(dir / kPackManifestName, "[image\n");
    const auto read = read_pack_manifest_in(dir.path());
    ASSERT_FALSE(read.ok());
    // Only the prefix is pinned: the manifest's path and ": ". The rest of the text comes from the
    // parser.
    EXPECT_TRUE(read.error_text().starts_with((dir / kPackManifestName).string() + ": "));
}

TEST(PlayManifest, ImageSearchTakesTheFirstMatchByNameThenTheConfigFolder) {
    TempDir dir("packdir");
    TempDir config("packconfig");
    // Points the config-folder search into a temporary folder, so a real config folder on the
    // machine cannot decide the outcome.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const std::vector<u8> pinned = image_bytes(512, 7);
    const std::vector<u8> other = image_bytes(512, 9);
    PackManifest manifest;
    manifest.dir = dir.path();
    manifest.rom_sha256 = sha256_hex(pinned);

    fs::create_directories(config / "QORVZolvak");
    write_bytes(config / "QORVZolvak" / "mine.gba", pinned);
    write_bytes(dir / "a.gba", other);
    // The search takes only names ending in lower-case ".gba": Z.GBA is skipped, and for ".gba"
    // std::filesystem sees a file with no extension, so it is skipped too. That leaves only a.gba,
    // whose bytes do not match, and the config copy is found.
    write_bytes(dir / "Z.GBA", pinned);  // upper-case extension: never considered
    write_bytes(dir / ".gba", pinned);   // no extension at all
    auto found = find_pack_image(manifest);
    ASSERT_TRUE(found.ok()) << found.error_text();
    EXPECT_EQ(*found, config / "QORVZolvak" / "mine.gba");

    // Once two matching images stand in the package folder, they win over the config folder, and
    // b.gba is taken before c.gba by name.
    write_bytes(dir / "c.gba", pinned);
    write_bytes(dir / "b.gba", pinned);
    found = find_pack_image(manifest);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, dir / "b.gba");

    fs::remove_all(config / "QORVZolvak");
    fs::remove(dir / "b.gba");
    fs::remove(dir / "c.gba");
    found = find_pack_image(manifest);
    ASSERT_FALSE(found.ok());
    // When nothing matches, the message gives the pin's first 16 hex digits and the package folder
    // where a dump should be placed.
    EXPECT_EQ(found.error_text(),
              fmt::format("this package plays exactly one cartridge image (sha256 {}…) and none "
                          "was found.\nPlace your own dump (.gba) next to the executable:\n  {}",
                          manifest.rom_sha256.substr(0, 16), dir.path().string()));
}

// ---- Save location --------------------------------------------------------

// Stands in for the desktop's file dialog: answers with a scripted pick and
// remembers what it was asked.
class ScriptedDialog final : public SaveDialog {
public:
    // `pick` is a file name relative to the folder the dialog was asked to start in; with no pick,
    // the dialog acts as if Cancel were chosen.
    explicit ScriptedDialog(std::optional<std::string> pick) : pick_(std::move(pick)) {}
    std::optional<fs::path> pick_file(const Request& request) override {
        ++shown;
        asked = request;
        if (!pick_) return std::nullopt;
        return request.start_folder / *pick_;
    }
    int shown = 0;
    Request asked;

private:
    std::optional<std::string> pick_;
};

struct SaveCase {
    const char* name;
    std::vector<std::pair<std::string, u64>> files;  // beside game.gba, with sizes
    std::optional<std::string> pick;                 // the dialog's answer
    std::string want;                                // file name in the folder
    int dialogs;
};

class SaveLocationTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveLocationTest, Resolves) {
    const SaveCase& c = GetParam();
    TempDir dir("saves");
    TempDir data("savedata");
    // Unsets the save-path override and points the data folder into a temporary one, so neither a
    // real override nor a remembered save can take part.
    ScopedEnv override_path("QORV_SAVE_PATH", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    write_bytes(dir / "game.gba", image_bytes(256));
    for (const auto& [name, size] : c.files) write_bytes(dir / name, std::vector<u8>(size, 0xFF));
    ScriptedDialog dialog(c.pick);
    // The request names the image, SRAM backup memory, and true (the image is of the game); SRAM
    // takes saves of 32768 or 65536 bytes.
    const auto save = resolve_save_path({dir / "game.gba", core::BackupKind::Sram, true}, dialog);
    ASSERT_TRUE(save.ok()) << save.error_text();
    EXPECT_EQ(*save, dir / c.want);
    EXPECT_EQ(dialog.shown, c.dialogs);
    if (dialog.shown > 0) {
        EXPECT_EQ(dialog.asked.title, "Choose your QORV save - Cancel to start a new save");
        EXPECT_EQ(dialog.asked.filter_name, "Game Boy Advance save");
        EXPECT_EQ(dialog.asked.extensions, std::vector<std::string>{"sav"});
        EXPECT_EQ(dialog.asked.start_folder, dir.path());
    }
}

// The dialog is shown only when a save of another name fits SRAM: a lone 131072-byte save is
// ignored even though a pick is scripted. A save and its legacy backup count as one save. Cancel
// always starts game.sav beside the image.
INSTANTIATE_TEST_SUITE_P(
    Play, SaveLocationTest,
    ::testing::Values(SaveCase{"NoSaveStartsTheImagesOwn", {}, std::nullopt, "game.sav", 0},
                      SaveCase{"OwnSaveWinsOverOthers",
                               {{"game.sav", 65536}, {"x.sav", 65536}},
                               std::nullopt,
                               "game.sav",
                               0},
                      SaveCase{"OwnLegacyBackupOnly",
                               {{"game.sav.legacy-backup", 65536}},
                               std::nullopt,
                               "game.sav",
                               0},
                      // Another game's lone save is never taken unasked: the
                      // player picks it, or a new save starts beside the image.
                      SaveCase{"LoneOtherSaveIsAskedCancelStartsOwn",
                               {{"other.sav", 32768}},
                               std::nullopt,
                               "game.sav",
                               1},
                      SaveCase{"LoneOtherSaveWithUpperCaseExtensionPicked",
                               {{"Other.SAV", 32768}},
                               std::string("Other.SAV"),
                               "Other.SAV",
                               1},
                      SaveCase{"LoneOtherSaveThatDoesNotFitIsLeftAlone",
                               {{"other.sav", 131072}},
                               std::string("other.sav"),
                               "game.sav",
                               0},
                      SaveCase{"SaveAndItsLegacyBackupCountOnce",
                               {{"other.sav", 65536}, {"other.sav.legacy-backup", 65536}},
                               std::string("other.sav"),
                               "other.sav",
                               1},
                      SaveCase{"SeveralSavesAskTheDialogCancelStartsOwn",
                               {{"a.sav", 65536}, {"b.sav", 65536}},
                               std::nullopt,
                               "game.sav",
                               1},
                      SaveCase{"SeveralSavesAskTheDialogPickWins",
                               {{"a.sav", 65536}, {"b.sav", 65536}},
                               std::string("b.sav"),
                               "b.sav",
                               1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaySaveLocation, OverrideAndRememberedSave) {
    TempDir dir("remember");
    TempDir data("rememberdata");
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    write_bytes(dir / "game.gba", image_bytes(256));
    write_bytes(dir / "game.sav", std::vector<u8>(65536));
    write_bytes(dir / "kept.sav", std::vector<u8>(65536));
    ScriptedDialog dialog(std::nullopt);
    {
        // An empty override gives an empty path, and the dialog is not consulted.
        ScopedEnv empty("QORV_SAVE_PATH", "");
        const auto save =
            resolve_save_path({dir / "game.gba", core::BackupKind::Sram, true}, dialog);
        ASSERT_TRUE(save.ok());
        EXPECT_EQ(*save, fs::path());
    }
    ScopedEnv unset("QORV_SAVE_PATH", std::nullopt);
    // Remembers kept.sav; when it is used, the result is its canonical path, even though the
    // image's own game.sav exists.
    remember_save_path(dir / "kept.sav");
    const auto file = shared_save_path_file();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, data / "QORVZolvak" / "shared-save-path.txt");
    auto save = resolve_save_path({dir / "game.gba", core::BackupKind::Sram, true}, dialog);
    ASSERT_TRUE(save.ok());
    EXPECT_EQ(*save, fs::canonical(dir / "kept.sav"));

    // A remembered save that is gone falls through to the image's own.
    fs::remove(dir / "kept.sav");
    save = resolve_save_path({dir / "game.gba", core::BackupKind::Sram, true}, dialog);
    ASSERT_TRUE(save.ok());
    EXPECT_EQ(*save, dir / "game.sav");

    // Remembering a file that does not exist keeps the old entry.
    ::testing::internal::CaptureStderr();
    // Remembering a file that does not exist prints a refusal and leaves the stored entry as it
    // was: the canonical path of kept.sav, with no trailing newline.
    remember_save_path(dir / "never.sav");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("save: cannot remember shared save: ")) << err;
    std::ifstream in(*file);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, fs::canonical(dir.path()).string() + "/kept.sav");
}

// The remembered save is used only for an image of the game whose backup
// memory it fits; any other image goes on to its own save.
struct RememberedCase {
    const char* name;
    bool of_the_game;
    core::BackupKind kind;
    u64 remembered_size;
    // The remembered save is renamed to its legacy backup after being remembered, so only the
    // backup remains.
    bool legacy_only;  // only the remembered save's legacy backup is left
    bool used;
};

class RememberedSaveTest : public ::testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedSaveTest, UsedOnlyWhereItBelongs) {
    const RememberedCase& c = GetParam();
    TempDir dir("rememberedfor");
    TempDir data("rememberedfordata");
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    ScopedEnv unset("QORV_SAVE_PATH", std::nullopt);
    fs::create_directories(dir / "elsewhere");
    const fs::path kept = dir / "elsewhere" / "kept.sav";
    write_bytes(kept, std::vector<u8>(c.remembered_size, 0x42));
    remember_save_path(kept);
    if (c.legacy_only) fs::rename(kept, legacy_backup_path(kept));
    write_bytes(dir / "image.gba", image_bytes(256));
    ScriptedDialog dialog(std::nullopt);
    // The third field says whether the image is of the game; the save is used only when it is and
    // the save fits `kind`.
    const auto save = resolve_save_path({dir / "image.gba", c.kind, c.of_the_game}, dialog);
    ASSERT_TRUE(save.ok()) << save.error_text();
    // Even in the legacy-only case, the result is the remembered save's own canonical path, not
    // its backup's.
    EXPECT_EQ(*save, c.used ? fs::canonical(dir / "elsewhere") / "kept.sav" : dir / "image.sav");
}

// 65536 bytes fits Flash64 but not Flash128; EEPROM takes only 512 or 8192 bytes; no backup memory
// takes nothing. The image of another game never uses the save.
INSTANTIATE_TEST_SUITE_P(
    Play, RememberedSaveTest,
    ::testing::Values(
        RememberedCase{"GameImageThatFits", true, core::BackupKind::Flash64, 65536, false, true},
        RememberedCase{"GameImageLegacyBackupThatFits", true, core::BackupKind::Flash64, 65536,
                       true, true},
        RememberedCase{"ImageOfAnotherGame", false, core::BackupKind::Flash64, 65536, false, false},
        RememberedCase{"GameImageWithLargerBackup", true, core::BackupKind::Flash128, 65536, false,
                       false},
        RememberedCase{"GameImageWithEeprom", true, core::BackupKind::Eeprom, 65536, false, false},
        RememberedCase{"GameImageWithoutBackup", true, core::BackupKind::None, 65536, false,
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaySaveLocation, FailedRememberKeepsTheOldSharedSave) {
    TempDir dir("rememberfull");
    TempDir data("rememberfulldata");
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    // The long folder name makes the new path longer than the stored one, so writing it cannot fit
    // under a limit of kept.size() + 1 bytes.
    const fs::path folder = dir / "a-folder-name-long-enough-to-pass-the-limit";
    fs::create_directories(folder);
    write_bytes(dir / "kept.sav", std::vector<u8>(16));
    write_bytes(folder / "new.sav", std::vector<u8>(16));
    remember_save_path(dir / "kept.sav");
    const auto file = shared_save_path_file();
    ASSERT_TRUE(file.has_value());
    const std::string kept = fs::canonical(dir / "kept.sav").string();

    // Standard error goes to a pipe meanwhile: a captured-output file would
    // be held to the limit too.
    int pipe_fds[2];
    // Standard error is moved onto a pipe for the length of the limited write, and afterwards put
    // back on its saved descriptor.
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(stderr);
    const int saved_stderr = ::dup(2);
    ::dup2(pipe_fds[1], 2);
    {
        // The size limit applies only inside this scope, so the later reads and comparisons run
        // without it.
        testing::FileSizeLimit limit(kept.size() + 1);
        remember_save_path(folder / "new.sav");
    }
    std::fflush(stderr);
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    ::close(pipe_fds[1]);
    std::string err;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    ::close(pipe_fds[0]);
    EXPECT_TRUE(err.starts_with("save: cannot remember shared save: ")) << err;
    std::ifstream in(*file);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, kept) << "the old path is whole";
    // The shared file's folder holds only the shared file: a refused write leaves neither a
    // partial replacement nor a temporary file behind.
    for (const auto& entry : fs::directory_iterator(file->parent_path())) {
        EXPECT_EQ(entry.path().filename(), "shared-save-path.txt") << "no temporary is left";
    }
}

// Where the cartridge save is written: the save itself, or the save a
// player's own link names; any other link, and a backup that is a link,
// refuse the session with the link named.
struct TargetCase {
    const char* name;
    // Makes game.sav (and what it names) in `dir`.
    std::function<void(const fs::path& dir)> make;
    // An empty `want` means the session is refused.
    const char* want;   // path below `dir` (canonical), or empty when refused
    // The expected text is prefixed with the canonical folder and "/" before use, and every
    // "{dir}" in it is replaced by that folder.
    const char* error;  // the refusal's text after "{dir}/"
};

const TargetCase kTargets[] = {
    {"NoSaveYet", [](const fs::path&) {}, "game.sav", ""},
    {"PlainSave", [](const fs::path& d) { write_bytes(d / "game.sav", std::vector<u8>(16)); },
     "game.sav", ""},
    {"LinkToASyncedSave",
     [](const fs::path& d) {
         fs::create_directories(d / "synced");
         write_bytes(d / "synced" / "game.sav", std::vector<u8>(16));
         // The link target is relative, so it resolves against the link's own folder, to
         // synced/game.sav.
         fs::create_symlink("synced/game.sav", d / "game.sav");
     },
     "synced/game.sav", ""},
    {"LinkToAPrivateKey",
     [](const fs::path& d) {
         write_bytes(d / "id_ed25519", std::vector<u8>(16));
         // The link's target does not carry a save's name, so the save is never written through
         // it.
         fs::create_symlink(d / "id_ed25519", d / "game.sav");
     },
     "",
     "game.sav: a link to {dir}/id_ed25519, which is not a save file; the save is never written "
     "through it"},
    // A save pack's link to another of the player's saves: another game's.
    {"LinkToAnotherSaveBesideIt",
     [](const fs::path& d) {
         write_bytes(d / "Another Game (USA).sav", std::vector<u8>(16));
         fs::create_symlink("Another Game (USA).sav", d / "game.sav");
     },
     "",
     "game.sav: a link to Another Game (USA).sav, which is a save of another name; the save is "
     "never written through it"},
    {"LinkToAnotherSaveElsewhere",
     [](const fs::path& d) {
         fs::create_directories(d / "other");
         write_bytes(d / "other" / "Other.sav", std::vector<u8>(16));
         fs::create_symlink("other/Other.sav", d / "game.sav");
     },
     "",
     "game.sav: a link to other/Other.sav, which is a save of another name; the save is never "
     "written through it"},
    {"LinkToTheSameNameWithAnUpperCaseExtension",
     [](const fs::path& d) {
         fs::create_directories(d / "synced");
         write_bytes(d / "synced" / "game.SAV", std::vector<u8>(16));
         fs::create_symlink("synced/game.SAV", d / "game.sav");
     },
     "synced/game.SAV", ""},
    {"BackupThatIsAPipe",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         // A named pipe is neither a plain file nor a link, so it falls under the "not a regular
         // file" refusal.
         ASSERT_EQ(::mkfifo((d / "game.sav.bak").c_str(), 0600), 0);
     },
     "", "game.sav.bak: not a regular file; remove it, a save's backup is only ever a plain file"},
    {"LinkToNothing", [](const fs::path& d) { fs::create_symlink(d / "gone.sav", d / "game.sav"); },
     "",
     "game.sav: a link to {dir}/gone.sav, which is not a save file; the save is never written "
     "through it"},
    {"LinkToAFolder",
     [](const fs::path& d) {
         fs::create_directories(d / "folder.sav");
         fs::create_symlink(d / "folder.sav", d / "game.sav");
     },
     "",
     "game.sav: a link to {dir}/folder.sav, which is not a save file; the save is never "
     "written through it"},
    {"BackupThatIsALink",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         // The link is refused for being a link, whatever its target is and whether or not that
         // target exists.
         fs::create_symlink("../../.ssh/authorized_keys", d / "game.sav.bak");
     },
     "",
     "game.sav.bak: a symbolic link; remove it, a save's backup is never written through a link"},
    // Every write of the save replaces its backup: one under two names
    // would be cut from another game's save without a word, and one that
    // is never written through would stop every save, found after the
    // player played.
    {"BackupUnderTwoNames",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         write_bytes(d / "Another Game (USA).sav", std::vector<u8>(16));
         // The backup shares its file with another game's save, giving a link count of 2, and the
         // message reports that count.
         fs::create_hard_link(d / "Another Game (USA).sav", d / "game.sav.bak");
     },
     "",
     "game.sav.bak: one file under 2 names (a hard link), which may be another game's save; "
     "remove it, a save's backup is replaced at every save and only ever a plain file of its "
     "own"},
    {"BackupThatIsAFolder",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         fs::create_directories(d / "game.sav.bak");
     },
     "", "game.sav.bak: not a regular file; remove it, a save's backup is only ever a plain file"},
    // A backup marked read-only holds only the version before: the save's
    // write replaces it by a rename.
    {"ReadOnlyBackup",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         write_bytes(d / "game.sav.bak", std::vector<u8>(16));
         // A read-only backup is still accepted, because the save's write replaces it by a rename
         // instead of writing into it.
         ASSERT_EQ(::chmod((d / "game.sav.bak").c_str(), 0444), 0);
     },
     "game.sav", ""},
    // A save that cannot be written is read and left as it is: its
    // write-back fails and says so.
    {"ReadOnlySave",
     [](const fs::path& d) {
         write_bytes(d / "game.sav", std::vector<u8>(16));
         ASSERT_EQ(::chmod((d / "game.sav").c_str(), 0444), 0);
     },
     "game.sav", ""},
    {"SyncedSaveWhoseBackupIsALink",
     [](const fs::path& d) {
         fs::create_directories(d / "synced");
         write_bytes(d / "synced" / "game.sav", std::vector<u8>(16));
         fs::create_symlink(d / "elsewhere", d / "synced" / "game.sav.bak");
         fs::create_symlink(d / "synced" / "game.sav", d / "game.sav");
     },
     "",
     "synced/game.sav.bak: a symbolic link; remove it, a save's backup is never written through "
     "a link"},
};

class SaveTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(SaveTargetTest, WritesOnlyWhereThePlayerMeant) {
    const TargetCase& c = GetParam();
    TempDir made("savetarget");
    // The temporary folder may itself sit behind a link, and the targets are compared as canonical
    // paths, so the folder is made canonical first.
    const fs::path dir = fs::canonical(made.path());
    c.make(dir);
    const auto target = save_write_target(dir / "game.sav");
    if (*c.want != '\0') {
        ASSERT_TRUE(target.ok()) << target.error_text();
        EXPECT_EQ(*target, dir / c.want);
    } else {
        ASSERT_FALSE(target.ok());
        // For LinkToNothing this produces "<dir>/game.sav: a link to <dir>/gone.sav, which is not
        // a save file; …".
        std::string want = dir.string() + "/" + c.error;
        for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) {
            want.replace(at, 5, dir.string());
        }
        EXPECT_EQ(target.error_text(), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Play, SaveTargetTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    core::BackupKind kind;
    u64 size;
    bool fits;
};

class SaveFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(SaveFitTest, Fits) {
    EXPECT_EQ(save_size_fits(GetParam().size, GetParam().kind), GetParam().fits);
}

// SRAM takes 32768 or 65536 bytes, but not 100, not 131072, and not 65536 + 16. Each flash size
// takes only its own size. EEPROM takes 512 or 8192 bytes, but not 4096. No backup memory takes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Play, SaveFitTest,
    ::testing::Values(FitCase{"SramFull", core::BackupKind::Sram, 65536, true},
                      FitCase{"SramHalf", core::BackupKind::Sram, 32768, true},
                      FitCase{"SramTooLarge", core::BackupKind::Sram, 131072, false},
                      FitCase{"SramFragment", core::BackupKind::Sram, 100, false},
                      FitCase{"SramFullPlusClock", core::BackupKind::Sram, 65536 + 16, false},
                      FitCase{"Flash64", core::BackupKind::Flash64, 65536, true},
                      FitCase{"Flash64GivenFlash128Save", core::BackupKind::Flash64, 131072, false},
                      FitCase{"Flash128", core::BackupKind::Flash128, 131072, true},
                      FitCase{"EepromSmall", core::BackupKind::Eeprom, 512, true},
                      FitCase{"EepromLarge", core::BackupKind::Eeprom, 8192, true},
                      FitCase{"EepromOdd", core::BackupKind::Eeprom, 4096, false},
                      FitCase{"NoBackupMemoryTakesNothing", core::BackupKind::None, 65536, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A save the cartridge cannot hold is kept beside it under a name of its
// own before the write-back replaces it; an earlier copy of the same bytes
// serves, anything else under that name is left alone.
struct MisfitCase {
    const char* name;
    // Makes what stands beside game.sav before the copy.
    std::function<void(const fs::path& dir)> make;
    const char* kept;  // the copy's name in the folder
};

// 100 bytes is a size that no backup memory kind in SaveFitTest accepts.
const std::vector<u8> kMisfit(100, 0x5A);

// The copy is named "<save>.<size>-bytes". An earlier identical copy under that name is reused;
// different bytes or a link under the name push the copy to a ".2" suffix instead.
const MisfitCase kMisfits[] = {
    {"FreshCopy", [](const fs::path&) {}, "game.sav.100-bytes"},
    {"EarlierCopyOfTheSameBytes",
     [](const fs::path& d) {
         write_bytes(d / "game.sav.100-bytes", kMisfit);
         // The earlier copy is given the same owner-only permissions that the reused copy is
         // checked for below.
         fs::permissions(d / "game.sav.100-bytes", fs::perms::owner_read | fs::perms::owner_write);
     },
     "game.sav.100-bytes"},
    {"OtherBytesUnderTheName",
     [](const fs::path& d) { write_bytes(d / "game.sav.100-bytes", std::vector<u8>(100, 1)); },
     "game.sav.100-bytes.2"},
    {"LinkUnderTheName",
     [](const fs::path& d) {
         write_bytes(d / "private", std::vector<u8>(4, 7));
         fs::create_symlink("private", d / "game.sav.100-bytes");
     },
     "game.sav.100-bytes.2"},
};

class MisfitSaveTest : public ::testing::TestWithParam<MisfitCase> {};

TEST_P(MisfitSaveTest, KeptAsideOnceAndSaid) {
    const MisfitCase& c = GetParam();
    TempDir made("misfit");
    const fs::path dir = fs::canonical(made.path());
    write_bytes(dir / "game.sav", kMisfit);
    // The copy has to keep owner read and write only, just like the save it is taken from.
    fs::permissions(dir / "game.sav", fs::perms::owner_read | fs::perms::owner_write);
    c.make(dir);
    // Records the bytes of every plain, non-link file before the copy, including the file named
    // "private" behind the link, so the final loop can prove that none of them changed.
    std::map<std::string, std::vector<u8>> before;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_symlink() && entry.is_regular_file()) {
            before[entry.path().filename().string()] = *read_file(entry.path());
        }
    }
    ::testing::internal::CaptureStderr();
    const Status kept = keep_misfit_save(dir / "game.sav", kMisfit);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(kept.ok()) << kept.error_text();
    EXPECT_EQ(err, fmt::format("save: {}/game.sav holds 100 bytes, a size this cartridge's backup "
                               "memory cannot hold; the file as found is kept as {}/{}\n",
                               dir.string(), dir.string(), c.kept));
    // The kept copy holds exactly the save's 100 bytes, whether it was freshly written or reused.
    EXPECT_EQ(*read_file(dir / c.kept), kMisfit);
    EXPECT_EQ(fs::status(dir / c.kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [name, bytes] : before) EXPECT_EQ(*read_file(dir / name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Play, MisfitSaveTest, ::testing::ValuesIn(kMisfits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Zoom limit -----------------------------------------------------------

struct ZoomLimitCase {
    const char* name;
    u64 wide_x;
    int max_step;
};

class ZoomLimitTest : public ::testing::TestWithParam<ZoomLimitCase> {};

TEST_P(ZoomLimitTest, Limits) {
    EXPECT_EQ(zoom_max_step(GetParam().wide_x), GetParam().max_step);
}

INSTANTIATE_TEST_SUITE_P(Play, ZoomLimitTest,
                         ::testing::Values(ZoomLimitCase{"NoWideningClampsToSix", 0, 6},
                                           ZoomLimitCase{"SixteenByNine", 22, 6},
                                           ZoomLimitCase{"ThirtyTwoByNine", 164, 6},
                                           ZoomLimitCase{"ThreeStepsFit", 400, 3},
                                           ZoomLimitCase{"WidestAllowsNone", 648, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- First-launch build progress ------------------------------------------

struct ProgressCase {
    const char* name;
    bool status_lines;
    std::vector<std::pair<u8, std::string>> reports;
    std::vector<std::string> status;  // the launcher's lines, in order
    std::vector<u8> bar;              // the percentages the bar shows, in order
};

class BuildProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(BuildProgressTest, Reports) {
    const ProgressCase& c = GetParam();
    std::vector<std::string> lines;
    // With status lines on, each report goes to the callback as "building <percent> <text>";
    // otherwise a bar is drawn on standard error. Both keep the highest percentage seen so far, so
    // a report of 20 after 21 shows 21 with the new text.
    const translator::ProgressFn progress = build_progress_status(
        c.status_lines, [&](std::string_view text) { lines.emplace_back(text); });
    ::testing::internal::CaptureStderr();
    for (const auto& [percent, text] : c.reports) progress(percent, text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, c.status);
    std::vector<u8> bar;
    // Reads the three characters in front of each '%' as the bar's number; std::stoi skips leading
    // spaces, so a field such as " 21" reads as 21.
    for (std::size_t at = err.find('%'); at != std::string::npos; at = err.find('%', at + 1)) {
        bar.push_back(static_cast<u8>(std::stoi(err.substr(at - 3, 3))));
    }
    EXPECT_EQ(bar, c.bar);
}

INSTANTIATE_TEST_SUITE_P(
    Play, BuildProgressTest,
    ::testing::Values(
        ProgressCase{"StatusLinesGoToTheLauncherOnly",
                     true,
                     {{1, "charting"}, {50, "forging"}, {100, "ready to play"}},
                     {"building 1 charting", "building 50 forging", "building 100 ready to play"},
                     {}},
        ProgressCase{
            "StatusLinesNeverGoBack",
            true,
            {{21, "charting"}, {20, "test drive done"}, {22, "map drawn"}},
            {"building 21 charting", "building 21 test drive done", "building 22 map drawn"},
            {}},
        ProgressCase{"WithoutStatusTheBarNeverGoesBack",
                     false,
                     {{21, "charting"}, {20, "test drive done"}, {100, "ready to play"}},
                     {},
                     {21, 21, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvak::session
