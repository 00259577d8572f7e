// Label sets: the entry rules, merging, the seed hash, both file forms with
// their errors, the IWRAM snapshot file and the search for an image's files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "scoped_env.hpp"
#include "translator/labels.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

constexpr std::string_view kDigest =
    "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
// The same digest in upper case: the TOML reader accepts it as kDigest, while the v1 reader
// reports it as another image.
constexpr std::string_view kUpperDigest =
    "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
// A different image, used for the mismatch errors, which quote the first eight characters of each
// digest.
constexpr std::string_view kOtherDigest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A 4 MiB image, so 0x083FFFFE as Thumb fits and 0x08400000 is outside.
constexpr u64 kImageLength = 0x00400000;

// What a loaded set should hold.
struct Expect {
    // Every field defaults to empty, so a case names only what it expects to find.
    std::vector<u32> rom = {};
    std::vector<u32> iwram = {};
    std::map<u32, std::string> names = {};
    std::map<u32, u32> ends = {};
    std::vector<std::string> ewram = {};
};

// Keys are compared as vectors in iteration order, so expected key lists are written ascending;
// EWRAM records compare in their stored order.
void expect_set(const LabelSet& set, const Expect& want, const std::string& where) {
    EXPECT_EQ(std::vector<u32>(set.rom.begin(), set.rom.end()), want.rom) << where;
    EXPECT_EQ(std::vector<u32>(set.iwram.begin(), set.iwram.end()), want.iwram) << where;
    EXPECT_EQ(set.names, want.names) << where;
    EXPECT_EQ(set.ends, want.ends) << where;
    EXPECT_EQ(set.ewram_records, want.ewram) << where;
}

// Replaces every {D}; the search restarts from the front each time, and this ends because a digest
// holds no braces.
std::string with_digest(std::string text, std::string_view digest = kDigest) {
    for (std::size_t at; (at = text.find("{D}")) != std::string::npos;) {
        text.replace(at, 3, digest);
    }
    return text;
}

struct AddCase {
    u32 address;
    bool thumb;
    std::optional<u32> end;
    std::optional<std::string> name;
    bool accepted;
    Expect after;
};

// Traced rules: an ARM address must be even, so 0x08000101 as ARM fails while 0x08000100 as Thumb
// becomes 0x08000101; a Thumb address must be even too (0x03000103 fails); EWRAM entries become
// records without name or end; BIOS and 0x0E000000 are refused; an empty name, an end not past the
// start, or a name that is not UTF-8 is dropped while the entry is still accepted.
TEST(LabelSet, AddTakesOnlyWellFormedEntries) {
    const AddCase cases[] = {
        {0x08000101, false, {}, {}, false, {}},
        {0x08000100, true, {}, {}, true, {.rom = {0x08000101}}},
        {0x08400000, false, {}, {}, false, {}},
        {0x083FFFFE, true, {}, {}, true, {.rom = {0x083FFFFF}}},
        {0x0A3FFFFE, false, {}, {}, true, {.rom = {0x0A3FFFFE}}},  // mirror: low 25 bits
        {0x0E000000, false, {}, {}, false, {}},
        {0x00000100, false, {}, {}, false, {}},
        {0x02000100, true, 0x02000200, "x", true, {.ewram = {"ewram 02000100 t"}}},
        {0x02000101, false, {}, {}, false, {}},
        {0x03000100, false, {}, {}, true, {.iwram = {0x03000100}}},
        {0x03000103, true, {}, {}, false, {}},
        {0x08000100, false, 0x08000100, "", true, {.rom = {0x08000100}}},
        {0x08000100,
         false,
         0x08000180,
         "main",
         true,
         {.rom = {0x08000100},
          .names = {{0x08000100, "main"}},
          .ends = {{0x08000100, 0x08000180}}}},
        {0x08000100, true, 0x080000FE, "bad\xff", true, {.rom = {0x08000101}}},
    };
    for (const AddCase& c : cases) {
        LabelSet set;
        // The view points into the case's own string, which outlives the call.
        const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
        EXPECT_EQ(set.add(c.address, c.thumb, c.end, name, kImageLength), c.accepted)
            << std::hex << c.address;
        expect_set(set, c.after, fmt::format("{:08x}", c.address));
    }
}

