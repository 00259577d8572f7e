// The per-line sets of OAM entries; see obj_lines.hpp.
#include "ppu/obj_lines.hpp"

#include <algorithm>
#include <cstring>

#include "common/assert.hpp"
#include "core/bytes.hpp"
#include "ppu/obj_attrs.hpp"

namespace zolvak::ppu {

namespace {

// Rows [y, y + box) of entry `index` on the console's 256-row wrap: y is
// negative for a sprite hanging from the top; box 0 for an entry not drawn.
struct Rows {
    s32 y = 0;
    s32 box = 0;
};

Rows rows_of(std::span<const u8> oam, u32 index) {
    static_assert(core::kOamSize >= core::kOamEntryCount * core::kOamEntryBytes);
    const u32 at = (index % core::kOamEntryCount) * core::kOamEntryBytes;
    const ObjAttrs a{core::load_le16(oam, at), core::load_le16(oam, at + 2), 0};
    if (a.disabled() || !a.drawable()) return {};
    const bool double_size = (a.a0 & (core::kObjAffine | core::kObjDoubleOrHidden)) ==
                             (core::kObjAffine | core::kObjDoubleOrHidden);
    return Rows{a.y(), double_size ? 2 * a.height() : a.height()};
}

}  // namespace

const OamSet& ObjLineIndex::entries(std::span<const u8> oam, s32 line) {
    static const OamSet kNone{};
    ZOLVAK_ASSERT(oam.size() >= copy_.size(), "object line index");
    if (line < kFirstLine || line >= kEndLine) return kNone;
    if (!built_ || std::memcmp(copy_.data(), oam.data(), copy_.size()) != 0) build(oam);
    return lines_[static_cast<std::size_t>(line - kFirstLine)];
}

void ObjLineIndex::build(std::span<const u8> oam) {
    std::copy_n(oam.begin(), copy_.size(), copy_.begin());
    lines_.fill(OamSet{});
    for (u32 i = 0; i < core::kOamEntryCount; ++i) {
        const Rows r = rows_of(oam, i);
        const s32 first = std::max(r.y, kFirstLine);
        const s32 last = std::min(r.y + r.box, kEndLine);
        for (s32 line = first; line < last; ++line) {
            lines_[static_cast<std::size_t>(line - kFirstLine)].add(i);
        }
    }
    built_ = true;
}

}  // namespace zolvak::ppu
