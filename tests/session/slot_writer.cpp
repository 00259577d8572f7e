// A second process for the slot writer tests: writes one slot file again
// and again, as a play session or a harness would, and exits non-zero when
// any write failed.
// Usage: slot_writer SLOT_PATH TAG COUNT
#include <cstdio>
#include <string>
#include <vector>

#include "session/save_slots.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path slot = argv[1];
    const int tag = std::stoi(argv[2]);
    const int count = std::stoi(argv[3]);
    // Each writer's image has its own bytes and its own length, so a reader
    // can tell whose complete file it sees and spot any mixture.
    const std::vector<zolvak::u8> state(4096 + 1024 * static_cast<std::size_t>(tag),
                                        static_cast<zolvak::u8>(tag));
    const std::vector<zolvak::u8> image = zolvak::session::encode_save_file(state, {});
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const zolvak::Status written = zolvak::session::write_atomic(slot, image);
        if (!written) {
            ++failed;
            std::fprintf(stderr, "write %d failed: %s\n", i, written.error_text().c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