TEST(LabelSet, LimitBindsAddingButNotMerging) {
    LabelSet full;
    // ARM keys four bytes apart in a 16 MiB image; each one up to the limit must be taken.
    for (u32 i = 0; i < kLabelLimit; ++i) {
        ASSERT_TRUE(full.add(0x08000000 + 4 * i, false, {}, {}, 0x01000000));
    }
    // One new key past the limit is refused.
    EXPECT_FALSE(full.add(0x08100000, false, {}, {}, 0x01000000));
    // A key already present does not grow the set, so its name still lands.
    EXPECT_TRUE(full.add(0x08000000, false, {}, "entry", 0x01000000));
    EXPECT_EQ(full.names.at(0x08000000), "entry");

    LabelSet more;
    more.rom = {0x08100000, 0x08100004};
    // merge does not apply the limit: the set ends up two keys over it.
    full.merge(more);
    EXPECT_EQ(full.rom.size(), kLabelLimit + 2);

    // The text reader applies the limit as well.
    TempDir dir;
    // One entry more than the limit, written in ascending order.
    std::string text = with_digest("gba-labels v1\nrom-sha256 {D}\n");
    for (u32 i = 0; i <= kLabelLimit; ++i)
        text += fmt::format("rom {:08x} a\n", 0x08000000 + 4 * i);
    const Result<LabelSet> loaded =
        LabelSet::load_file(dir.write("big.labels", text), kDigest, 0x01000000);
    ASSERT_TRUE(loaded.ok()) << loaded.error_text();
    // The reader keeps the first kLabelLimit lines and drops the last one.
    EXPECT_EQ(loaded->rom.size(), kLabelLimit);
    EXPECT_FALSE(loaded->rom.contains(0x08000000 + 4 * kLabelLimit));
}

// Where both sets hold a key, the receiving set's name and end win; keys only in the other set
// bring theirs; an EWRAM record already present is not repeated, and new ones follow in order.
TEST(LabelSet, MergeKeepsOwnNamesAndEndsAndSkipsRepeatedRecords) {
    LabelSet ours;
    ours.add(0x08000100, false, 0x08000200, "ours", kImageLength);
    ours.add(0x02000000, false, {}, {}, kImageLength);
    LabelSet theirs;
    theirs.add(0x08000100, false, 0x08000300, "theirs", kImageLength);
    theirs.add(0x08000400, true, 0x08000500, "new", kImageLength);
    theirs.add(0x03000000, true, {}, {}, kImageLength);
    theirs.add(0x02000000, false, {}, {}, kImageLength);
    theirs.add(0x02000010, true, {}, {}, kImageLength);
    ours.merge(theirs);
    expect_set(ours,
               {.rom = {0x08000100, 0x08000401},
                .iwram = {0x03000001},
                .names = {{0x08000100, "ours"}, {0x08000401, "new"}},
                .ends = {{0x08000100, 0x08000200}, {0x08000401, 0x08000500}},
                .ewram = {"ewram 02000000 a", "ewram 02000010 t"}},
               "merged");
}

TEST(LabelSet, SeedHashCoversKeysThenSnapshot) {
    LabelSet set;
    // An empty set without a snapshot gives this fixed value, and each change below must move it.
    EXPECT_EQ(set.seed_hash(nullptr), 0xCBF29CE484222325u);
    set.rom = {0x08000101};
    EXPECT_EQ(set.seed_hash(nullptr), 0xad0c082a4c8063a7u);
    const IwramSnapshot zeros;
    // Passing a default-constructed snapshot changes the hash, so the snapshot counts beside the
    // keys.
    EXPECT_EQ(set.seed_hash(&zeros), 0xe8ae9529521c63a7u);
    set.iwram = {0x03000100};
    // Adding an IWRAM key beside the ROM key gives yet another value.
    EXPECT_EQ(set.seed_hash(nullptr), 0x358c262654921c05u);
    // Names, ends and EWRAM records do not change what is translated.
    set.names[0x08000101] = "f";
    set.ends[0x08000101] = 0x08000200;
    set.ewram_records.push_back("ewram 02000000 a");
    EXPECT_EQ(set.seed_hash(nullptr), 0x358c262654921c05u);
    // fold_seed_hash XORs the two 32-bit halves: 0x01234567 ^ 0x89abcdef = 0x88888888.
    EXPECT_EQ(fold_seed_hash(0x0123456789abcdefu), 0x01234567u ^ 0x89abcdefu);
}

