// Function databases: the input is an SQLite file, written to a real file so
// that SQLite opens it (and its journal beside it) as it would a user's.
#include <cstdint>
#include <string>

#include "temp_input.hpp"
#include "translator/gamedb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    static const std::string digest(64, 'a');
    const auto path = fuzz::TempInput::instance().write("functions.db", data, size);
    auto db = translator::GameDb::open(path);
    if (db) {
        (void)db->count_functions(digest);
        (void)db->load_functions(digest, 0x400000);
    }
    return 0;
}
