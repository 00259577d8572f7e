#include "core/decode_cache.hpp"

#include <sys/mman.h>

#include <new>
#include <type_traits>

namespace zolvak::core {

namespace {

// One entry more than the index reaches: what follows the last entry.
constexpr std::size_t kTableBytes = sizeof(DecodeEntry) * (DecodeCache::kEntries + 1);

// All-zero bytes are a valid entry: plain values and null routines.
static_assert(std::is_trivially_copyable_v<DecodeEntry>);

DecodeEntry* map_zeroed_table() {
    void* pages =
        mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<DecodeEntry*>(pages);
}

}  // namespace

DecodeCache::DecodeCache() : entries_(map_zeroed_table()) {
    refill_arm(entries_[0], 0, 0, false);
    entries_[kEntries].tag = kEmptyTag;
    entries_[kEntries].quiet_tag = kEmptyTag;
}

void DecodeCache::Unmap::operator()(DecodeEntry* entries) const noexcept {
    munmap(entries, kTableBytes);
}

}  // namespace zolvak::core