struct FileCase {
    std::string name;
    std::string text;                  // "{D}" stands for the image digest
    std::optional<std::string> error;  // "{P}" stands for the file's path
    Expect want;
};

// In TOML, an address may be an integer or a string with 0X, underscores, a leading + or spaces; a
// bad end or a non-text name is dropped while the entry stays; entries without an address, with
// 2^32 or more, a negative value, an odd ARM address or a mode that is not an exact word are
// skipped; a functions value that is not an array loads as no entries.
TEST(LabelSet, LoadFileReadsBothFormsAndNamesTheFileInEveryError) {
    // The bad byte pair sits in a comment line, yet the whole file is refused.
    const std::string bad_utf8 = "gba-labels v1\nrom-sha256 {D}\n# \xc3\x28\n";
    // In v1, bad lines are skipped, not reported: of the rom lines only 08000100 a and +8000200 t
    // (read as 0x08000201) survive, since T, x and a missing mode are not modes, zz is not hex,
    // 09800000 lies outside the image and regions must match their tag; the ewram line keeps its
    // inner spaces and extra word.
    const FileCase cases[] = {
        {"v1 entries",
         "  gba-labels v1  \r\nrom-sha256 {D}\r\n\n# comment\n"
         "rom 08000100 a\nrom 0800020A T\nrom +8000200 t\nrom 08000301 a\nrom 08000400 x\n"
         "rom zz a\nrom 09800000 a\niwram 03000010 t\niwram 08000500 a\n"
         "  ewram 2000100   t  extra\nvram 06000000 a\nrom 08000600\n"
         "ewram 03000000 a\newram 08000000 t\newram 02000101 a\n",
         {},
         {.rom = {0x08000100, 0x08000201},
          .iwram = {0x03000011},
          .ewram = {"ewram 2000100   t  extra"}}},
        {"v1 without digest line", "gba-labels v1\n", "{P}: missing rom-sha256 header", {}},
        {"v1 digest line malformed",
         "gba-labels v1\nrom-sha256:{D}\n",
         "{P}: missing rom-sha256 header",
         {}},
        {"v1 digest of another image",
         "gba-labels v1\nrom-sha256 " + std::string(kOtherDigest),
         "{P}: labels are for image 01234567\u2026, not abcdef01\u2026",
         {}},
        {"v1 digest in upper case",
         "gba-labels v1\nrom-sha256 " + std::string(kUpperDigest),
         "{P}: labels are for image ABCDEF01\u2026, not abcdef01\u2026",
         {}},
        {"v1 short digest",
         "gba-labels v1\nrom-sha256 ab\u00e9c",
         "{P}: labels are for image ab\u00e9c\u2026, not abcdef01\u2026",
         {}},
        {"toml entries",
         "format = \"gba-labels\"\nversion = 2\n[image]\nsha256 = \"" + std::string(kUpperDigest) +
             "\"\n"
             "[[functions]]\naddress = \"0X0800_0100\"\nmode = \"thumb\"\nname = \"f\"\n"
             "end = \" 0x08000180 \"\n"
             "[[functions]]\naddress = 0x08000200\nmode = \"a\"\nend = \"nope\"\nname = 7\n"
             "[[functions]]\naddress = \"+8000300\"\nmode = \"arm\"\nend = 0x08000300\n"
             "[[functions]]\naddress = 0x3000100\nmode = \"t\"\nend = 4294967295\n"
             "[[functions]]\naddress = 0x02000040\nmode = \"thumb\"\n"
             "[[functions]]\naddress = 0x08000400\nmode = \"Thumb\"\n"
             "[[functions]]\nmode = \"arm\"\n"
             "[[functions]]\naddress = 4294967296\nmode = \"arm\"\n"
             "[[functions]]\naddress = -1\nmode = \"arm\"\n"
             "[[functions]]\naddress = 0x08000501\nmode = \"arm\"\n"
             "[[functions]]\naddress = 0x08000600\nmode = 1\n",
         {},
         {.rom = {0x08000101, 0x08000200, 0x08000300},
          .iwram = {0x03000101},
          .names = {{0x08000101, "f"}},
          .ends = {{0x08000101, 0x08000180}, {0x03000101, 0xFFFFFFFF}},
          .ewram = {"ewram 02000040 t"}}},
        {"toml functions not an array",
         "format = \"gba-labels\"\nversion = 2\nfunctions = 3\n[image]\nsha256 = \"{D}\"\n",
         {},
         {}},
        {"toml version 3",
         "format = \"gba-labels\"\nversion = 3\n",
         "{P}: unsupported gba-labels version 3",
         {}},
        {"toml without version",
         "format = \"gba-labels\"\n",
         "{P}: unsupported gba-labels version missing",
         {}},
        {"toml version as text",
         "format = \"gba-labels\"\nversion = \"2\"\n",
         "{P}: unsupported gba-labels version missing",
         {}},
        {"toml other format",
         "format = \"gba-input\"\nversion = 2\n",
         "{P}: not a gba-labels file",
         {}},
        {"toml empty", "", "{P}: not a gba-labels file", {}},
        {"toml without image",
         "format = \"gba-labels\"\nversion = 2\n",
         "{P}: missing image.sha256",
         {}},
        {"toml image digest not text",
         "format = \"gba-labels\"\nversion = 2\n[image]\nsha256 = 5\n",
         "{P}: missing image.sha256",
         {}},
        {"toml other image",
         "format = \"gba-labels\"\nversion = 2\n[image]\nsha256 = \"" + std::string(kOtherDigest) +
             "\"\n",
         "{P}: labels are for image 01234567\u2026, not abcdef01\u2026",
         {}},
        {"invalid utf-8", bad_utf8, "{P}: stream did not contain valid UTF-8", {}},
    };
    // One folder for all cases; each case overwrites the same file name, so {P} is the same path
    // every time.
    TempDir dir;
    for (const FileCase& c : cases) {
        const std::string path = dir.write("case.labels", with_digest(c.text));
        const Result<LabelSet> loaded = LabelSet::load_file(path, kDigest, kImageLength);
        if (c.error) {
            ASSERT_FALSE(loaded.ok()) << c.name;
            std::string want = *c.error;
            // Each expected error holds exactly one {P}.
            want.replace(want.find("{P}"), 3, path);
            EXPECT_EQ(loaded.error_text(), want) << c.name;
        } else {
            ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error_text();
            expect_set(*loaded, c.want, c.name);
        }
    }
}

