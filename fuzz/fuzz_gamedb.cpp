// Function databases: the input is an SQLite file.
#include <cstdint>
#include <string>

#include "memfile.hpp"
#include "translator/gamedb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    static const std::string digest(64, 'a');
    const fuzz::MemFile file(data, size);
    auto db = translator::GameDb::open(file.path());
    if (db) {
        (void)db->count_functions(digest);
        (void)db->load_functions(digest, 0x400000);
    }
    return 0;
}
