#pragma once
// The function database: an SQLite file (default "gamedb.sqlite") listing
// known functions of cartridge images by image SHA-256, read through table
// `functions` (sha256, address, end, mode, name).
//
// Contract:
// - The file is outside input. It is opened read-only (never created nor
//   written), queries bind the digest as a parameter, and a database that
//   is missing, not a database or of the wrong shape gives an error text,
//   never a crash.
// - One connection, used by one thread at a time and not re-entrantly; the
//   object may move between threads between calls.
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/labels.hpp"

struct sqlite3;

namespace zolvak::translator {

inline constexpr std::string_view kDefaultGameDbName = "gamedb.sqlite";

class GameDb final : public SeedSource {
public:
    // Errors: "{path}: {reason}" (missing file, not a database, unreadable,
    // a NUL byte in the path).
    static Result<GameDb> open(const std::filesystem::path& path);

    // Rows stored for the image. Errors: SQLite's text.
    Result<u64> count_functions(std::string_view digest);
    // The image's functions as labels; rows that the label rules refuse are
    // dropped. Errors: SQLite's text, or a column of an unexpected type.
    Result<LabelSet> load_functions(std::string_view digest, u64 image_length);

    Result<LabelSet> load_seeds(std::string_view digest, u64 image_length) override {
        return load_functions(digest, image_length);
    }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit GameDb(sqlite3* db) : db_(db) {}

    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace zolvak::translator