// A file in neither form reports both attempts: no v1 magic, then the TOML parser's message in
// parentheses.
TEST(LabelSet, LoadFileReportsParserAndSystemErrors) {
    TempDir dir;
    const std::string garbage = dir.write("garbage.labels", "this is [not toml\n");
    const Result<LabelSet> parsed = LabelSet::load_file(garbage, kDigest, kImageLength);
    ASSERT_FALSE(parsed.ok());
    EXPECT_THAT(parsed.error_text(),
                ::testing::StartsWith(garbage + ": not a gba-labels file (no v1 magic; TOML: "));
    EXPECT_THAT(parsed.error_text(), ::testing::EndsWith(")"));

    const std::string missing = (dir.path() / "missing.labels").string();
    const Result<LabelSet> absent = LabelSet::load_file(missing, kDigest, kImageLength);
    ASSERT_FALSE(absent.ok());
    // System errors carry the OS text and error number after the path.
    EXPECT_EQ(absent.error_text(), missing + ": No such file or directory (os error 2)");
}

// Names needing escapes (quote, backslash, newline, tab, DEL) and non-ASCII text, an end without a
// name, and two EWRAM records pushed straight into ewram_records, bypassing add.
LabelSet sample_set() {
    LabelSet set;
    set.add(0x08000100, true, 0x08000180, "say \"hi\"\\now\nnext\ttab\x7f", kImageLength);
    set.add(0x08000200, false, {}, "\u00e9t\u00e9", kImageLength);
    set.add(0x08000300, false, 0x08000400, {}, kImageLength);
    set.add(0x03000200, false, {}, "fast", kImageLength);
    set.add(0x02000010, true, {}, {}, kImageLength);
    set.ewram_records.push_back("ewram +20000A0 a");
    set.ewram_records.push_back("ewram 02000000");  // too short for the TOML form
    return set;
}

