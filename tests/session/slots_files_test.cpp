// Slot files, previews files and slot summaries: round trips, every way a
// damaged slot is refused (with the backup taking over), and the folder scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/run_binary.hpp"
#include "common/digest.hpp"
#include "common/file.hpp"
#include "core/machine.hpp"
#include "core/state.hpp"
#include "named_case.hpp"
#include "session/save_slots.hpp"

namespace zolvak::session {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using zolvak::testing::PrintTo;

std::vector<u16> pattern(std::size_t n, u16 seed) {
    std::vector<u16> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u16>(i * 7 + seed);
    return out;
}

std::vector<u8> machine_state(u16 seed) {
    auto m = core::Machine::create(std::vector<u8>(0x400, 0));
    const auto picture = pattern(kPreviewPixels, seed);
    std::copy(picture.begin(), picture.end(), m->bus.frame.begin());
    m->bus.ewram[0x89] = static_cast<u8>(seed);
    return core::save_state(*m);
}

void put_file(const fs::path& path, const std::vector<u8>& bytes) {
    ASSERT_TRUE(write_file_atomic(path, bytes).ok());
}

void put32(std::vector<u8>& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

void redigest(std::vector<u8>& b) {
    const std::string d = sha256_hex(std::span<const u8>(b).subspan(kSlotHeaderSize));
    std::copy(d.begin(), d.end(), b.begin() + kSlotDigestOffset);
}

TEST(SlotFiles, RoundTripKeepsStateAndPreview) {
    TempDir dir;
    const auto state = machine_state(1);
    const auto preview = pattern(kPreviewPixels + 5, 3);  // the surplus is dropped
    const fs::path path = dir.path() / "Save1";
    ASSERT_TRUE(write_atomic(path, encode_save_file(state, preview)).ok());
    auto back = check_save_file(path);
    ASSERT_TRUE(back.ok()) << back.error_text();
    EXPECT_EQ(back->state, state);
    EXPECT_EQ(back->preview, std::vector<u16>(preview.begin(), preview.begin() + kPreviewPixels));
    EXPECT_FALSE(fs::exists(dir.path() / "Save1.tmp"));

    const auto bare = encode_save_file(std::vector<u8>(1000, 9), {});
    ASSERT_EQ(bare.size(), 1080u);
    EXPECT_EQ(bare[12] | bare[13] | bare[14] | bare[15], 0);
}

struct Damage {
    const char* name;
    std::function<void(std::vector<u8>&)> edit;
};

const Damage kDamages[] = {
    {"one byte short", [](auto& b) { b.pop_back(); }},
    {"one byte long", [](auto& b) { b.push_back(0); }},
    {"shorter than the header", [](auto& b) { b.resize(60); }},
    {"wrong magic", [](auto& b) { b[7] = '3'; }},
    {"state length over the limit", [](auto& b) { put32(b, 8, kSlotStateLimit + 1); }},
    {"preview over 240x160", [](auto& b) { put32(b, 12, kPreviewPixels + 1); }},
    {"digest in upper case",
     [](auto& b) {
         for (std::size_t i = 0; i < kSlotDigestSize; ++i) {
             b[kSlotDigestOffset + i] = static_cast<u8>(std::toupper(b[kSlotDigestOffset + i]));
         }
     }},
    {"preview pixel changed", [](auto& b) { b.back() ^= 1; }},
    {"state refused under a matching digest",
     [](auto& b) {
         b[kSlotHeaderSize + 3] = 'X';  // state magic
         redigest(b);
     }},
    {"bare state with a bad checksum",
     [](auto& b) {
         std::vector<u8> bare(b.begin() + kSlotHeaderSize, b.end() - 2 * kPreviewPixels);
         bare.back() ^= 0xFF;
         b = bare;
     }},
};

TEST(SlotFiles, DamagedFileIsRefusedAndTheBackupTakesOver) {
    const auto good = encode_save_file(machine_state(1), pattern(kPreviewPixels, 1));
    const auto older = encode_save_file(machine_state(2), pattern(kPreviewPixels, 2));
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        TempDir dir;
        const fs::path path = dir.path() / "Save2";
        auto bytes = good;
        d.edit(bytes);
        put_file(path, bytes);
        auto alone = check_save_file(path);
        ASSERT_FALSE(alone.ok());
        EXPECT_EQ(alone.error_text(), "No valid save: " + path.string());

        put_file(bak_path(path), older);
        auto fallback = check_save_file(path);
        ASSERT_TRUE(fallback.ok());
        EXPECT_EQ(fallback->preview, pattern(kPreviewPixels, 2));
        // Reading repairs nothing.
        EXPECT_EQ(*read_file(path), bytes);
    }
}

TEST(SlotFiles, WriteKeepsThePreviousVersionAsBackup) {
    TempDir dir;
    const fs::path path = dir.path() / "QuickSave";
    const auto first = encode_save_file(machine_state(1), {});
    const auto second = encode_save_file(machine_state(2), {});
    ASSERT_TRUE(write_atomic(path, first).ok());
    EXPECT_FALSE(fs::exists(bak_path(path)));
    ASSERT_TRUE(write_atomic(path, second).ok());
    EXPECT_EQ(*read_file(path), second);
    EXPECT_EQ(*read_file(bak_path(path)), first);
}

TEST(SlotFiles, DamagedSlotNeverReplacesAGoodBackup) {
    TempDir dir;
    const fs::path path = dir.path() / "Save1";
    const auto first = encode_save_file(machine_state(1), {});
    const auto second = encode_save_file(machine_state(2), {});
    const auto third = encode_save_file(machine_state(3), {});
    ASSERT_TRUE(write_atomic(path, first).ok());
    ASSERT_TRUE(write_atomic(path, second).ok());
    // The slot file is damaged on disk; the next write keeps the backup.
    auto damaged = second;
    damaged[kSlotHeaderSize + 5] ^= 0x40;
    put_file(path, damaged);
    ASSERT_TRUE(write_atomic(path, third).ok());
    EXPECT_EQ(*read_file(path), third);
    EXPECT_EQ(*read_file(bak_path(path)), first);
    // A valid slot file becomes the backup again, and no temporary file of
    // either copy stays behind.
    ASSERT_TRUE(write_atomic(path, second).ok());
    EXPECT_EQ(*read_file(bak_path(path)), third);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Save1", "Save1.bak"}));
}

TEST(SlotFiles, FailedWriteLeavesTheSlotAlone) {
    struct Case {
        const char* name;
        bool needs_permissions;
        std::function<void(const fs::path&)> prepare;
        std::string reason;  // part of the error text
    };
    const auto old_bytes = encode_save_file(machine_state(1), {});
    const Case cases[] = {
        {"read-only folder", true, [](const fs::path& dir) { ::chmod(dir.c_str(), 0555); },
         "(os error "},
        {"backup name taken by a folder", false,
         [](const fs::path& dir) { fs::create_directory(dir / "Save1.bak"); }, "Save1.bak: "},
        // Marked read-only in a folder that may be written: a rename would
        // replace it, for root too.
        {"read-only file", false,
         [](const fs::path& dir) { ::chmod((dir / "Save1").c_str(), 0444); },
         "Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_permissions && ::geteuid() == 0) continue;  // root writes anyway
        TempDir dir;
        const fs::path path = dir.path() / "Save1";
        ASSERT_TRUE(write_atomic(path, old_bytes).ok());
        c.prepare(dir.path());
        const Status st = write_atomic(path, encode_save_file(machine_state(2), {}));
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error_text().find(c.reason), std::string::npos) << st.error_text();
        EXPECT_EQ(*read_file(path), old_bytes);
    }
}

// A disk that fills up during the write: the slot keeps its old content and
// the half-written temporary file is removed, not left behind.
TEST(SlotFiles, FullDiskLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path path = dir.path() / "Save1";
    const auto old_bytes = encode_save_file(machine_state(1), {});
    ASSERT_TRUE(write_atomic(path, old_bytes).ok());
    Status st;
    {
        testing::FileSizeLimit limit(1024);
        st = write_atomic(path, encode_save_file(machine_state(2), {}));
    }
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error_text().find("(os error 27)"), std::string::npos) << st.error_text();
    EXPECT_EQ(*read_file(path), old_bytes);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Save1"});
}

