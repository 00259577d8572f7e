// Loading translated libraries and looking blocks up.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "scoped_env.hpp"
#include "translator/c_interface.hpp"
#include "translator/native_library.hpp"
#include "translator/process.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zolvak::testing::ScopedEnv;
using zolvak::testing::TempDir;

// Row `Id` names the function of that id with the entry `Id`: a lookup that
// paired a function with another row's entry answers kWrongEntry.
constexpr u32 kWrongEntry = 0xBAD;

// Returns Id only when called with entry Id. Any other entry yields kWrongEntry, so a lookup that
// mixes one row's function with another row's entry is caught.
template <u32 Id>
u32 block_fn(const core::RtApi*, void*, u32 entry) {
    return entry == Id ? Id : kWrongEntry;
}

// A found entry is called with null api and machine pointers, which block_fn ignores. A missing
// entry gives 0, an id no function returns.
u32 id_of(const BlockEntry& block) {
    return block ? block(nullptr, nullptr) : 0;
}

struct Row {
    u32 key;
    u32 id;
};

// kFns is indexed by the row's id, for ids 0 to 6. Id 0 yields a null function. The id fills both
// the entry and the function, so a correct lookup answers that id.
std::vector<ZcgBlock> rows_of(const std::vector<Row>& rows) {
    static constexpr BlockFn kFns[] = {nullptr,     block_fn<1>, block_fn<2>, block_fn<3>,
                                       block_fn<4>, block_fn<5>, block_fn<6>};
    std::vector<ZcgBlock> out;
    for (const Row& row : rows) out.push_back({row.key, row.id, kFns[row.id]});
    return out;
}

