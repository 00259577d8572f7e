// The function database: rows of one image become labels, column types are
// checked, and the file is only ever read.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_binary.hpp"
#include "common/file.hpp"
#include "translator/gamedb.hpp"

namespace zolvak::translator {
namespace {

namespace fs = std::filesystem;
using zolvak::testing::TempDir;

// Image key for the sha256 column, matched exactly: a row that differs only by an upper-case F in
// its last character is not counted among this digest's rows.
constexpr std::string_view kDigest =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Rows under this digest are never returned for kDigest, but load_seeds with this digest returns
// them.
constexpr std::string_view kOtherDigest =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// A 1 MiB image, so the row at 135266304, which is 0x08100000, lies just past its end and is
// dropped.
constexpr u64 kImageLength = 0x00100000;

// Creates the database with the sqlite3 C interface; each statement is
// literal test data.
fs::path make_db(const TempDir& dir, const std::vector<std::string>& statements) {
    // Every call writes the same file name, so each database needs its own TempDir.
    const fs::path path = dir.path() / "gamedb.sqlite";
    sqlite3* db = nullptr;
    // EXPECT rather than ASSERT because the helper returns a value; a failure is recorded and the
    // remaining statements still run.
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Only sha256 and extra declare a type; address, end, mode and name have none, so SQLite keeps
    // each value in the storage class it was written in, which lets the type cases store text,
    // real or blob values there.
    const std::string schema =
        "CREATE TABLE functions (sha256 TEXT, address, end, mode, name, extra TEXT);"
        "CREATE TABLE other (x);";
    EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const std::string& statement : statements) {
        // Each row runs as its own statement, and a failure prints the statement with SQLite's
        // message.
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
    }
    // Closed before the path is returned, so GameDb::open sees every row already written.
    sqlite3_close(db);
    return path;
}

// The arguments are pasted into the SQL unquoted, so callers pass literal SQL such as quoted text
// ('arm'), NULL, a blob literal or a CAST expression; the extra column stays NULL.
std::string row(std::string_view digest, std::string_view address, std::string_view end,
                std::string_view mode, std::string_view name) {
    return fmt::format(
        "INSERT INTO functions (sha256, address, end, mode, name) "
        "VALUES ('{}', {}, {}, {}, {});",
        digest, address, end, mode, name);
}

TEST(GameDb, RowsOfTheImageBecomeLabels) {
    TempDir dir;
    const fs::path path = make_db(
        dir, {
                 row(kDigest, "134217728", "NULL", "'arm'", "NULL"),              // 0x08000000
                 row(kDigest, "134217984", "134218240", "'thumb'", "'main'"),     // 0x08000100
                 row(kDigest, "134218240", "134218240", "'Thumb'", "'capital'"),  // end = address
                 row(kDigest, "4429186048", "NULL", "'thumb'", "NULL"),           // 0x108000400
                 row(kDigest, "50331904", "NULL", "'arm'", "'iw'"),               // 0x03000100
                 row(kDigest, "33554688", "NULL", "'thumb'", "'ew'"),             // 0x02000100
                 row(kDigest, "268435456", "NULL", "'arm'", "NULL"),              // 0x10000000
                 row(kDigest, "135266304", "NULL", "'arm'", "NULL"),              // beyond image
                 row(kDigest, "134218497", "NULL", "'arm'", "NULL"),              // odd
                 row(kOtherDigest, "134219776", "NULL", "'arm'", "'not ours'"),
                 row(std::string(kDigest).substr(0, 63).append("F"), "134219776", "NULL", "'arm'",
                     "NULL"),
             });
    Result<GameDb> db = GameDb::open(path);
    ASSERT_TRUE(db.ok()) << db.error_text();
    // count_functions counts rows, 9 here, including rows that load_functions later drops; the
    // other digest's row and the row ending in F are not among them.
    const Result<u64> count = db->count_functions(kDigest);
    ASSERT_TRUE(count.ok()) << count.error_text();
    EXPECT_EQ(*count, 9u);
    // An unknown digest counts as zero rows, not as an error.
    EXPECT_EQ(*db->count_functions("0000"), 0u);

    // Traced per row: thumb sets the low bit (0x08000100 becomes 0x08000101); the 'Thumb' row
    // stays at 0x08000200, so only the exact word thumb sets it; 4429186048 is 0x108000400 and
    // lands as 0x08000401, so bits above 32 are gone; 0x10000000, the row past the image and the
    // ARM row at an odd address are dropped.
    const Result<LabelSet> set = db->load_functions(kDigest, kImageLength);
    ASSERT_TRUE(set.ok()) << set.error_text();
    EXPECT_EQ(std::vector<u32>(set->rom.begin(), set->rom.end()),
              (std::vector<u32>{0x08000000, 0x08000101, 0x08000200, 0x08000401}));
    EXPECT_EQ(std::vector<u32>(set->iwram.begin(), set->iwram.end()), std::vector<u32>{0x03000100});
    // Names come only from rows that became ROM or IWRAM keys; the EWRAM row's name 'ew' is not
    // kept.
    EXPECT_EQ(set->names, (std::map<u32, std::string>{
                              {0x08000101, "main"}, {0x08000200, "capital"}, {0x03000100, "iw"}}));
    // Only 0x08000101 keeps an end; the 'capital' row's end equals its address and is not
    // recorded.
    EXPECT_EQ(set->ends, (std::map<u32, u32>{{0x08000101, 0x08000200}}));
    // EWRAM rows become text records of region, eight hex digits and mode letter rather than keys.
    EXPECT_EQ(set->ewram_records, std::vector<std::string>{"ewram 02000100 t"});

    // Through the SeedSource interface the digest passed in selects the rows, so the other image's
    // row at 0x08000800 comes back with its name.
    SeedSource& source = *db;
    const Result<LabelSet> seeds = source.load_seeds(kOtherDigest, kImageLength);
    ASSERT_TRUE(seeds.ok());
    EXPECT_EQ(seeds->names.at(0x08000800), "not ours");
    // A digest with no rows loads as an empty set, still a success.
    const Result<LabelSet> none = db->load_functions("0000", kImageLength);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty_of_code());
}

