// The sound-driver scan commands run as the program over folders of
// synthetic images: listing rules, every printed line, summaries and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.hpp"

namespace zolvak::testing {
namespace {

namespace fs = std::filesystem;

std::string le32(unsigned value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// `offset` filler bytes, then the stock MP2K driver's literal pool for each
// SoundMainRAM address, back to back.
std::string mp2k_image(size_t offset, std::vector<unsigned> sound_main_ram) {
    std::string image(offset, '\x11');
    for (const unsigned address : sound_main_ram) {
        image += le32(0x03007FF0) + "Smsh" + le32(address) + le32(0x04000006) + le32(0x350);
    }
    return image + std::string(12, '\x11');
}

// One folder with an image of every kind, and names the listing must skip.
class ScanCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        corpus_ = new TempDir();
        const TempDir& dir = *corpus_;
        dir.write("B.gba", mp2k_image(0x100, {0x03001001, 0x02000400}));
        dir.write("a.gba", "xxxxGAX Sound Engine v3.05A");
        dir.write("h.gba", "AUDIO ERROR, bad voice\nAUDIO ERROR, bad song\n");
        dir.write("k.gba", "$Id: Krawall player 2003 $");
        dir.write("m.gba", mp2k_image(0x40, {0x02000000}));
        dir.write("x.gba", "MusyX");
        dir.write("z.gba", "");
        // Not listed: upper-case extension, a name that is only an
        // extension, another extension, a sub-folder.
        dir.write("c.GBA", mp2k_image(0, {0x03000001}));
        dir.write(".gba", mp2k_image(0, {0x03000001}));
        dir.write("notes.txt", mp2k_image(0, {0x03000001}));
        fs::create_directory(dir.path() / "sub");
    }
    static void TearDownTestSuite() {
        delete corpus_;
        corpus_ = nullptr;
    }

    static std::string at(const std::string& name) { return (corpus_->path() / name).string(); }

    static void expect_run(const std::vector<std::string>& args, const std::string& out,
                           const std::string& err, int status) {
        const RunResult result = run_binary(ZOLVAK_BINARY, args);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, status);
    }

    static TempDir* corpus_;
};

TempDir* ScanCommand::corpus_ = nullptr;

TEST_F(ScanCommand, Mp2kScanListsEveryImageOfTheFolder) {
    expect_run({"mp2k-scan", corpus_->path().string()},
               "MP2K B.gba SoundMain@0x000100 SoundMainRAM=0x03001000 (thumb) / 0x02000400 (arm)\n"
               "---- a.gba\n"
               "---- h.gba\n"
               "---- k.gba\n"
               "MP2K m.gba SoundMain@0x000040 SoundMainRAM=0x02000000 (arm)\n"
               "---- x.gba\n"
               "---- z.gba\n"
               "\n"
               "2/7 images carry the stock MP2K driver signature\n",
               "", 0);
}

TEST_F(ScanCommand, EngineScanClassifiesAndCounts) {
    expect_run({"engine-scan", corpus_->path().string() + "/"},
               "M4A/MP2K (2 entry)       B.gba\n"
               "GAX 3.05                 a.gba\n"
               "in-house (R)             h.gba\n"
               "Krawall                  k.gba\n"
               "M4A/MP2K (1 entry)       m.gba\n"
               "MusyX                    x.gba\n"
               "unknown                  z.gba\n"
               "\n"
               "   1  GAX\n"
               "   1  Krawall\n"
               "   2  M4A/MP2K\n"
               "   1  MusyX\n"
               "   1  in-house\n"
               "   1  unknown\n",
               "", 0);
}

