// The console's image identity over synthetic images: the whole-image
// digest names the release, and the stage code range is checked byte for
// byte. The game's own gates (its patch layout) are tested with the game.
#include "core/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace zolvak::core {
namespace {

// Large enough for the stage range of both releases.
constexpr size_t kImageSize = kStageCodeOffset + kStageCodeSize + 0x100;

TEST(ConsoleIdentity, DigestComparison) {
    const std::vector<u8> bytes = {1, 2, 3};
    const std::string hex = sha256_hex(bytes);
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(sha256_matches(hex, bytes));
    EXPECT_FALSE(sha256_matches(upper, bytes));
    EXPECT_FALSE(sha256_matches(hex.substr(0, 63), bytes));
    EXPECT_FALSE(sha256_matches("", bytes));
}

// A release whose digest the table leaves unset matches no digest, not
// even an empty or a short one.
TEST(ConsoleIdentity, UnsetDigestMatchesNothing) {
    const std::vector<u8> image = zolvak::testing::synthetic_image(5, kImageSize);
    zolvak::testing::SyntheticIdentity digests;
    digests.recognise(image, ImageRelease::A);
    for (const std::string& digest : {std::string(), std::string("0"), sha256_hex(image)}) {
        SCOPED_TRACE(digest);
        EXPECT_EQ(release_of_digest(digest, digests.table),
                  digest == sha256_hex(image) ? ImageRelease::A : ImageRelease::Unsupported);
    }
    EXPECT_EQ(release_of_digest(""), ImageRelease::Unsupported);
}

}  // namespace
}  // namespace zolvak::core
