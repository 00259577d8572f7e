// The translation cache: a first launch builds and stores, a second loads
// without building, anything that fails its checks is built again, new
// labels give a new name, and two processes asking at once both end with a
// library.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_fixture.hpp"
#include "translator/cache.hpp"
#include "translator/driver.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing;

struct Launch {
    Result<NativeLibrary> library;
    std::string err;
};

Launch launch(const DriverSandbox& box, GameDb* gamedb = nullptr) {
    CacheRequest request;
    request.image_path = box.image();
    request.image = box.rom();
    request.gamedb = gamedb;
    request.progress = quiet_progress();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Result<NativeLibrary> library = load_or_build_cached(request);
    ::testing::internal::GetCapturedStdout();
    return {std::move(library), ::testing::internal::GetCapturedStderr()};
}

std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache_version_folder())) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lock_files() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(cache_version_folder() / "locks")) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A user id that is not this process's (the tests may run as root).
constexpr uid_t kOtherUser = 54321;

constexpr std::string_view kFirstLaunch = "first launch: translating image (one-time)...\n";

// For each back end: the first launch builds and stores the library with its
// check, the second loads it without building.
TEST(TranslationCache, SecondLaunchLoadsWithoutBuilding) {
    struct Case {
        std::optional<std::string> adapter;  // TinyCC in memory instead of cc
        std::string tags;
    };
    std::vector<Case> cases = {{std::nullopt, "-o2"}};
#ifdef ZOLVAK_TCC_ADAPTER
    cases.push_back({ZOLVAK_TCC_ADAPTER, "-tccmem1"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        DriverSandbox box;
        zolvak::testing::ScopedEnv tcc("QORV_TCC_LIBRARY", c.adapter);
        zolvak::testing::ScopedEnv cc("GBA_ZOLVAK_CC",
                                      c.adapter ? std::nullopt : std::optional<std::string>("cc"));
        const std::string name = box.digest() + c.tags + ".so";
        std::size_t blocks = 0;
        {
            const Launch first = launch(box);
            ASSERT_TRUE(first.library.ok()) << first.library.error_text() << first.err;
            blocks = first.library->table().count();
            EXPECT_THAT(first.err, HasSubstr(kFirstLaunch));
            EXPECT_THAT(first.err,
                        HasSubstr(fmt::format("native translation: {} blocks\n", blocks)));
            // The profile ran: code only running reaches is translated.
            EXPECT_EQ(translated(*first.library, hidden_keys()),
                      (std::vector<u32>{kIwramCode, kAfterIwramCall, kHalt, kComputed}));
        }
        EXPECT_EQ(cache_files(), (std::vector<std::string>{name, name + ".check"}));

        const Launch second = launch(box);
        ASSERT_TRUE(second.library.ok()) << second.library.error_text();
        EXPECT_THAT(second.err, Not(HasSubstr(kFirstLaunch)));
        EXPECT_THAT(second.err,
                    ::testing::EndsWith(fmt::format("native translation: {} blocks\n", blocks)));
    }
}

// A build that fails leaves nothing in the cache: no library, no check and
// no lock file; the next launch builds again.
TEST(TranslationCache, FailedBuildLeavesNothingBehind) {
    DriverSandbox box;
    {
        zolvak::testing::ScopedEnv cc("GBA_ZOLVAK_CC", std::string("false"));
        const Launch failed = launch(box);
        ASSERT_FALSE(failed.library.ok());
    }
    EXPECT_EQ(cache_files(), std::vector<std::string>{});
    EXPECT_EQ(lock_files(), std::vector<std::string>{});

    zolvak::testing::ScopedEnv cc("GBA_ZOLVAK_CC", std::string("cc"));
    const Launch again = launch(box);
    ASSERT_TRUE(again.library.ok()) << again.library.error_text() << again.err;
    EXPECT_THAT(again.err, HasSubstr(kFirstLaunch));
    EXPECT_EQ(lock_files(), std::vector<std::string>{});
}

// Whatever stands under the name without matching its check is built again.
TEST(TranslationCache, DamagedOrForeignLibraryIsBuiltAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& library)> damage;
    };
    std::string digest;  // of the case's image, for a check recorded anew
    const std::vector<Case> cases = {
        {"garbage",
         [](const fs::path& library) {
             ASSERT_TRUE(write_text_atomic(library, "not a library").ok());
         }},
        {"truncated",
         [](const fs::path& library) { fs::resize_file(library, fs::file_size(library) / 2); }},
        // A write that ran out of disk, with a check recorded from what was
        // written: loading would fault on the missing pages.
        {"cut short, its check recorded from the short file",
         [&digest](const fs::path& library) {
             fs::resize_file(library, fs::file_size(library) * 3 / 4);
             ASSERT_TRUE(record_library_check(library, digest).ok());
         }},
        {"one byte changed",
         [](const fs::path& library) {
             std::vector<u8> bytes = *read_file(library);
             bytes[bytes.size() / 2] ^= 0x01;
             ASSERT_TRUE(write_file_atomic(library, bytes).ok());
         }},
        {"no check file",
         [](const fs::path& library) { fs::remove(fs::path(library.string() + ".check")); }},
        // Loading runs a library's constructors: the cache never opens one
        // through a link, nor one another user owns, even with a check file
        // that matches it.
        {"a link to a library elsewhere",
         [](const fs::path& library) {
             const fs::path elsewhere = library.parent_path().parent_path() / "elsewhere.so";
             fs::rename(library, elsewhere);
             fs::create_symlink(elsewhere, library);
         }},
        {"owned by another user",
         [](const fs::path& library) {
             ASSERT_EQ(::chown(library.c_str(), kOtherUser, kOtherUser), 0);
         }},
        {"another image's library",
         [](const fs::path& library) {
             const std::vector<u8> other = read_fixture(rom_path("native_spin"));
             ASSERT_TRUE(build_library(other, library.string() + ".other.so").ok());
             fs::rename(library.string() + ".other.so", library);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSandbox box;
        digest = box.digest();
        const fs::path library = cache_version_folder() / (box.digest() + "-o2.so");
        ASSERT_TRUE(launch(box).library.ok());
        c.damage(library);

        const Launch again = launch(box);
        ASSERT_TRUE(again.library.ok()) << again.library.error_text() << again.err;
        EXPECT_THAT(again.err, HasSubstr(library.string() + " fails its checks ("));
        EXPECT_THAT(again.err, HasSubstr(kFirstLaunch));
        EXPECT_EQ(translated(*again.library, hidden_keys()),
                  (std::vector<u32>{kIwramCode, kAfterIwramCall, kHalt, kComputed}));
        EXPECT_EQ(launch(box).err,
                  fmt::format("native translation: {} blocks\n", again.library->table().count()));
        EXPECT_FALSE(fs::is_symlink(library));
    }
}

// A cache folder that another user owns or may write to is refused before
// anything in it is loaded.
TEST(TranslationCache, FolderOthersControlIsRefused) {
    struct Case {
        const char* name;
        std::function<fs::path()> spoil;  // returns the folder named in the error
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"version folder writable by all",
         [] {
             fs::permissions(cache_version_folder(), fs::perms::all);
             return cache_version_folder();
         },
         "writable by other users"},
        {"cache root of another user",
         [] {
             const fs::path root = cache_version_folder().parent_path();
             EXPECT_EQ(::chown(root.c_str(), kOtherUser, kOtherUser), 0);
             return root;
         },
         "owned by another user"},
        {"lock folder writable by the group",
         [] {
             const fs::path locks = cache_version_folder() / "locks";
             fs::permissions(locks, fs::perms::group_write, fs::perm_options::add);
             return locks;
         },
         "writable by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverSandbox box;
        ASSERT_TRUE(launch(box).library.ok());
        const fs::path folder = c.spoil();
        const Launch again = launch(box);
        ASSERT_FALSE(again.library.ok());
        EXPECT_EQ(again.library.error_text(), fmt::format("{}: {}", folder.string(), c.reason));
        EXPECT_THAT(again.err, Not(HasSubstr("native translation")));
    }
}

// Whose library may be opened: the user's own, and a system-wide package's
// (root's, writable by root alone); nobody else's.
struct OwnerCase {
    const char* name;
    u32 owner;
    u32 mode;
    bool trusted;
};

class LibraryOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(LibraryOwnerTest, TrustsOnlyWhoCouldNotHavePlantedIt) {
    constexpr u32 kUser = 1000;
    const OwnerCase& c = GetParam();
    EXPECT_EQ(trusted_library_owner(c.owner, c.mode, kUser), c.trusted);
}

INSTANTIATE_TEST_SUITE_P(Owners, LibraryOwnerTest,
                         ::testing::Values(OwnerCase{"Own", 1000, 0100644, true},
                                           OwnerCase{"RootInstalled", 0, 0100644, true},
                                           OwnerCase{"RootInstalledReadOnly", 0, 0100444, true},
                                           OwnerCase{"RootButGroupWritable", 0, 0100664, false},
                                           OwnerCase{"RootButWorldWritable", 0, 0100646, false},
                                           OwnerCase{"AnotherUser", 1001, 0100644, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A package installed by root, loaded by another user: the library and its
// check are root's, so the user's session opens them. Needs root to make
// root's files and then be another user.
TEST(TranslationCache, RootInstalledLibraryLoadsForAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "making root's files needs root";
    DriverSandbox box;
    const fs::path folder = fs::temp_directory_path() /
                            fmt::format("zolvak-root-pack-{}", static_cast<long>(::getpid()));
    fs::create_directories(folder);
    const fs::path library = folder / "translation.so";
    ASSERT_TRUE(build_library(box.rom(), library.string()).ok());
    ASSERT_TRUE(record_library_check(library, box.digest()).ok());
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
        const Result<NativeLibrary> loaded = load_checked_library(library, box.digest());
        if (!loaded) std::fprintf(stderr, "%s\n", loaded.error_text().c_str());
        ::_exit(loaded ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Made by the cache itself, its folders are this user's alone.
TEST(TranslationCache, FoldersAreMadePrivate) {
    DriverSandbox box;
    ASSERT_TRUE(launch(box).library.ok());
    for (const fs::path& folder : {cache_version_folder().parent_path(), cache_version_folder(),
                                   cache_version_folder() / "locks"}) {
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
}

// Labels change the name (so a new build covers them) and the older build
// of the image goes; the database's seeds are told apart from label files'.
TEST(TranslationCache, SeedLabelsNameTheTranslation) {
    DriverSandbox box;
    ASSERT_TRUE(launch(box).library.ok());
    box.write_labels(box.dir() / "game.labels", {"rom 08000180 t"});

    const Launch labelled = launch(box);
    ASSERT_TRUE(labelled.library.ok()) << labelled.library.error_text();
    EXPECT_THAT(labelled.err, HasSubstr(kFirstLaunch));
    EXPECT_THAT(translated(*labelled.library, hidden_keys()), ::testing::Contains(kLabelled));
    const std::vector<std::string> files = cache_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_THAT(files[0], ::testing::MatchesRegex(box.digest() + "-o2-l[0-9a-f]{8}\\.so"));

    // A database that knows the image wins over the label files and seeds
    // function bodies; one that does not leaves the label files in charge.
    Result<GameDb> empty = GameDb::open(box.write_gamedb({}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(
        launch(box, &*empty).err,
        fmt::format("labels: 1 rom + 0 iwram entries from {}\nnative translation: {} blocks\n",
                    (box.dir() / "game.labels").string(), labelled.library->table().count()));
    fs::remove(box.dir() / "gamedb.sqlite");
    Result<GameDb> known = GameDb::open(box.write_gamedb({{0x08000160, "134218116", "thumb"}}));
    ASSERT_TRUE(known.ok());
    const Launch seeded = launch(box, &*known);
    ASSERT_TRUE(seeded.library.ok()) << seeded.library.error_text();
    EXPECT_THAT(seeded.err, HasSubstr("seeding from gamedb: 1 entries (exhaustive)\n"));
    EXPECT_THAT(translated(*seeded.library, hidden_keys()), ::testing::Contains(kLabelled));
    EXPECT_THAT(cache_files()[0], ::testing::MatchesRegex(box.digest() + "-o2-g[0-9a-f]{8}\\.so"));
    EXPECT_EQ(cache_files().size(), 2u);
}

TEST(TranslationCache, StaleVersionsAndOlderBuildsGo) {
    zolvak::testing::TempDir dir;
    const fs::path root = dir.path() / "QORVZolvak";
    const std::string current = fmt::format("t{}", kCacheFormat);
    const std::string older = fmt::format("t{}", kCacheFormat - 1);
    const std::string plain = fmt::format("t{}", kCacheFormat + 1);
    for (const std::string& folder : {std::string("t"), older, current, "t0" + current.substr(1),
                                      std::string("tmp"), older + "x"}) {
        fs::create_directories(root / folder / "inside");
    }
    std::ofstream(root / plain) << "a plain file";
    remove_stale_versions(root);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // "t0N" is "t" and digits too; only the current version's exact name stays.
    std::vector<std::string> expected{older + "x", current, plain, "tmp"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    const std::string d(64, 'a');
    const std::vector<std::pair<std::string, bool>> files = {
        {d + "-o2.so", false},
        {d + "-o2.so.check", false},
        {d + "-o2-l0123abcd.so", false},
        {d + "-o2-g0123abcd.so", false},
        {d + "-e-o2.so", true},
        {d + "-o2-qorv-spr3.so", true},
        {d + "-o2-b01234567.so", true},
        {d + "-tccmem1.so", true},
        {std::string(64, 'b') + "-o2.so", true},
    };
    const fs::path version = root / current;
    for (const auto& [name, stays] : files) std::ofstream(version / name) << "x";
    purge_older_builds(version, d, "-o2");
    for (const auto& [name, stays] : files) EXPECT_EQ(fs::exists(version / name), stays) << name;
}

// Two processes launch the same image at once: one builds while the other
// waits, and both end with a loaded library.
TEST(TranslationCache, ConcurrentLaunchesBothEndWithALibrary) {
    DriverSandbox box;
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            CacheRequest request;
            request.image_path = box.image();
            request.image = box.rom();
            request.progress = quiet_progress();
            const Result<NativeLibrary> library = load_or_build_cached(request);
            const bool good = library && static_cast<bool>(library->table().lookup(kComputed));
            std::fflush(nullptr);
            ::_exit(good ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string name = box.digest() + "-o2.so";
    EXPECT_EQ(cache_files(), (std::vector<std::string>{name, name + ".check"}));
    EXPECT_EQ(lock_files(), std::vector<std::string>{});
    const Launch after = launch(box);
    ASSERT_TRUE(after.library.ok()) << after.library.error_text();
    EXPECT_THAT(after.err, Not(HasSubstr(kFirstLaunch)));
}

}  // namespace
}  // namespace zolvak::translator