// A file path is scanned whatever its name; arguments after it are ignored.
TEST_F(ScanCommand, SingleImage) {
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"mp2k-scan", at("B.gba"), "extra"},
         "MP2K B.gba SoundMain@0x000100 SoundMainRAM=0x03001000 (thumb) / 0x02000400 (arm)\n"
         "\n1/1 images carry the stock MP2K driver signature\n"},
        {{"mp2k-scan", at("notes.txt")},
         "MP2K notes.txt SoundMain@0x000000 SoundMainRAM=0x03000000 (thumb)\n"
         "\n1/1 images carry the stock MP2K driver signature\n"},
        {{"engine-scan", at("c.GBA")}, "M4A/MP2K (1 entry)       c.GBA\n\n   1  M4A/MP2K\n"},
        {{"engine-scan", at("z.gba")}, "unknown                  z.gba\n\n   1  unknown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        expect_run(c.args, c.out, "", 0);
    }
}

TEST_F(ScanCommand, FailuresAndEmptyFolders) {
    const TempDir empty;
    const TempDir broken;
    broken.write("a.gba", "MusyX");
    fs::create_directory(broken.path() / "d.gba");
    broken.write("e.gba", "MusyX");
    const std::string missing = at("missing.gba");
    const std::string sub = (broken.path() / "d.gba").string();
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"mp2k-scan"}, "", "error: missing ROM or directory\n", 1},
        {{"engine-scan"}, "", "error: missing ROM or directory\n", 1},
        {{"mp2k-scan", empty.path().string()},
         "\n0/0 images carry the stock MP2K driver signature\n",
         "",
         0},
        {{"engine-scan", empty.path().string()}, "\n", "", 0},
        {{"mp2k-scan", at("sub")}, "\n0/0 images carry the stock MP2K driver signature\n", "", 0},
        {{"mp2k-scan", missing},
         "",
         "error: " + missing + ": No such file or directory (os error 2)\n",
         1},
        // engine-scan lists an image it cannot read, says why and goes on;
        // the run still fails at its end.
        {{"engine-scan", broken.path().string()},
         "MusyX                    a.gba\n"
         "unreadable               d.gba\n"
         "MusyX                    e.gba\n"
         "\n"
         "   2  MusyX\n"
         "   1  unreadable\n",
         "error: " + sub + ": not a regular file\nerror: 1 of 3 images could not be read\n",
         1},
        // mp2k-scan stops at it; the lines before it stay and the summary is
        // not printed.
        {{"mp2k-scan", broken.path().string()},
         "---- a.gba\n",
         "error: " + sub + ": not a regular file\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        expect_run(c.args, c.out, c.err, c.status);
    }
}

// An oversized file among the images is reported with its size and the
// scan goes on to the images after it.
TEST_F(ScanCommand, EngineScanReportsAnOversizedImageAndGoesOn) {
    const TempDir dir;
    dir.write("a.gba", "MusyX");
    const fs::path big = dir.write("b.gba", "MusyX");
    fs::resize_file(big, u64{1} << 30);  // sparse: no disk space taken
    dir.write("c.gba", "$Id: Krawall player 2003 $");
    const RunResult result = run_binary(ZOLVAK_BINARY, {"engine-scan", dir.path().string()});
    EXPECT_EQ(result.out,
              "MusyX                    a.gba\n"
              "unreadable               b.gba\n"
              "Krawall                  c.gba\n"
              "\n"
              "   1  Krawall\n"
              "   1  MusyX\n"
              "   1  unreadable\n");
    EXPECT_TRUE(result.err.starts_with("error: " + big.string() +
                                       ": file too large (1073741824 "
                                       "bytes"))
        << result.err;
    EXPECT_TRUE(result.err.ends_with("error: 1 of 3 images could not be read\n")) << result.err;
    EXPECT_EQ(result.status, 1);
}

// A folder whose listing cannot be opened. Permissions do not stop root, so
// as root the program runs as an unprivileged user.
TEST_F(ScanCommand, UnreadableFolder) {
    const TempDir parent;
    const fs::path locked = parent.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(locked, fs::perms::none);
    std::vector<std::string> args = {"engine-scan", locked.string()};
    std::string program = ZOLVAK_BINARY;
    if (::geteuid() == 0) {
        const std::string setpriv = "/usr/bin/setpriv";
        if (!fs::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv";
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = setpriv;
    }
    const RunResult result = run_binary(program, args);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: " + locked.string() + ": Permission denied (os error 13)\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace zolvak::testing