TEST(SlotFiles, SlotNames) {
    const std::pair<const char*, std::optional<u64>> cases[] = {
        {"Save1", 1},
        {"Save+7", 7},
        {"Save07", 7},
        {"Save3.bak", 3},
        {"Save18446744073709551614", 18446744073709551614ull},
        {"Save0", std::nullopt},
        {"Save-1", std::nullopt},
        {"Save+", std::nullopt},
        {"Save", std::nullopt},
        {"Save3.tmp", std::nullopt},
        {"Save3.deleted", std::nullopt},
        {"Save3.bak.bak", std::nullopt},
        {"Save18446744073709551615", std::nullopt},
        {"Save99999999999999999999", std::nullopt},
        {"QuickSave", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(parse_slot_name(name), want) << name;
}

TEST(SlotFiles, ScanListsUsableSlotsOnly) {
    TempDir dir;
    const auto bare = machine_state(4);
    put_file(dir.path() / "Save4", bare);  // a bare state is a slot
    put_file(dir.path() / "Save5.bak", encode_save_file(machine_state(5), {}));
    put_file(dir.path() / "Save6", std::vector<u8>(100, 0));
    put_file(dir.path() / "Save7.deleted", {'d', 'e', 'l', 'e', 't', 'e', 'd'});
    put_file(dir.path() / "QuickSave", encode_save_file(machine_state(0), {}));
    const auto slots = scan_slots(dir.path());
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_TRUE(slots.contains(3));
    ASSERT_TRUE(slots.contains(4));
    // Without a preview of its own the slot shows the state's picture.
    EXPECT_EQ(slots.at(3).preview, pattern(kPreviewPixels, 4));
    EXPECT_EQ(slots.at(3).level, 4);
    EXPECT_TRUE(scan_slots(dir.path() / "absent").empty());
}

TEST(SlotSummaries, FromMemoryAndFromGameHeader) {
    std::vector<u8> ewram(0x40000, 0);
    const u8 name[] = {0xB0, 0xCA, 0x9F, 0xA1, 0x80, 0xB1, 0x00, 0xB2};
    std::copy(std::begin(name), std::end(name), ewram.begin() + 0x1F1C);
    ewram[0x21A0] = 0xE3;
    ewram[0x2FBC] = 0xFF;
    ewram[0x2FBD] = 0xFF;  // only 10 bits are hours
    ewram[0x2FBE] = 75;    // minutes stop at 59
    ewram[0x89] = 12;
    const auto frame = pattern(kPreviewPixels, 0);
    const SlotSummary s = slot_summary_from_memory(ewram, frame);
    EXPECT_EQ(s.name, "Aa 1B");
    EXPECT_EQ(s.name2, "z");
    EXPECT_EQ(s.hours, 1023);
    EXPECT_EQ(s.minutes, 59);
    EXPECT_EQ(s.level, 12);
    EXPECT_EQ(s.preview, frame);
    // Work RAM too short for a field leaves that field empty.
    const SlotSummary tiny = slot_summary_from_memory(std::vector<u8>(0x1F2F, 0xB0), {});
    EXPECT_EQ(tiny.name, "");
    EXPECT_EQ(tiny.hours, 0);
    EXPECT_EQ(tiny.level, 0xB0);
    EXPECT_TRUE(tiny.preview.empty());

    std::vector<u8> header(kGameHeaderSize, 0);
    EXPECT_FALSE(game_file_summary(header));
    const std::string magic = "QORVX000";
    std::copy(magic.begin(), magic.end(), header.begin());
    header[26] = 0xB2;
    header[82] = 0xA9;
    header[46] = 30;
    header[48] = 0x05;
    header[49] = 0x0C | 0x01;  // hours 0x105, minutes 3
    header[116] = 8;
    header[118] = 0x34;
    header[119] = 0x12;
    const auto g = game_file_summary(header);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->name, "C");
    EXPECT_EQ(g->name2, "9");
    EXPECT_EQ(g->level, 30);
    EXPECT_EQ(g->hours, 0x105);
    EXPECT_EQ(g->minutes, 3);
    EXPECT_EQ(g->value8b, 8);
    EXPECT_EQ(g->value16, 0x1234);
    EXPECT_TRUE(g->preview.empty());
    EXPECT_EQ(decode_game_text(std::vector<u8>{0x80}), "?");
    EXPECT_EQ(decode_game_text(std::vector<u8>{0x41, 0xA0}), "?0");
}

std::vector<u8> previews_file(std::string_view magic, std::size_t pixels,
                              const std::vector<u64>& keys, std::size_t trailing) {
    std::vector<u8> out(magic.begin(), magic.end());
    for (u64 key : keys) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(key >> (8 * i)));
        for (u16 p : pattern(pixels, static_cast<u16>(key))) {
            out.push_back(static_cast<u8>(p));
            out.push_back(static_cast<u8>(p >> 8));
        }
    }
    out.insert(out.end(), trailing, 0xEE);
    return out;
}

