/*
 * Maps sample formats to their display names and says which formats the mixer can write.
 */
#include "audio/host.hpp"

#include <array>

namespace zolvak::audio {

std::string_view format_name(SampleFormat format) {
    static constexpr std::array<std::string_view, 11> kNames = {
        "I8", "I16", "I24", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
    // Indexes by the enum's value, so the array must list the names in the enum's order.
    return kNames[static_cast<std::size_t>(format)];
}

bool renderable(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I16 ||
           format == SampleFormat::U16;
}

}  // namespace zolvak::audio