// The first cell of the wrong storage class ends the load with an error naming the column, the
// classes it allows and the one found; a quoted number counts as text, not as an integer.
TEST(GameDb, ColumnsOfAnotherTypeEndTheLoad) {
    const std::pair<std::string, std::string> cases[] = {
        {row(kDigest, "'134217728'", "NULL", "'arm'", "NULL"),
         "functions.address: expected integer, found text"},
        {row(kDigest, "1.5", "NULL", "'arm'", "NULL"),
         "functions.address: expected integer, found real"},
        {row(kDigest, "134217728", "'x'", "'arm'", "NULL"),
         "functions.end: expected integer or null, found text"},
        {row(kDigest, "134217728", "NULL", "NULL", "NULL"),
         "functions.mode: expected text, found null"},
        {row(kDigest, "134217728", "NULL", "1", "NULL"),
         "functions.mode: expected text, found integer"},
        {row(kDigest, "134217728", "NULL", "'arm'", "x'00ff'"),
         "functions.name: expected text or null, found blob"},
        {row(kDigest, "134217728", "NULL", "CAST(x'ff' AS TEXT)", "NULL"),
         "functions.mode: text is not valid UTF-8"},
    };
    // A fresh folder and database for each case, holding only that one row.
    for (const auto& [statement, error] : cases) {
        TempDir dir;
        // Opening succeeds in every case; the type error comes only from load_functions.
        Result<GameDb> db = GameDb::open(make_db(dir, {statement}));
        ASSERT_TRUE(db.ok()) << db.error_text();
        const Result<LabelSet> set = db->load_functions(kDigest, kImageLength);
        ASSERT_FALSE(set.ok()) << statement;
        EXPECT_EQ(set.error_text(), error) << statement;
    }
}

TEST(GameDb, BadFilesFailAtOpenAndNothingIsCreated) {
    TempDir dir;
    // A non-empty file that is not a database; open reports SQLite's text for it.
    const std::string text_file = dir.write("notes.txt", std::string(4096, 'x'));
    const fs::path missing = dir.path() / "missing.sqlite";
    const std::pair<fs::path, std::string> cases[] = {
        {missing, missing.string().append(": No such file or directory (os error 2)")},
        {text_file, std::string(text_file).append(": file is not a database")},
        // Relative names are plain file names, never URIs or the in-memory database.
        {"file:zolvak-none.sqlite?mode=memory",
         "file:zolvak-none.sqlite?mode=memory: No such file or directory (os error 2)"},
        {":memory:", ":memory:: No such file or directory (os error 2)"},
        {"", ": unable to open database file"},
        {fs::path(std::string("a\0b", 3)),
         std::string("a\0b", 3).append(": path contains a NUL byte")},
    };
    for (const auto& [path, error] : cases) {
        const Result<GameDb> db = GameDb::open(path);
        ASSERT_FALSE(db.ok()) << path;
        EXPECT_EQ(db.error_text(), error);
    }
    // The missing path failed to open and no file was created at it.
    EXPECT_FALSE(fs::exists(missing));

    // A database without the table opens; its queries fail with SQLite's text.
    const fs::path empty_db = dir.path() / "empty.sqlite";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(empty_db.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t (x);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // A byte copy of the file before GameDb opens it, compared after the failing queries.
    const std::string before = *read_text_file(empty_db);
    Result<GameDb> db = GameDb::open(empty_db);
    ASSERT_TRUE(db.ok()) << db.error_text();
    // The missing table is not detected at open; each query reports SQLite's own message
    // unchanged.
    EXPECT_EQ(db->count_functions(kDigest).error_text(), "no such table: functions");
    EXPECT_EQ(db->load_functions(kDigest, kImageLength).error_text(), "no such table: functions");
    // The queries leave the file byte for byte as it was.
    EXPECT_EQ(*read_text_file(empty_db), before);
}

}  // namespace
}  // namespace zolvak::translator
