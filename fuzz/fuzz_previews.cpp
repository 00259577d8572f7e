// The read-only previews file beside the cartridge save.
#include <cstdint>
#include <cstdlib>

#include "session/save_slots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    const auto records = session::collect_slot_records(std::span<const u8>(data, size));
    // Too many records, or any record whose pixel count is not kPreviewPixels, aborts so that the
    // fuzzer reports a fault.
    if (records.size() > session::kPreviewRecordsMax) std::abort();
    for (const auto& record : records) {
        if (record.pixels.size() != session::kPreviewPixels) std::abort();
    }
    return 0;
}