TEST(SlotPreviews, RecordsOfBothSizes) {
    const auto small = collect_slot_records(
        previews_file(kPreviewMagicSmall, kSmallPreviewPixels, {0x1122334455667788ull, 2}, 100));
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[0].key, 0x1122334455667788ull);
    const auto source = pattern(kSmallPreviewPixels, 2);
    ASSERT_EQ(small[1].pixels.size(), kPreviewPixels);
    for (auto [x, y] : {std::pair{0u, 0u}, {239u, 159u}, {4u, 4u}, {120u, 80u}}) {
        EXPECT_EQ(small[1].pixels[y * 240 + x], source[(y * 42 / 160) * 63 + x * 63 / 240]);
    }

    const auto full =
        collect_slot_records(previews_file(kPreviewMagicFull, kPreviewPixels, {5}, 0));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].pixels, pattern(kPreviewPixels, 5));

    EXPECT_TRUE(collect_slot_records(previews_file("QORVPV03", kPreviewPixels, {5}, 0)).empty());
    EXPECT_TRUE(collect_slot_records(std::vector<u8>{'Q', 'O'}).empty());
    EXPECT_TRUE(collect_slot_records(fs::path("/nonexistent/game.previews")).empty());

    // Small records are enlarged: only the first kPreviewRecordsMax are kept.
    std::vector<u64> many(kPreviewRecordsMax + 3);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = i;
    const auto capped =
        collect_slot_records(previews_file(kPreviewMagicSmall, kSmallPreviewPixels, many, 0));
    ASSERT_EQ(capped.size(), kPreviewRecordsMax);
    EXPECT_EQ(capped.back().key, kPreviewRecordsMax - 1);

    // FNV-1a of "a" is a published value; only the first 50 header bytes count.
    EXPECT_EQ(preview_key(std::vector<u8>{'a'}), 0xaf63dc4c8601ec8cull);
    std::vector<u8> header(kGameHeaderSize, 1);
    const u64 key = preview_key(header);
    header[50] = 2;
    EXPECT_EQ(preview_key(header), key);
    header[49] = 2;
    EXPECT_NE(preview_key(header), key);
}