TEST(BlockTable, LooksUpEveryRegion) {
    // The keys span several regions. Only the two rows at 0x08000000 and 0x08000001 fall in the
    // range whose count rom_length is expected to report.
    const std::vector<ZcgBlock> rows = rows_of({{0x00000018, 1},
                                                {0x02000100, 2},
                                                {0x03000001, 3},
                                                {0x08000000, 4},
                                                {0x08000001, 5},
                                                {0x0A000000, 6}});
    const BlockTable table = BlockTable::from_rows(rows);
    EXPECT_EQ(table.count(), rows.size());
    EXPECT_EQ(table.rom_length(), 2u);
    // Each key is paired with a neighbour that has no row, such as 0x00000019 or 0x08000002, and
    // that neighbour must answer 0.
    const std::pair<u32, u32> lookups[] = {
        {0x00000018, 1}, {0x00000019, 0}, {0x02000100, 2}, {0x03000001, 3},
        {0x03000000, 0}, {0x08000000, 4}, {0x08000001, 5}, {0x08000002, 0},
        {0x0A000000, 6}, {0x0A000001, 0}, {0x07FFFFFF, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [key, id] : lookups)
        EXPECT_EQ(id_of(table.lookup(key)), id) << std::hex << key;
}

TEST(BlockTable, CartridgeKeysOutsideTheArrayGoToTheMap) {
    // With no rows from 0x08000000 up, rom_length is 0. Yet 0x0A000000 is still found, and
    // 0x08000000 answers 0.
    const BlockTable table = BlockTable::from_rows(rows_of({{0x03000000, 1}, {0x0A000000, 2}}));
    EXPECT_EQ(table.rom_length(), 0u);
    EXPECT_EQ(id_of(table.lookup(0x08000000)), 0u);
    EXPECT_EQ(id_of(table.lookup(0x0A000000)), 2u);
    EXPECT_EQ(id_of(table.lookup(0x03000000)), 1u);
}

TEST(BlockTable, IwramBoundSwitch) {
    const std::vector<ZcgBlock> rows = rows_of({{0x03001001, 1}, {0x03001002, 2}, {0x08000000, 3}});
    struct Case {
        std::optional<std::string> bound;
        u32 id_1001;
        u32 id_1002;
    };
    // "0x03001000", "0x0x03001000", "3001000" and "+3001000" are all expected to hide 0x03001002.
    // "not hex", "", "0x" and a value wider than 32 bits leave both keys found, as when the
    // variable is unset.
    const Case cases[] = {
        {std::nullopt, 1, 2}, {"0x03001000", 1, 0}, {"0x0x03001000", 1, 0},
        {"3001000", 1, 0},    {"+3001000", 1, 0},   {"not hex", 1, 2},
        {"", 1, 2},           {"0x", 1, 2},         {"0x1FFFFFFFF", 1, 2},
    };
    for (const Case& c : cases) {
        // A nullopt bound unsets the variable. The table is built inside this scope, so each
        // case's setting is in place when from_rows runs.
        ScopedEnv bound("ZOLVAK_IWRAM_MAX", c.bound);
        const BlockTable table = BlockTable::from_rows(rows);
        EXPECT_EQ(id_of(table.lookup(0x03001001)), c.id_1001) << c.bound.value_or("(unset)");
        EXPECT_EQ(id_of(table.lookup(0x03001002)), c.id_1002) << c.bound.value_or("(unset)");
        // Key 0x08000000 is found under every setting.
        EXPECT_EQ(id_of(table.lookup(0x08000000)), 3u);
    }
}

TEST(BlockTable, RefusesRowsTheLookupCannotTrust) {
    struct Case {
        std::vector<Row> rows;
        const char* error;  // empty: accepted
    };
    // Sorted distinct rows and an empty table are accepted. Each error names the row index and
    // prints keys as 8 hex digits. Id 0 gives the null function behind "has no function".
    const Case cases[] = {
        {{{0x08000000, 1}, {0x08000001, 2}}, ""},
        {{}, ""},
        {{{0x08000004, 1}, {0x08000000, 2}},
         "block table is not sorted by key at row 1 (08000000 after 08000004)"},
        {{{0x08000000, 1}, {0x08000000, 2}}, "block table repeats key 08000000 at row 1"},
        {{{0x08000000, 1}, {0x08000004, 0}}, "block table row 1 has no function"},
    };
    for (const Case& c : cases) {
        const Status valid = validate_block_rows(rows_of(c.rows));
        EXPECT_EQ(valid.ok() ? std::string() : valid.error_text(), c.error);
    }
    // Keys 0 to kMaxBlockRows are sorted and distinct, so only the row count fails. After
    // pop_back, exactly kMaxBlockRows rows pass, which shows the limit is inclusive.
    std::vector<ZcgBlock> many(kMaxBlockRows + 1);
    for (u32 i = 0; i < many.size(); ++i) many[i] = {i, 1, block_fn<1>};
    EXPECT_EQ(validate_block_rows(many).error_text(),
              "block table has 1000001 rows, more than 1000000");
    many.pop_back();
    EXPECT_TRUE(validate_block_rows(many).ok());
}

// A hand-written translated library: `rows` as C initialisers, `count` as
// the exported count (none: the symbol is left out).
fs::path compile_library(const TempDir& dir, const std::string& name, const std::string& rows,
                         std::optional<std::string> count,
                         std::optional<u64> stamp = interface_stamp()) {
    // The source declares its own ZcgBlock with key, entry and fn in that order. The functions one
    // and two mirror block_fn. count is pasted verbatim, so it can disagree with the array length,
    // as in "huge".
    std::string c =
        "#include <stdint.h>\n"
        "typedef struct { uint32_t key; uint32_t entry; uint32_t (*fn)(const void*, void*, "
        "uint32_t); } ZcgBlock;\n"
        "static uint32_t one(const void* a, void* m, uint32_t e) { (void)a; (void)m; return e == "
        "1u ? 1u : 0xBADu; }\n"
        "static uint32_t two(const void* a, void* m, uint32_t e) { (void)a; (void)m; return e == "
        "2u ? 2u : 0xBADu; }\n"
        "const ZcgBlock zcg_blocks[] = { " +
        rows + " };\n";
    if (count) c += "const uint64_t zcg_block_count = " + *count + ";\n";
    // zcg_interface is written only when a stamp is given. nullopt leaves it out.
    if (stamp) c += fmt::format("const uint64_t zcg_interface = 0x{:016x}ull;\n", *stamp);
    const std::string source = dir.write(name + ".c", c);
    const fs::path library = dir.path() / (name + ".so");
    const Result<bool> built =
        run_program({"cc", "-shared", "-fPIC", "-o", library.string(), source});
    // A failed build is reported, but the path is returned anyway.
    EXPECT_TRUE(built.ok() && *built) << name;
    return library;
}

TEST(NativeLibrary, LoadsAndChecksItsTable) {
    TempDir dir;
    const fs::path good =
        compile_library(dir, "good", "{0x08000000u, 1u, one}, {0x08000001u, 2u, two}", "2");
    {
        const Result<NativeLibrary> library = NativeLibrary::load(good);
        ASSERT_TRUE(library.ok()) << library.error_text();
        EXPECT_EQ(library->table().count(), 2u);
        EXPECT_EQ(id_of(library->table().lookup(0x08000000)), 1u);
        EXPECT_EQ(id_of(library->table().lookup(0x08000001)), 2u);
    }
    struct Case {
        fs::path path;
        std::string error;
    };
    // Each expected message is relative to dir and begins with the library's file name. A
    // mismatched stamp and a missing stamp give the same text.
    const Case cases[] = {
        {compile_library(dir, "unsorted", "{0x08000004u, 1u, one}, {0x08000000u, 2u, two}", "2"),
         "unsorted.so: block table is not sorted by key at row 1 (08000000 after 08000004)"},
        {compile_library(dir, "repeated", "{0x08000000u, 1u, one}, {0x08000000u, 2u, two}", "2"),
         "repeated.so: block table repeats key 08000000 at row 1"},
        {compile_library(dir, "huge", "{0x08000000u, 1u, one}", "1000001"),
         "huge.so: block table has 1000001 rows, more than 1000000"},
        // Another build's library reads the machine at other offsets.
        {compile_library(dir, "other", "{0x08000000u, 1u, one}", "1", interface_stamp() ^ 1u),
         "other.so: translated by another build of zolvak; translate the image again (zolvak "
         "build)"},
        {compile_library(dir, "unstamped", "{0x08000000u, 1u, one}", "1", std::nullopt),
         "unstamped.so: translated by another build of zolvak; translate the image again (zolvak "
         "build)"},
    };
    for (const Case& c : cases) {
        const Result<NativeLibrary> library = NativeLibrary::load(c.path);
        ASSERT_FALSE(library.ok()) << c.path;
        EXPECT_EQ(library.error_text(), (dir.path() / c.error).string());
    }
    // Without zcg_block_count, the test checks only that the message names that symbol.
    const Result<NativeLibrary> no_count = NativeLibrary::load(
        compile_library(dir, "nocount", "{0x08000000u, 1u, one}", std::nullopt));
    ASSERT_FALSE(no_count.ok());
    EXPECT_THAT(no_count.error_text(), HasSubstr("zcg_block_count"));
}

// A little-endian relocatable object is TinyCC's; anything else goes to the
// dynamic loader, whose message follows the path.
TEST(NativeLibrary, HeadersDecideTheLoader) {
    TempDir dir;
    const std::string adapter = (dir.path() / "no-adapter.so").string();
    // The adapter path does not exist, so any file sent to TinyCC fails with "Load TinyCC
    // <adapter>: ".
    ScopedEnv no_adapter("QORV_TCC_LIBRARY", adapter);
    // Following the ELF layout, byte 5 selects endianness (1 little, 2 big) and bytes 16 to 17
    // hold e_type, where 1 means relocatable. 18 bytes reach the end of e_type.
    std::string little(18, '\0');
    little.replace(0, 4, "\177ELF");
    little[4] = 1;   // 32-bit class: not looked at
    little[5] = 1;   // little-endian
    little[16] = 1;  // relocatable
    std::string big = little;
    big[5] = 2;
    struct Case {
        std::string name;
        std::string bytes;
        bool tinycc;
    };
    const Case cases[] = {
        {"short.so", "\177ELF", false},
        {"big.o", big, false},
        {"little.o", little, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write(c.name, c.bytes);
        const Result<NativeLibrary> library = NativeLibrary::load(path);
        ASSERT_FALSE(library.ok()) << c.name;
        EXPECT_THAT(library.error_text(),
                    StartsWith(c.tinycc ? "Load TinyCC " + adapter + ": " : path + ": "));
    }
    const fs::path missing = dir.path() / "missing.so";
    const std::string text = NativeLibrary::load(missing).error_text();
    EXPECT_THAT(text, StartsWith(missing.string() + ": "));
    // The loader's own text names the file too; the message says it once.
    EXPECT_EQ(text.find(missing.string(), 1), std::string::npos) << text;
}

// A bare file name means the file in the current folder, never a library of
// that name found on the system's search path.
TEST(NativeLibrary, BareNameIsNeverSearchedFor) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // The empty temp folder becomes the current folder, so "libc.so.6" can only be found by a
    // system search.
    fs::current_path(dir.path());
    const Result<NativeLibrary> library = NativeLibrary::load("libc.so.6");
    // The folder is restored before the assertion, so a failure cannot leave the process in the
    // temp folder.
    fs::current_path(previous);
    ASSERT_FALSE(library.ok());
    // "No such file or directory" shows the name was taken as a path in the current folder.
    EXPECT_THAT(library.error_text(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace zolvak::translator
