// Image identity over synthetic images, the console's release and stage
// gates with the game's patch layout: a table of digests is made from an
// image, then single bytes are flipped inside each checked range to prove
// that exactly the gate reading that range fails.
#include "game/qorv_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

using game::find_patch_layout;
using game::identify_image;
using game::identify_image_with_digest;
using game::kDataBlockCSize;
using game::kPatchLayouts;
using game::kRoutineBSize;
using game::PatchLayout;

// Large enough for every range of both releases.
constexpr size_t kImageSize = 0xD98000;

std::vector<u8> synthetic_image(u32 seed) {
    return zolvak::testing::synthetic_image(seed, kImageSize);
}

using zolvak::testing::SyntheticIdentity;

struct Gates {
    ImageRelease release;
    bool stage;
    bool layout;
    bool identified;
};

// The gates as a machine's construction asks them (one identity, taken
// once); the forms that hash the image at each call must agree.
Gates gates_of(const std::vector<u8>& image, const IdentityTable& table) {
    const ImageIdentity identity = ImageIdentity::of(image, table);
    const Gates gates{identity.release, stage_code_matches(identity),
                      find_patch_layout(identity).has_value(), identify_image(identity)};
    EXPECT_EQ(image_release(image, table), gates.release);
    EXPECT_EQ(stage_code_matches(image, table), gates.stage);
    EXPECT_EQ(find_patch_layout(image, table).has_value(), gates.layout);
    EXPECT_EQ(identify_image(image, table), gates.identified);
    // The identity from a digest the loader took says the same.
    const ImageIdentity known = ImageIdentity::of_digest(image, sha256_hex(image), table);
    EXPECT_EQ(known.release, gates.release);
    EXPECT_EQ(stage_code_matches(known), gates.stage);
    EXPECT_EQ(find_patch_layout(known).has_value(), gates.layout);
    EXPECT_EQ(identify_image(known), gates.identified);
    return gates;
}

void expect_gates(const Gates& got, const Gates& want) {
    EXPECT_EQ(got.release, want.release);
    EXPECT_EQ(got.stage, want.stage);
    EXPECT_EQ(got.layout, want.layout);
    EXPECT_EQ(got.identified, want.identified);
}

TEST(Identity, SupportedImagePassesEveryGate) {
    for (const ImageRelease release : {ImageRelease::A, ImageRelease::B}) {
        SCOPED_TRACE(static_cast<int>(release));
        const std::vector<u8> image = synthetic_image(7);
        SyntheticIdentity digests;
        digests.recognise_layout(image, release);
        expect_gates(gates_of(image, digests.table), {release, true, true, true});
        EXPECT_EQ(find_patch_layout(image, digests.table),
                  kPatchLayouts[static_cast<size_t>(release)]);
    }
}

// A launch hashes the image once: the gates then read the digest handed
// in, and hash the image themselves only without one.
TEST(Identity, HandedDigestIsReadNotRecomputed) {
    const std::vector<u8> image = synthetic_image(7);
    SyntheticIdentity digests;
    digests.recognise_layout(image, ImageRelease::B);
    EXPECT_TRUE(identify_image_with_digest(image, sha256_hex(image), digests.table));
    EXPECT_TRUE(identify_image_with_digest(image, {}, digests.table));
    // Another image's digest: the bytes are not hashed to find out better.
    const std::string other = sha256_hex(synthetic_image(8));
    EXPECT_FALSE(identify_image_with_digest(image, other, digests.table));
}

// A byte changed anywhere changes the whole-image digest: nothing is
// supported any more.
TEST(Identity, ChangedImageIsUnsupported) {
    const std::vector<u8> image = synthetic_image(11);
    SyntheticIdentity digests;
    digests.recognise_layout(image, ImageRelease::A);
    for (const size_t offset : {size_t{0}, size_t{kStageCodeOffset}, kImageSize - 1}) {
        std::vector<u8> changed = image;
        changed[offset] ^= 0x01;
        expect_gates(gates_of(changed, digests.table),
                     {ImageRelease::Unsupported, false, false, false});
    }
}

struct RangeCase {
    const char* name;
    ImageRelease release;
    u64 offset;  // image offset of the flipped byte
    bool stage;  // gates that still hold afterwards
    bool layout;
};

