// The labels command, run as the built program: show, import and export with
// their printed lines, the per-user accumulators and the errors.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "scoped_env.hpp"
#include "translator/labels.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using zolvak::testing::run_binary;
using zolvak::testing::RunResult;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

constexpr std::string_view kUsage = "usage: zolvak labels <show|import|export> <rom> [file]";

// A temporary folder holding the image, with the per-user folders inside it.
class LabelsCommand : public ::testing::Test {
protected:
    // Sets XDG_CONFIG_HOME and HOME to folders inside the temporary folder, so the per-user
    // accumulators the command reads and writes stay there. dir_ is already built at this point
    // because members are initialized in declaration order.
    LabelsCommand()
        : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
          home_("HOME", (dir_.path() / "home").string()) {
        image_ = dir_.write("game.gba", std::string(0x1000, '\x5a'));
        const std::string bytes(0x1000, '\x5a');
        // Hashes the same 0x1000 bytes that were written as the image. That hex SHA-256 is what
        // the command prints after "image" and what the per-user label paths are keyed by.
        digest_ = sha256_hex(std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
    }

    // args is taken by value so "labels" can be put in front of it. Then the built program is run
    // as a separate process.
    RunResult labels(std::vector<std::string> args) const {
        args.insert(args.begin(), "labels");
        return run_binary(ZOLVAK_BINARY, args);
    }

    // Builds a version 2 TOML label file bound to this image's digest, with the caller's
    // [[functions]] text appended unchanged.
    std::string toml_file(const std::string& functions) const {
        return fmt::format("format = \"gba-labels\"\nversion = 2\n[image]\nsha256 = \"{}\"\n{}",
                           digest_, functions);
    }

    // Must stay declared before config_ and home_, which are initialized from its path.
    TempDir dir_;
    ScopedEnv config_;
    ScopedEnv home_;
    std::string image_;
    std::string digest_;
};

// The missing-file case fails on the file even with an unknown subcommand, so the image is opened
// before the subcommand is checked. "Show" fails as unknown, so subcommand names are
// case-sensitive.
TEST_F(LabelsCommand, ArgumentErrors) {
    const std::string missing = (dir_.path() / "none.gba").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, std::string(kUsage)},
        {{"show"}, std::string(kUsage)},
        {{"frob", image_}, fmt::format("unknown labels subcommand frob; {}", kUsage)},
        {{"Show", image_, "x"}, fmt::format("unknown labels subcommand Show; {}", kUsage)},
        {{"frob", missing}, missing + ": No such file or directory (os error 2)"},
        {{"import", image_}, "import needs a label file"},
        {{"export", image_}, "nothing to export \u2014 record some labels first"},
    };
    // Every case must exit with status 1, print nothing on stdout, and print exactly "error: "
    // plus its message.
    for (const auto& [args, error] : cases) {
        const RunResult run = labels(args);
        EXPECT_EQ(run.status, 1) << error;
        EXPECT_EQ(run.err, "error: " + error + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// With no accumulators and no snapshot, show prints zero counts and no cache key suffix line.
TEST_F(LabelsCommand, ShowWithoutLabelData) {
    const RunResult run = labels({"show", image_});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fmt::format("image {}\n"
                                   "labels: 0 rom, 0 iwram, 0 named, 0 reserved (ewram)\n"
                                   "iwram snapshot: none (run play/runc --record-labels)\n",
                                   digest_));
    EXPECT_EQ(run.err, "");
}

// The v1 file has three rom lines, but only two are counted: the one at 00000100 is not. The thumb
// entry is later seen as 0x08000101.
TEST_F(LabelsCommand, ImportChoosesTheAccumulatorAndCountsGrowth) {
    const std::string plain =
        dir_.write("plain.labels", fmt::format("gba-labels v1\nrom-sha256 {}\nrom 00000100 a\n"
                                               "rom 08000100 t\niwram 03000010 a\nrom 08000200 a\n",
                                               digest_));
    const std::string v1_path = user_labels_path(digest_).string();
    const std::string toml_path = user_labels_toml_path(digest_).string();
    const std::string note =
        "note: iwram entries activate after a local --record-labels session captures their "
        "content\n";

    RunResult run = labels({"import", image_, plain});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "imported: +2 rom, +1 iwram (2 rom, 1 iwram total) -> " + v1_path + "\n" + note);
    // Importing the same file again adds nothing (+0) and keeps the totals, so duplicate entries
    // are not counted twice.
    run = labels({"import", image_, plain});
    EXPECT_EQ(run.out,
              "imported: +0 rom, +0 iwram (2 rom, 1 iwram total) -> " + v1_path + "\n" + note);

    const std::string named =
        dir_.write("named.toml", toml_file("[[functions]]\naddress = 0x08000300\nmode = \"arm\"\n"
                                           "name = \"boot\"\n[[functions]]\naddress = 0x08000100\n"
                                           "mode = \"thumb\"\n"));
    // A TOML file goes to the separate TOML accumulator. Its totals (2 rom, 0 iwram) count that
    // file alone, and no iwram note is printed for it.
    run = labels({"import", image_, named});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "imported: +2 rom, +0 iwram (2 rom, 0 iwram total) -> " + toml_path + "\n");
    const Result<LabelSet> accumulated = LabelSet::load_file(toml_path, digest_, 0x1000);
    ASSERT_TRUE(accumulated.ok()) << accumulated.error_text();
    EXPECT_EQ(accumulated->names.at(0x08000300), "boot");

    // A rejected file leaves the accumulators as they were.
    const std::string before = *read_text_file(v1_path);
    // The digest in this file does not match the image. The error shows the first 8 hex digits of
    // each digest followed by an ellipsis.
    const std::string other =
        dir_.write("other.labels", "gba-labels v1\nrom-sha256 0123456789\nrom 08000000 a\n");
    run = labels({"import", image_, other});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: " + other + ": labels are for image 01234567\u2026, not " +
                           digest_.substr(0, 8) + "\u2026\n");
    // The v1 accumulator's text is byte-for-byte what it was before the rejected import.
    EXPECT_EQ(*read_text_file(v1_path), before);

    // show sees both accumulators and names the cache key the same way a build does.
    IwramSnapshot snapshot;
    // One valid byte at offset 0x10 is what makes show print "1 bytes valid".
    snapshot.valid[0x10] = 1;
    ASSERT_TRUE(IwramSnapshot::write(snapshot, user_iwram_snapshot_path(digest_)).ok());
    run = labels({"show", image_});
    EXPECT_EQ(run.status, 0) << run.err;
    // The merged set has 3 rom entries, not 4, because 0x08000100 thumb appears in both
    // accumulators as 0x08000101. The suffix is the folded seed hash of this set plus the
    // snapshot, printed as 8 hex digits.
    LabelSet expected;
    expected.rom = {0x08000101, 0x08000200, 0x08000300};
    expected.iwram = {0x03000010};
    const u32 suffix = fold_seed_hash(expected.seed_hash(&snapshot));
    EXPECT_EQ(run.out, fmt::format("image {}\n"
                                   "labels: 3 rom, 1 iwram, 1 named, 0 reserved (ewram)\n"
                                   "iwram snapshot: 1 bytes valid ({})\n"
                                   "cache key suffix: -l{:08x}\n",
                                   digest_, user_iwram_snapshot_path(digest_).string(), suffix));
    // Each accumulator is reported on stderr as it is loaded, the v1 file before the TOML one.
    EXPECT_EQ(run.err, fmt::format("labels: 2 rom + 1 iwram entries from {}\n"
                                   "labels: 2 rom + 0 iwram entries from {} (1 named)\n",
                                   v1_path, toml_path));
}