TEST(LabelSet, WrittenFilesReadBackAndHaveTheirExactLayout) {
    TempDir dir;
    const LabelSet set = sample_set();

    // write_toml creates the missing folders.
    const fs::path toml = dir.path() / "deep" / "er" / "x.labels.toml";
    ASSERT_TRUE(set.write_toml(toml, kDigest).ok());
    const Result<LabelSet> from_toml = LabelSet::load_file(toml, kDigest, kImageLength);
    ASSERT_TRUE(from_toml.ok()) << from_toml.error_text();
    // TOML keeps names and ends; EWRAM records come back as eight lower-case hex digits, so
    // +20000A0 returns as 020000a0, and the record without a mode is gone.
    expect_set(*from_toml,
               {.rom = {0x08000101, 0x08000200, 0x08000300},
                .iwram = {0x03000200},
                .names = set.names,
                .ends = set.ends,
                .ewram = {"ewram 02000010 t", "ewram 020000a0 a"}},
               "toml");

    const fs::path v1 = dir.path() / "x.labels";
    ASSERT_TRUE(set.write_v1(v1, kDigest).ok());
    const Result<LabelSet> from_v1 = LabelSet::load_file(v1, kDigest, kImageLength);
    ASSERT_TRUE(from_v1.ok()) << from_v1.error_text();
    // v1 carries no names or ends and keeps the +20000A0 record as written; the record without a
    // mode still does not come back.
    expect_set(*from_v1,
               {.rom = {0x08000101, 0x08000200, 0x08000300},
                .iwram = {0x03000200},
                .ewram = {"ewram 02000010 t", "ewram +20000A0 a"}},
               "v1");

    LabelSet small;
    small.add(0x08000100, true, 0x08000180, "a\"b\\c", kImageLength);
    small.add(0x03000000, false, {}, {}, kImageLength);
    small.add(0x02000000, false, {}, {}, kImageLength);
    // The exact TOML layout: one [[functions]] table per key, ROM then IWRAM then EWRAM, the name
    // first with quotes and backslashes escaped, addresses as 0x and eight hex digits, the mode
    // spelled out, and blank lines between tables.
    EXPECT_EQ(small.toml_text(kDigest), with_digest("format = \"gba-labels\"\n"
                                                    "version = 2\n"
                                                    "\n"
                                                    "[image]\n"
                                                    "sha256 = \"{D}\"\n"
                                                    "\n"
                                                    "[[functions]]\n"
                                                    "name = \"a\\\"b\\\\c\"\n"
                                                    "address = 0x08000100\n"
                                                    "end = 0x08000180\n"
                                                    "mode = \"thumb\"\n"
                                                    "\n"
                                                    "[[functions]]\n"
                                                    "address = 0x03000000\n"
                                                    "mode = \"arm\"\n"
                                                    "\n"
                                                    "[[functions]]\n"
                                                    "address = 0x02000000\n"
                                                    "mode = \"arm\"\n"));
    // The v1 layout of the same set: one line per key with region, eight hex digits and mode
    // letter.
    EXPECT_EQ(small.v1_text(kDigest), with_digest("gba-labels v1\n"
                                                  "rom-sha256 {D}\n"
                                                  "rom 08000100 t\n"
                                                  "iwram 03000000 a\n"
                                                  "ewram 02000000 a\n"));
}

