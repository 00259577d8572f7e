/*
 * Reads function labels for a cartridge image from a read-only SQLite file, selecting the rows
 * whose sha256 column equals the digest text the caller gives. GameDb::open rejects bad paths and
 * non-regular or oversized files, opens the file read-only, turns off schema features that could
 * run code, and probes the schema so a non-database fails at open. count_functions and
 * load_functions each prepare a statement, bind the digest as parameter 1 and step it;
 * load_functions checks each column's storage type and text encoding before adding a label to a
 * LabelSet, stopping at the first bad row. The Statement deleter finalizes every statement on each
 * exit path.
 */
#include "translator/gamedb.hpp"

#include <sqlite3.h>

#include <optional>
#include <string>

#include "common/file.hpp"
#include "common/text.hpp"

namespace zolvak::translator {
namespace fs = std::filesystem;

namespace {

// Both queries take the digest as ?1, the only parameter prepare_for_image binds.
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM functions WHERE sha256 = ?1";
constexpr std::string_view kLoadSql =
    "SELECT address, end, mode, name FROM functions WHERE sha256 = ?1";
// Reading the schema makes SQLite look at the file, so a file that is not a
// database fails at open rather than at the first query.
constexpr std::string_view kProbeSql = "SELECT COUNT(*) FROM sqlite_master";

// Far above a database of every function of every release.
constexpr u64 kGameDbMaxBytes = u64{1} << 30;

// These indexes follow the SELECT list of kLoadSql, so the two must change together.
enum Column : int { kAddress = 0, kEnd = 1, kMode = 2, kName = 3 };

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Error sqlite_error(sqlite3* db) {
    return Error{sqlite3_errmsg(db)};
}

Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return sqlite_error(db);
    }
    return Statement(raw);
}

Result<Statement> prepare_for_image(sqlite3* db, std::string_view sql, std::string_view digest) {
    Result<Statement> statement = prepare(db, sql);
    if (!statement) return statement;
    if (sqlite3_bind_text(statement->get(), 1, digest.data(), static_cast<int>(digest.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        // The prepared statement is still owned by `statement` here and is finalized when it goes
        // out of scope.
        return sqlite_error(db);
    }
    return statement;
}

std::string_view type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

Error column_error(std::string_view column, std::string_view expected, int found) {
    return fail("functions.{}: expected {}, found {}", column, expected, type_name(found));
}

// A text column as UTF-8; none when it is NULL and `nullable`.
Result<std::optional<std::string>> text_column(sqlite3_stmt* row, int index,
                                               std::string_view column, bool nullable) {
    const int type = sqlite3_column_type(row, index);
    // NULL passes only when nullable; otherwise it reaches the type check below and is reported as
    // "null".
    if (type == SQLITE_NULL && nullable) return std::optional<std::string>();
    const std::string_view expected = nullable ? "text or null" : "text";
    if (type != SQLITE_TEXT) return column_error(column, expected, type);
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, index));
    // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so embedded NUL
    // bytes are kept and then judged by is_valid_utf8.
    std::string text(bytes != nullptr ? bytes : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(row, index)));
    if (!is_valid_utf8(text)) return fail("functions.{}: text is not valid UTF-8", column);
    return std::optional<std::string>(std::move(text));
}

// The path as SQLite should see it: a relative name gets "./" so that it is
// never taken for a URI ("file:…") or the in-memory database (":memory:").
std::string sqlite_file_name(const fs::path& path) {
    const std::string& text = path.native();
    // For example "games.db" becomes "./games.db", while "/data/games.db" is passed unchanged.
    return path.is_absolute() ? text : "./" + text;
}

}  // namespace

void GameDb::Close::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Result<GameDb> GameDb::open(const fs::path& path) {
    const std::string shown = path.string();
    if (path.empty()) return fail("{}: unable to open database file", shown);
    // c_str() would cut the name at the NUL, so SQLite would open a different file than the one
    // checked.
    if (path.native().find('\0') != std::string::npos) {
        return fail("{}: path contains a NUL byte", shown);
    }
    // SQLite would open a FIFO or a device too, and block or read for ever.
    if (Status readable = check_readable_file(path, kGameDbMaxBytes); !readable)
        return readable.error();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(sqlite_file_name(path).c_str(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned at once because sqlite3_open_v2 can return one even when it fails; the
    // Close deleter releases it on the error return below.
    GameDb db(raw);
    if (opened != SQLITE_OK) {
        // A null handle after a failed open means SQLite could not allocate one, so there is no
        // message to ask it for.
        return fail("{}: {}", shown, raw != nullptr ? sqlite3_errmsg(raw) : "out of memory");
    }
    // The file is not ours: its schema must not run anything on our behalf.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    Result<Statement> probe = prepare(raw, kProbeSql);
    if (!probe) return fail("{}: {}", shown, probe.error_text());
    // Stepping the probe makes SQLite read the file's header and schema, which is where a file
    // that is not a database is refused.
    if (sqlite3_step(probe->get()) != SQLITE_ROW) return fail("{}: {}", shown, sqlite3_errmsg(raw));
    return db;
}

Result<u64> GameDb::count_functions(std::string_view digest) {
    sqlite3* db = db_.get();
    Result<Statement> statement = prepare_for_image(db, kCountSql, digest);
    if (!statement) return statement.error();
    // COUNT(*) yields exactly one row, so any other step result is an error.
    if (sqlite3_step(statement->get()) != SQLITE_ROW) return sqlite_error(db);
    return static_cast<u64>(sqlite3_column_int64(statement->get(), 0));
}

Result<LabelSet> GameDb::load_functions(std::string_view digest, u64 image_length) {
    sqlite3* db = db_.get();
    Result<Statement> statement = prepare_for_image(db, kLoadSql, digest);
    if (!statement) return statement.error();
    sqlite3_stmt* row = statement->get();
    LabelSet set;
    for (;;) {
        const int stepped = sqlite3_step(row);
        if (stepped == SQLITE_DONE) break;
        if (stepped != SQLITE_ROW) return sqlite_error(db);

        const int address_type = sqlite3_column_type(row, kAddress);
        if (address_type != SQLITE_INTEGER) return column_error("address", "integer", address_type);
        // The cast keeps the low 32 bits: 0x108000000 becomes 0x08000000 and -1 becomes
        // 0xFFFFFFFF.
        const auto address = static_cast<u32>(sqlite3_column_int64(row, kAddress));

        std::optional<u32> end;
        const int end_type = sqlite3_column_type(row, kEnd);
        if (end_type == SQLITE_INTEGER) {
            // The same 32-bit truncation applies to end; NULL leaves end empty.
            end = static_cast<u32>(sqlite3_column_int64(row, kEnd));
        } else if (end_type != SQLITE_NULL) {
            return column_error("end", "integer or null", end_type);
        }

        // mode must be text; only the exact text "thumb" sets the flag, so "THUMB" or "arm" both
        // give false.
        Result<std::optional<std::string>> mode = text_column(row, kMode, "mode", false);
        if (!mode) return mode.error();
        Result<std::optional<std::string>> name = text_column(row, kName, "name", true);
        if (!name) return name.error();

        set.add(address, **mode == "thumb", end,
                *name ? std::optional<std::string_view>(**name) : std::nullopt, image_length);
    }
    // The query has no ORDER BY, so rows reach the set in whatever order SQLite returns them.
    return set;
}

}  // namespace zolvak::translator