// Only the TOML accumulator holds labels here. The export line counts 1 rom and 0 iwram, so the
// entry at 0x02000000 is counted in neither.
TEST_F(LabelsCommand, ExportPathAndForm) {
    LabelSet set;
    set.add(0x08000100, true, 0x08000140, "entry", 0x1000);
    set.add(0x02000000, false, {}, {}, 0x1000);
    ASSERT_TRUE(set.write_toml(user_labels_toml_path(digest_), digest_).ok());
    fs::create_directories(dir_.path() / "games");
    const std::string bytes = *read_text_file(image_);
    const std::string games = (dir_.path() / "games").string();
    // The expected targets show that trailing lowercase ".gba" suffixes are dropped, even when
    // repeated, before ".labels.toml" is added. An uppercase ".GBA" is kept.
    const std::pair<std::string, std::string> cases[] = {
        {games + "/x.gba", games + "/x.labels.toml"},
        {games + "/x.gba.gba", games + "/x.labels.toml"},
        {games + "/x.GBA", games + "/x.GBA.labels.toml"},
    };
    for (const auto& [image, target] : cases) {
        // Each copy has the same bytes, so its digest finds the same per-user accumulator.
        ASSERT_TRUE(write_text_atomic(image, bytes).ok());
        const RunResult run = labels({"export", image});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "exported 1 rom + 0 iwram entries (1 named) -> " + target +
                               " (addresses and names only; the local iwram snapshot is never "
                               "exported)\n");
        EXPECT_EQ(*read_text_file(target), set.toml_text(digest_)) << target;
        // Removes the target so the next case's file check cannot see the previous output.
        fs::remove(target);
    }

    // The test never creates the "out" folder, so the export itself makes the parent. A target
    // ending in ".labels" gets the v1 text rather than TOML.
    const std::string v1_target = (dir_.path() / "out" / "shared.labels").string();
    const RunResult run = labels({"export", image_, v1_target});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(*read_text_file(v1_target), set.v1_text(digest_));
    EXPECT_THAT(*read_text_file(v1_target), ::testing::StartsWith("gba-labels v1\n"));
}

}  // namespace
}  // namespace zolvak::translator
