// Label files (both forms) and IWRAM snapshots, read from a file.
#include <cstdint>

#include "memfile.hpp"
#include "translator/labels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    // The same 64-character digest is passed to the load and to both text writers.
    static const std::string digest(64, 'a');
    const fuzz::MemFile file(data, size);
    auto set = translator::LabelSet::load_file(file.path(), digest, 0x400000);
    if (set) {
        // Merging a copy with the set it came from exercises merge on entries that are all
        // duplicates.
        translator::LabelSet other = *set;
        other.merge(*set);
        (void)other.v1_text(digest);
        (void)other.toml_text(digest);
        (void)other.seed_hash(nullptr);
    }
    (void)translator::IwramSnapshot::read(file.path());
    return 0;
}