TEST(LabelSet, FailedWriteNamesThePlaceAndKeepsTheOldFile) {
    TempDir dir;
    const std::string blocker = dir.write("file", "x");
    const Status nested = sample_set().write_v1(fs::path(blocker) / "sub" / "x.labels", kDigest);
    ASSERT_FALSE(nested.ok());
    EXPECT_THAT(nested.error_text(), ::testing::StartsWith(blocker + "/sub: "));

    const fs::path target = dir.path() / "keep.labels";
    ASSERT_TRUE(sample_set().write_v1(target, kDigest).ok());
    const std::string before = *read_text_file(target);
    // With the folder read-only the write is refused, and the old contents stay.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const Status refused = LabelSet().write_v1(target, kDigest);
    // Permissions come back before the checks so TempDir can remove the folder.
    fs::permissions(dir.path(), fs::perms::owner_all);
    // Root ignores permission bits, so the refusal is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(*read_text_file(target), before);
    }
}

// Only the four lower-case words parse; other case, spaces or extra characters give no mode.
TEST(LabelSet, ParseLabelModeIsExact) {
    const std::pair<std::string_view, std::optional<LabelMode>> words[] = {
        {"a", LabelMode::Arm},
        {"arm", LabelMode::Arm},
        {"t", LabelMode::Thumb},
        {"thumb", LabelMode::Thumb},
        {"A", {}},
        {"Thumb", {}},
        {"", {}},
        {" arm", {}},
        {"thumb2", {}},
    };
    for (const auto& [word, mode] : words) EXPECT_EQ(parse_label_mode(word), mode) << word;
}

TEST(IwramSnapshot, FileRoundTripAndMalformedFilesReadAsAbsent) {
    TempDir dir;
    IwramSnapshot snapshot;
    // i * 7 wraps to fit a byte.
    for (std::size_t i = 0; i < kIwramBytes; ++i) snapshot.bytes[i] = static_cast<u8>(i * 7);
    snapshot.valid[0] = 1;
    snapshot.valid[0x100] = 9;  // any mark counts, and is written as 1
    snapshot.valid[kIwramBytes - 1] = 1;
    const fs::path path = dir.path() / "a" / "x.iwram";
    ASSERT_TRUE(IwramSnapshot::write(snapshot, path).ok());
    // 65549 is 2 × 32768 plus 13; the marks fill the last 32768 bytes, so the second-to-last byte
    // is the mark for offset 0x7FFE.
    EXPECT_EQ(fs::file_size(path), 65549u);
    const std::optional<IwramSnapshot> back = IwramSnapshot::read(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes, snapshot.bytes);
    EXPECT_EQ(back->valid_count(), 3u);
    EXPECT_EQ(back->valid[0x100], 1);

    std::string file = *read_text_file(path);
    file[file.size() - 2] = 5;  // a nonzero mark reads as valid
    // Offset 0x7FFE joins 0, 0x100 and 0x7FFF, making four.
    EXPECT_EQ(IwramSnapshot::read(dir.write("five.iwram", file))->valid_count(), 4u);
    // A byte short, a byte long, another magic in the first 12 bytes, or empty: each reads as no
    // snapshot rather than an error.
    const std::string bad[] = {file.substr(0, 65548), file + "x", "gba-iwram v2" + file.substr(12),
                               ""};
    for (const std::string& text : bad) {
        EXPECT_FALSE(IwramSnapshot::read(dir.write("bad.iwram", text)).has_value()) << text.size();
    }
    // A missing file is likewise just absent.
    EXPECT_FALSE(IwramSnapshot::read(dir.path() / "none.iwram").has_value());
}

TEST(UserLabels, PathsFollowTheConfigurationFolder) {
    TempDir dir;
    {
        ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
        // Per-user labels sit under the configuration root, in the program's folder and its labels
        // folder, named by the digest.
        EXPECT_EQ(user_labels_path(kDigest),
                  dir.path() / "QORVZolvak" / "labels" / (std::string(kDigest) + ".labels"));
        EXPECT_EQ(user_labels_toml_path(kDigest).filename(), std::string(kDigest) + ".labels.toml");
        EXPECT_EQ(user_iwram_snapshot_path(kDigest).filename(), std::string(kDigest) + ".iwram");
    }
    // A relative XDG_CONFIG_HOME is passed over for HOME/.config, and an empty XDG_CACHE_HOME for
    // HOME/.cache.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", (dir.path() / "home").string());
    EXPECT_EQ(user_config_root(), dir.path() / "home" / ".config" / "QORVZolvak");
    ScopedEnv cache("XDG_CACHE_HOME", "");
    EXPECT_EQ(user_cache_root(), dir.path() / "home" / ".cache" / "QORVZolvak");
}

