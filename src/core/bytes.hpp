#pragma once
// Values in the guest's byte arrays: the little-endian readers of
// common/bytes.hpp and the plain loads and stores of the hot paths. Pure
// functions, any thread.
#include <cstring>

#include "common/bytes.hpp"
#include "common/types.hpp"

namespace zolvak::core {

// The byte readers live in common so presentation can use them without the
// console; the console's code names them as its own.
using zolvak::load_le;
using zolvak::load_le16;
using zolvak::load_le32;
using zolvak::load_le64;

// A value of T at `p` in the guest arrays' own layout, for the hot paths
// that reach memory through `Bus::plain_read` / `plain_write` (the console
// and every supported host are little-endian).
template <class T>
T load_plain(const u8* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T>
void store_plain(u8* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

}  // namespace zolvak::core