// Links beside a slot, as a downloaded save pack may hold them (symbolic
// or hard), a pipe or a folder under a slot's names, and a slot marked
// read-only: nothing is written through them, the file they name keeps its
// bytes and its mode, the slot and its backup stay as they were, and the
// refusal names the file (the read-only slot's says what lets it be
// written). A backup marked read-only only holds the version before: it is
// replaced by the slot's old version and keeps its mode. The backup copy of
// a private file stays private.
struct LinkCase {
    const char* name;
    // Makes the slot folder's files; returns the slot path to write.
    std::function<fs::path(const fs::path& dir, const fs::path& victim)> make;
    bool refused;
    const char* reason;  // part of the error text when refused
};

const LinkCase kLinkCases[] = {
    {"BackupThatIsALink",
     [](const fs::path& d, const fs::path& victim) {
         put_file(d / "Save1", encode_save_file(machine_state(1), {}));
         fs::create_symlink(victim, d / "Save1.bak");
         return d / "Save1";
     },
     true, "Save1.bak: a symbolic link; nothing is written through it"},
    {"SlotThatIsALink",
     [](const fs::path& d, const fs::path& victim) {
         fs::create_symlink(victim, d / "Save1");
         return d / "Save1";
     },
     true, "Save1: a symbolic link; nothing is written through it"},
    {"QuickSaveThatIsALinkToNothing",
     [](const fs::path& d, const fs::path&) {
         fs::create_symlink(d / "elsewhere", d / "QuickSave");
         return d / "QuickSave";
     },
     true, "QuickSave: a symbolic link; nothing is written through it"},
    {"BackupUnderTwoNames",
     [](const fs::path& d, const fs::path& victim) {
         put_file(d / "Save1", encode_save_file(machine_state(1), {}));
         fs::create_hard_link(victim, d / "Save1.bak");
         return d / "Save1";
     },
     true, "Save1.bak: one file under 2 names (a hard link), which may be another game's save"},
    {"SlotUnderTwoNames",
     [](const fs::path& d, const fs::path& victim) {
         fs::create_hard_link(victim, d / "Save1");
         return d / "Save1";
     },
     true, "Save1: one file under 2 names (a hard link), which may be another game's save"},
    {"BackupThatIsAPipe",
     [](const fs::path& d, const fs::path&) {
         put_file(d / "Save1", encode_save_file(machine_state(1), {}));
         EXPECT_EQ(::mkfifo((d / "Save1.bak").c_str(), 0600), 0);
         return d / "Save1";
     },
     true, "Save1.bak: not a regular file"},
    {"SlotThatIsAFolder",
     [](const fs::path& d, const fs::path&) {
         fs::create_directory(d / "Save1");
         return d / "Save1";
     },
     true, "Save1: not a regular file"},
    {"ReadOnlyBackup",
     [](const fs::path& d, const fs::path&) {
         put_file(d / "Save1", encode_save_file(machine_state(1), {}));
         put_file(d / "Save1.bak", encode_save_file(machine_state(3), {}));
         ::chmod((d / "Save1.bak").c_str(), 0444);
         return d / "Save1";
     },
     false, ""},
    // The error names the slot: the writer's line says which file it is.
    {"ReadOnlySlot",
     [](const fs::path& d, const fs::path&) {
         put_file(d / "QuickSave", encode_save_file(machine_state(1), {}));
         ::chmod((d / "QuickSave").c_str(), 0444);
         return d / "QuickSave";
     },
     true,
     "QuickSave: Permission denied (os error 13); it is left as it is: give this user write "
     "permission on it to save to it"},
    {"PlainSlotIsWritten",
     [](const fs::path& d, const fs::path&) {
         put_file(d / "Save1", encode_save_file(machine_state(1), {}));
         return d / "Save1";
     },
     false, ""},
};

