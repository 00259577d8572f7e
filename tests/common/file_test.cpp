#include "common/file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

namespace zolvak {
namespace {
namespace fs = std::filesystem;

TEST(File, AtomicWriteReplacesAndLeavesNoTemporary) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-file-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path target = dir / "out.bin";
    ASSERT_TRUE(write_text_atomic(target, "first"));
    ASSERT_TRUE(write_text_atomic(target, "second"));
    EXPECT_EQ(*read_text_file(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// A holder removes its lock file as it releases it while another process
// waits on that file: the waiter must lock the file that stands under the
// path afterwards, not the removed one, or a third process could take the
// same lock at the same time.
TEST(File, LockWaiterOnARemovedLockFileLocksTheNewOne) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-lock-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path path = dir / "work.lock";
    Result<FileLock> taken = FileLock::take(path, "unused");
    ASSERT_TRUE(taken.ok()) << taken.error_text();
    std::optional<FileLock> first(std::move(*taken));
    first->remove_when_released();

    int said[2];    // the waiter's standard error, then a byte once it holds the lock
    int finish[2];  // closed by the parent: the waiter exits
    ASSERT_EQ(::pipe(said), 0);
    ASSERT_EQ(::pipe(finish), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child keeps only its pipes: an inherited copy of the parent's
        // lock descriptor would hold the lock for it.
        ::dup2(said[1], 2);
        ::dup2(finish[0], 0);
        ::close_range(3, ~0u, 0);
        const Result<FileLock> waited = FileLock::take(path, "waiting");
        const char got = waited.ok() ? 'g' : 'e';
        if (::write(2, &got, 1) != 1) ::_exit(2);
        char none = 0;
        (void)::read(0, &none, 1);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(said[1]);
    ::close(finish[0]);
    std::string heard;
    char c = 0;
    while (heard.find("waiting\n") == std::string::npos && ::read(said[0], &c, 1) == 1) heard += c;
    ASSERT_EQ(heard, "waiting\n");

    first.reset();  // removes the file, then unlocks
    ASSERT_EQ(::read(said[0], &c, 1), 1);
    EXPECT_EQ(c, 'g');
    const Result<FileLock> third = FileLock::try_take(path, "held");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error_text(), "held");

    ::close(finish[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(said[0]);
    EXPECT_TRUE(FileLock::try_take(path, "held").ok());
    fs::remove_all(dir);
}

TEST(File, ErrorsNameThePath) {
    const auto missing = read_file("/nonexistent/zolvak/file");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error_text(),
              "/nonexistent/zolvak/file: No such file or directory (os error 2)");
    const auto folder = read_file("/");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error_text(), "/: Is a directory (os error 21)");
    const auto bad_dir = write_text_atomic("/nonexistent/zolvak/out", "x");
    EXPECT_FALSE(bad_dir.ok());
}

// Missing folders above a file are made; a bare name needs none, and a
// file standing where a folder must go is reported by the folder's name.
TEST(File, CreateParentFolders) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-parents-{}", ::getpid());
    fs::remove_all(dir);
    ASSERT_TRUE(create_parent_folders(dir / "a" / "b" / "out.bin"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "out.bin"));
    ASSERT_TRUE(create_parent_folders(dir / "a" / "b" / "again.bin"));
    EXPECT_TRUE(create_parent_folders("bare-name.bin"));
    // The folders that were missing, outermost first, for a caller that
    // removes them again; none of those that were there.
    const struct {
        fs::path path;
        std::vector<fs::path> made;
    } listed[] = {
        {dir / "a" / "b" / "x.bin", {}},
        {dir / "a" / "c" / "d" / "x.bin", {dir / "a" / "c", dir / "a" / "c" / "d"}},
        {"bare-name.bin", {}},
    };
    for (const auto& c : listed) {
        std::vector<fs::path> made;
        ASSERT_TRUE(create_parent_folders(c.path, &made)) << c.path;
        EXPECT_EQ(made, c.made) << c.path;
    }

    ASSERT_TRUE(write_text_atomic(dir / "plain", "x"));
    const Status blocked = create_parent_folders(dir / "plain" / "sub" / "out.bin");
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.error_text().starts_with((dir / "plain" / "sub").string() + ": "))
        << blocked.error_text();
    fs::remove_all(dir);
}

// The bounded reader turns away what would hang or exhaust memory before it
// reads a byte, and names the file in every text.
struct BoundedReadCase {
    const char* name;
    // Makes the node to read in `dir` and returns its path.
    std::function<fs::path(const fs::path& dir)> make;
    u64 max_bytes;
    // Expected error after "{path}: ", or nullptr when the read succeeds.
    const char* error;
    size_t size = 0;
};

fs::path plain_file(const fs::path& dir, size_t size) {
    const fs::path path = dir / "plain.bin";
    EXPECT_TRUE(write_file_atomic(path, std::vector<u8>(size, 0x5a)));
    return path;
}

const BoundedReadCase kBoundedReads[] = {
    {"ExactlyTheBound", [](const fs::path& d) { return plain_file(d, 16384); }, 16384, nullptr,
     16384},
    {"EmptyFile", [](const fs::path& d) { return plain_file(d, 0); }, 16, nullptr, 0},
    {"OneByteOverTheBound", [](const fs::path& d) { return plain_file(d, 16385); }, 16384,
     "file too large (16385 bytes; at most 16384)"},
    {"LinkToRegularFileIsFollowed",
     [](const fs::path& d) {
         const fs::path target = plain_file(d, 10);
         fs::create_symlink(target, d / "link.bin");
         return d / "link.bin";
     },
     16, nullptr, 10},
    {"EndlessDevice", [](const fs::path&) { return fs::path("/dev/zero"); }, 1u << 25,
     "not a regular file"},
    {"FifoWithNoWriter",
     [](const fs::path& d) {
         const fs::path fifo = d / "fifo";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
     },
     1u << 25, "not a regular file"},
    {"Folder", [](const fs::path& d) { return d; }, 1u << 25, "not a regular file"},
    {"LinkToDevice",
     [](const fs::path& d) {
         fs::create_symlink("/dev/zero", d / "zero");
         return d / "zero";
     },
     1u << 25, "not a regular file"},
    {"Missing", [](const fs::path& d) { return d / "missing"; }, 16,
     "No such file or directory (os error 2)"},
};

class BoundedRead : public ::testing::TestWithParam<BoundedReadCase> {};

TEST_P(BoundedRead, RefusesBeforeReading) {
    const BoundedReadCase& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("zolvak-bounded-{}-{}", ::getpid(), c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = c.make(dir);
    const auto bytes = read_file(path, c.max_bytes);
    if (c.error == nullptr) {
        ASSERT_TRUE(bytes.ok()) << bytes.error_text();
        EXPECT_EQ(bytes->size(), c.size);
    } else {
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error_text(), fmt::format("{}: {}", path.string(), c.error));
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(File, BoundedRead, ::testing::ValuesIn(kBoundedReads),
                         [](const auto& info) { return std::string(info.param.name); });

// What each kind of output path becomes after a write: only regular files
// and new paths are replaced through a temporary; links are followed and
// devices or FIFOs are written where they are.
// The descriptor through which a case holds a temporary's lock while the
// write runs.
int g_held_temporary = -1;

struct WriteCase {
    const char* name;
    // Makes the node in `dir`; returns the path to write.
    std::function<fs::path(const fs::path& dir)> make;
    // Checks the folder after the write of "fresh".
    std::function<void(const fs::path& dir, const fs::path& written)> check;
};

std::string text_at(const fs::path& path) {
    const auto text = read_text_file(path);
    return text ? *text : "<" + text.error_text() + ">";
}

const WriteCase kWrites[] = {
    {"NewPath", [](const fs::path& d) { return d / "out.bin"; },
     [](const fs::path&, const fs::path& out) { EXPECT_EQ(text_at(out), "fresh"); }},
    {"RegularFileIsReplaced",
     [](const fs::path& d) {
         EXPECT_TRUE(write_text_atomic(d / "out.bin", "old contents"));
         return d / "out.bin";
     },
     [](const fs::path&, const fs::path& out) { EXPECT_EQ(text_at(out), "fresh"); }},
    {"LinkIsFollowedAndKept",
     [](const fs::path& d) {
         fs::create_directories(d / "elsewhere");
         EXPECT_TRUE(write_text_atomic(d / "elsewhere" / "real.bin", "old"));
         fs::create_symlink(d / "elsewhere" / "real.bin", d / "link.bin");
         return d / "link.bin";
     },
     [](const fs::path& d, const fs::path& out) {
         EXPECT_TRUE(fs::is_symlink(out));
         EXPECT_EQ(text_at(d / "elsewhere" / "real.bin"), "fresh");
         EXPECT_EQ(std::distance(fs::directory_iterator(d / "elsewhere"), fs::directory_iterator()),
                   1);
     }},
    {"LinkToNothingMakesItsTarget",
     [](const fs::path& d) {
         fs::create_symlink(d / "target.bin", d / "link.bin");
         return d / "link.bin";
     },
     [](const fs::path& d, const fs::path& out) {
         EXPECT_TRUE(fs::is_symlink(out));
         EXPECT_EQ(text_at(d / "target.bin"), "fresh");
     }},
    {"StaleTemporaryOfADeadProcessIsRemoved",
     [](const fs::path& d) {
         // A process id above the kernel's limit never runs.
         EXPECT_TRUE(write_text_atomic(d / "out.bin.zolvak-tmp-999999999-0", "litter"));
         EXPECT_TRUE(write_text_atomic(d / "kept.zolvak-tmp-1-0", "init's own"));
         return d / "out.bin";
     },
     [](const fs::path& d, const fs::path&) {
         EXPECT_FALSE(fs::exists(d / "out.bin.zolvak-tmp-999999999-0"));
         EXPECT_TRUE(fs::exists(d / "kept.zolvak-tmp-1-0"));
     }},
    // A writer of another pid namespace: its number names no process here,
    // but it holds its temporary's lock, so the file is its own still.
    {"TemporaryWhoseWriterHoldsItIsKept",
     [](const fs::path& d) {
         const fs::path held = d / "out.bin.zolvak-tmp-999999999-0";
         EXPECT_TRUE(write_text_atomic(held, "being written"));
         g_held_temporary = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::flock(g_held_temporary, LOCK_EX | LOCK_NB), 0);
         return d / "out.bin";
     },
     [](const fs::path& d, const fs::path&) {
         ::close(std::exchange(g_held_temporary, -1));
         EXPECT_EQ(text_at(d / "out.bin.zolvak-tmp-999999999-0"), "being written");
     }},
};

class Writer : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writer, PutsTheBytesWhereTheUserMeant) {
    const WriteCase& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("zolvak-writer-{}-{}", ::getpid(), c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path out = c.make(dir);
    ASSERT_TRUE(write_text_atomic(out, "fresh"));
    c.check(dir, out);
    // Nothing of this process's own is left behind.
    const std::string own = fmt::format(".zolvak-tmp-{}-", ::getpid());
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(own), std::string::npos) << entry.path();
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(File, Writer, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Permissions and links of the writer: a replaced file's permissions are
// never widened, a copy of a private file stays private, and with
// `Links::Refuse` a link or a FIFO is turned away untouched (never waited
// on, never written through); with `Links::Replace` a link gives way to the
// file and what it names stays as it was.
struct ModeCase {
    const char* name;
    // Makes the node in `dir` (the victim file is there already); returns
    // the path to write.
    std::function<fs::path(const fs::path& dir)> make;
    Links links;
    std::optional<u32> at_most;
    std::optional<u32> want_mode;  // of the written file; none: refused
    const char* error;             // after "{path}: " when refused
};

u32 mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

const ModeCase kModes[] = {
    {"PrivateFileStaysPrivate",
     [](const fs::path& d) {
         EXPECT_TRUE(write_text_atomic(d / "out", "old"));
         ::chmod((d / "out").c_str(), 0600);
         return d / "out";
     },
     Links::Follow, std::nullopt, 0600u, ""},
    {"CopyOfAPrivateFileIsPrivate", [](const fs::path& d) { return d / "copy"; }, Links::Refuse,
     0600u, 0600u, ""},
    {"RefusedLink",
     [](const fs::path& d) {
         fs::create_symlink(d / "victim", d / "out");
         return d / "out";
     },
     Links::Refuse, std::nullopt, std::nullopt, "a symbolic link; nothing is written through it"},
    {"RefusedLinkToNothing",
     [](const fs::path& d) {
         fs::create_symlink(d / "planted", d / "out");
         return d / "out";
     },
     Links::Refuse, std::nullopt, std::nullopt, "a symbolic link; nothing is written through it"},
    {"RefusedFifo",
     [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "out").c_str(), 0600), 0);
         return d / "out";
     },
     Links::Refuse, std::nullopt, std::nullopt, "not a regular file"},
    // A link where a program's own file goes gives way to the file.
    {"ReplacedLink",
     [](const fs::path& d) {
         fs::create_symlink(d / "victim", d / "out");
         return d / "out";
     },
     Links::Replace, 0600u, 0600u, ""},
    {"ReplacedLinkToNothing",
     [](const fs::path& d) {
         fs::create_symlink(d / "planted", d / "out");
         return d / "out";
     },
     Links::Replace, 0600u, 0600u, ""},
    {"ReplaceRefusesFifo",
     [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "out").c_str(), 0600), 0);
         return d / "out";
     },
     Links::Replace, std::nullopt, std::nullopt, "not a regular file"},
};

class WriterModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WriterModes, NeverWidensNorFollowsWhatItMayNot) {
    const ModeCase& c = GetParam();
    const fs::path dir =
        fs::temp_directory_path() / fmt::format("zolvak-modes-{}-{}", ::getpid(), c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(write_text_atomic(dir / "victim", "key"));
    ::chmod((dir / "victim").c_str(), 0600);
    const fs::path out = c.make(dir);
    const std::string_view text = "fresh";
    const Status wrote = write_file_atomic(
        out, std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()), c.links,
        c.at_most);
    EXPECT_EQ(text_at(dir / "victim"), "key");
    EXPECT_EQ(mode_of(dir / "victim"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "planted"));
    if (c.want_mode) {
        ASSERT_TRUE(wrote.ok()) << wrote.error_text();
        EXPECT_EQ(text_at(out), "fresh");
        EXPECT_EQ(mode_of(out), *c.want_mode);
        EXPECT_FALSE(fs::is_symlink(out));
    } else {
        ASSERT_FALSE(wrote.ok());
        EXPECT_EQ(wrote.error_text(), out.string() + ": " + c.error);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(File, WriterModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock file that is a link is not locked through: the caller is told so,
// and the file it names is left as it was.
TEST(File, LockPathThatIsALinkIsRefused) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-locklink-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(write_text_atomic(dir / "victim", "key"));
    fs::create_symlink(dir / "victim", dir / "game.sav.lock");
    const Result<FileLock> lock = FileLock::try_take(dir / "game.sav.lock", "held");
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error_text(),
              (dir / "game.sav.lock").string() + ": a symbolic link; no lock is taken through it");
    EXPECT_EQ(text_at(dir / "victim"), "key");
    fs::remove_all(dir);
}

// A FIFO stays a FIFO: the reader at its other end gets the bytes.
TEST(File, FifoIsWrittenInPlace) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-fifo-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        const auto text = read_text_file(fifo);
        got = text ? *text : text.error_text();
    });
    const Status wrote = write_text_atomic(fifo, "through the pipe");
    reader.join();
    ASSERT_TRUE(wrote.ok()) << wrote.error_text();
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(File, FolderIsNotReplaced) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("zolvak-dirout-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const Status wrote = write_text_atomic(dir / "out", "x");
    ASSERT_FALSE(wrote.ok());
    EXPECT_EQ(wrote.error_text(), (dir / "out").string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zolvak