// The search beside the image and in the per-user folder, with what it prints.
TEST(LabelSet, LoadForImageMergesEveryFileThatAppliesInOrder) {
    // The four candidates, in the order they are read: the explicit file, game.labels.toml and
    // game.labels beside the image, then the per-user file.
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const fs::path image = dir.path() / "game.gba";
    const std::string toml_head =
        with_digest("format = \"gba-labels\"\nversion = 2\n[image]\nsha256 = \"{D}\"\n");
    const std::string explicit_file =
        dir.write("mine.toml", toml_head +
                                   "[[functions]]\naddress = 0x08000100\nmode = \"arm\"\n"
                                   "name = \"first\"\n");
    dir.write("game.labels.toml",
              toml_head +
                  "[[functions]]\naddress = 0x08000100\nmode = \"arm\"\nname = \"second\"\n"
                  "[[functions]]\naddress = 0x02000000\nmode = \"arm\"\n");
    // Another image's v1 file beside the image is reported and skipped, not treated as an error.
    dir.write("game.labels", "gba-labels v1\nrom-sha256 " + std::string(kOtherDigest) + "\n");
    LabelSet user;
    user.add(0x03000010, true, {}, {}, kImageLength);
    user.add(0x08000200, false, {}, {}, kImageLength);
    ASSERT_TRUE(user.write_v1(user_labels_path(kDigest), kDigest).ok());

    ::testing::internal::CaptureStderr();
    const LabelSet set = LabelSet::load_for_image(image, kDigest, kImageLength, explicit_file);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // 0x08000100 is in both TOML files; the explicit file, read first, keeps its name "first".
    expect_set(set,
               {.rom = {0x08000100, 0x08000200},
                .iwram = {0x03000011},
                .names = {{0x08000100, "first"}},
                .ewram = {"ewram 02000000 a"}},
               "merged");
    // One line per loaded file with its counts, the named count when there are names, and its
    // EWRAM records counted as reserved records.
    EXPECT_EQ(err, fmt::format("labels: 1 rom + 0 iwram entries from {} (1 named)\n"
                               "labels: 1 rom + 0 iwram entries from {}/game.labels.toml (1 named) "
                               "(+1 reserved records)\n"
                               "labels: ignoring {}/game.labels: labels are for image "
                               "01234567\u2026, not abcdef01\u2026\n"
                               "labels: 1 rom + 1 iwram entries from {}\n",
                               explicit_file, dir.path().string(), dir.path().string(),
                               user_labels_path(kDigest).string()));

    // The explicit file that is also the TOML file beside the image loads once.
    ::testing::internal::CaptureStderr();
    // With the beside-image TOML given as the explicit file, it is read once: three lines rather
    // than four.
    LabelSet::load_for_image(image, kDigest, kImageLength, dir.path() / "game.labels.toml");
    const std::string once = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 3) << once;

    // Nothing at all: an empty set, silently.
    ::testing::internal::CaptureStderr();
    // No files for this image or digest: an empty set and no output.
    const LabelSet none =
        LabelSet::load_for_image(dir.path() / "other" / "x.gba", kOtherDigest, kImageLength, {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(none.empty_of_code());
    EXPECT_TRUE(none.ewram_records.empty());
}

TEST(LabelFiles, SeedSourceLoadsTheLabelFilesOfTheImage) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    // Files beside the image use its path without the last extension, so g.gba.gba looks for
    // g.gba.labels.
    dir.write("g.gba.labels",
              with_digest("gba-labels v1\nrom-sha256 {D}\nrom 08000010 t\n"));  // stem "g.gba"
    LabelFiles files(dir.path() / "g.gba.gba");
    // Seen as a SeedSource, LabelFiles loads through the same search for the image it was built
    // with.
    SeedSource& source = files;
    ::testing::internal::CaptureStderr();
    const Result<LabelSet> seeds = source.load_seeds(kDigest, kImageLength);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seeds.ok());
    expect_set(*seeds, {.rom = {0x08000011}}, "seeds");
}

}  // namespace
}  // namespace zolvak::translator