class SlotLinkTest : public ::testing::TestWithParam<LinkCase> {};

// What a file is, as far as a write through its name could change it.
struct FileLook {
    bool exists = false;
    bool link = false;
    u64 names = 0;
    u32 mode = 0;
    std::vector<u8> bytes;
    bool operator==(const FileLook&) const = default;
};

FileLook look_at(const fs::path& path) {
    FileLook look;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return look;
    look.exists = true;
    look.link = S_ISLNK(info.st_mode);
    look.names = info.st_nlink;
    look.mode = info.st_mode & 07777;
    // A pipe is not read: that would wait for a writer.
    if (!S_ISREG(info.st_mode)) return look;
    if (auto bytes = read_file(path)) look.bytes = std::move(*bytes);
    return look;
}

TEST_P(SlotLinkTest, NothingIsWrittenThroughALink) {
    const LinkCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.path() / "slots");
    const fs::path victim = dir.path() / "authorized_keys";
    const std::vector<u8> kept = {'k', 'e', 'y', '\n'};
    put_file(victim, kept);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const fs::path slot = c.make(dir.path() / "slots", victim);
    const FileLook slot_before = look_at(slot);
    const FileLook bak_before = look_at(bak_path(slot));
    const Status st = write_atomic(slot, encode_save_file(machine_state(2), {}));
    EXPECT_EQ(*read_file(victim), kept);
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (c.refused) {
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error_text().find(c.reason), std::string::npos) << st.error_text();
        EXPECT_TRUE(look_at(slot) == slot_before) << "the slot was changed";
        EXPECT_TRUE(look_at(bak_path(slot)) == bak_before) << "the backup was changed";
    } else {
        ASSERT_TRUE(st.ok()) << st.error_text();
        EXPECT_EQ(check_save_file(slot)->state, machine_state(2));
        // A backup that was there takes the slot's version before, with
        // the backup's own mode.
        if (bak_before.exists) {
            const FileLook bak_after = look_at(bak_path(slot));
            EXPECT_EQ(bak_after.bytes, slot_before.bytes);
            EXPECT_EQ(bak_after.mode, bak_before.mode);
            EXPECT_EQ(bak_after.names, 1u);
        }
    }
    // No temporary of the write is left.
    for (const auto& entry : fs::directory_iterator(dir.path() / "slots")) {
        EXPECT_EQ(entry.path().filename().string().find("zolvak-tmp"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(SlotFiles, SlotLinkTest, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A slot file that is a link, not a plain file or under several names is
// not read through either: the slot reads as absent, and a backup of that
// kind is not fallen back on. The file found through the link is a valid
// slot of its own. A slot or backup marked read-only is read as it is.
struct ReadCase {
    const char* name;
    // Makes "Save2" and its backup in `d`, from the valid slot `real`.
    std::function<void(const fs::path& d, const fs::path& real)> make;
    // The error's text after the folder and "/"; none when `real` is read.
    const char* error;
};

const ReadCase kReadCases[] = {
    {"SlotThatIsALink",
     [](const fs::path& d, const fs::path& real) { fs::create_symlink(real, d / "Save2"); },
     "Save2: a symbolic link; nothing is written through it"},
    {"SlotUnderTwoNames",
     [](const fs::path& d, const fs::path& real) { fs::create_hard_link(real, d / "Save2"); },
     "Save2: one file under 2 names (a hard link), which may be another game's save"},
    {"SlotThatIsAPipe",
     [](const fs::path& d, const fs::path&) {
         EXPECT_EQ(::mkfifo((d / "Save2").c_str(), 0600), 0);
     },
     "Save2: not a regular file"},
    {"ReadOnlySlot",
     [](const fs::path& d, const fs::path& real) {
         fs::copy_file(real, d / "Save2");
         ::chmod((d / "Save2").c_str(), 0444);
     },
     nullptr},
    {"BackupUnderTwoNames",
     [](const fs::path& d, const fs::path& real) {
         put_file(d / "Save2", std::vector<u8>(100, 0));
         fs::create_hard_link(real, d / "Save2.bak");
     },
     "No valid save: "},
    {"BackupThatIsALink",
     [](const fs::path& d, const fs::path& real) {
         put_file(d / "Save2", std::vector<u8>(100, 0));
         fs::create_symlink(real, d / "Save2.bak");
     },
     "No valid save: "},
    {"ReadOnlyBackup",
     [](const fs::path& d, const fs::path& real) {
         put_file(d / "Save2", std::vector<u8>(100, 0));
         fs::copy_file(real, d / "Save2.bak");
         ::chmod((d / "Save2.bak").c_str(), 0444);
     },
     nullptr},
};

class SlotReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SlotReadTest, ReadsOnlyWhatTheRuleLetsThrough) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const fs::path real = dir.path() / "real";
    put_file(real, encode_save_file(machine_state(3), {}));
    fs::create_directories(dir.path() / "slots");
    c.make(dir.path() / "slots", real);
    const auto read = check_save_file(dir.path() / "slots" / "Save2");
    if (c.error == nullptr) {
        ASSERT_TRUE(read.ok()) << read.error_text();
        EXPECT_EQ(read->state, machine_state(3));
        const auto slots = scan_slots(dir.path() / "slots");
        EXPECT_EQ(slots.size(), 1u);
        EXPECT_TRUE(slots.contains(1));
        return;
    }
    ASSERT_FALSE(read.ok());
    const std::string want = std::string_view(c.error) == "No valid save: "
                                 ? c.error + (dir.path() / "slots" / "Save2").string()
                                 : (dir.path() / "slots").string() + "/" + c.error;
    EXPECT_EQ(read.error_text(), want);
    EXPECT_TRUE(scan_slots(dir.path() / "slots").empty());
}

INSTANTIATE_TEST_SUITE_P(SlotFiles, SlotReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The new version and the backup copy take no more permissions than the
// file they replace or copy: a slot the player kept private stays so.
TEST(SlotFiles, PrivateSlotStaysPrivate) {
    TempDir dir;
    const fs::path path = dir.path() / "Save1";
    put_file(path, encode_save_file(machine_state(1), {}));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(write_atomic(path, encode_save_file(machine_state(2), {})).ok());
    for (const fs::path& file : {path, bak_path(path)}) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
}

}  // namespace
}  // namespace zolvak::session