constexpr u64 offset_of(u32 cartridge_address) {
    return cartridge_address - 0x08000000;
}

const PatchLayout& kA = kPatchLayouts[0];
const PatchLayout& kB = kPatchLayouts[1];

const RangeCase kRangeCases[] = {
    {"StageFirstByte", ImageRelease::A, kStageCodeOffset, false, true},
    {"StageLastByte", ImageRelease::B, kStageCodeOffset + kStageCodeSize - 1, false, true},
    {"RoutineA", ImageRelease::A, offset_of(kA.routine_a), true, false},
    {"RoutineALastByte", ImageRelease::B, offset_of(kB.routine_a_end) - 1, true, false},
    {"RoutineB", ImageRelease::A, offset_of(kA.routine_b) + kRoutineBSize - 1, true, false},
    {"CodeBlockA", ImageRelease::B, kB.code_a_rom + 100, true, false},
    {"CodeBlockALastByte", ImageRelease::A, kA.code_a_rom_end - 1, true, false},
    {"CodeBlockB", ImageRelease::A, kA.code_b_rom, true, false},
    {"DataBlockCReleaseB", ImageRelease::B, kB.data_c_rom + kDataBlockCSize - 1, true, false},
    // The first release's copy of the 48-byte block is not checked.
    {"DataBlockCReleaseA", ImageRelease::A, kA.data_c_rom, true, true},
    {"JustPastStage", ImageRelease::A, kStageCodeOffset + kStageCodeSize, true, true},
    {"JustPastRoutineB", ImageRelease::B, offset_of(kB.routine_b) + kRoutineBSize, true, true},
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityRange : public ::testing::TestWithParam<RangeCase> {};

// The flip is applied before the whole-image digest is taken, so only the
// range check notices it.
TEST_P(IdentityRange, FlippedByteFailsExactlyItsGate) {
    const RangeCase& c = GetParam();
    const std::vector<u8> image = synthetic_image(23);
    SyntheticIdentity digests;
    digests.recognise_layout(image, c.release);
    std::vector<u8> changed = image;
    changed[c.offset] ^= 0x80;
    const std::string changed_digest = sha256_hex(changed);
    digests.table.releases[static_cast<size_t>(c.release)].image = changed_digest;
    expect_gates(gates_of(changed, digests.table),
                 {c.release, c.stage, c.layout, c.stage && c.layout});
}

INSTANTIATE_TEST_SUITE_P(Identity, IdentityRange, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image whose digest is known but which is too short for a range fails
// that range's check instead of reading past its end.
TEST(Identity, ShortImagesFailTheirRanges) {
    struct ShortCase {
        ImageRelease release;
        size_t size;
        bool stage;
        bool layout;
    };
    const ShortCase cases[] = {
        {ImageRelease::A, kA.code_a_rom_end - 1, true, false},
        {ImageRelease::A, kA.code_a_rom_end, true, true},
        {ImageRelease::B, kB.code_a_rom_end - 1, true, false},
        {ImageRelease::B, kStageCodeOffset + kStageCodeSize - 1, false, false},
        {ImageRelease::A, 0, false, false},
    };
    const std::vector<u8> full = synthetic_image(31);
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.size);
        // Range digests from the full image, whole-image digest of the cut.
        SyntheticIdentity digests;
        digests.recognise_layout(full, c.release);
        const std::vector<u8> cut(full.begin(), full.begin() + static_cast<long>(c.size));
        const std::string cut_digest = sha256_hex(cut);
        digests.table.releases[static_cast<size_t>(c.release)].image = cut_digest;
        expect_gates(gates_of(cut, digests.table),
                     {c.release, c.stage, c.layout, c.stage && c.layout});
    }
}

// The shipped table holds the build's data; an empty image, or an image
// made up here, is never a supported release whatever the build supplied.
TEST(Identity, ShippedTableRefusesUnknownImages) {
    const std::vector<u8> empty;
    const std::vector<u8> image = synthetic_image(3);
    for (const auto* candidate : {&empty, &image}) {
        expect_gates(gates_of(*candidate, shipped_identity_table()),
                     {ImageRelease::Unsupported, false, false, false});
        EXPECT_EQ(image_release(*candidate), ImageRelease::Unsupported);
    }
}

}  // namespace
}  // namespace zolvak::core
