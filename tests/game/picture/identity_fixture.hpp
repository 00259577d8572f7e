#pragma once
// The synthetic images and identity tables of the shared test support, under
// the names the picture, game and session suites use.
#include "support/fixtures.hpp"

namespace zolvak::game::testing {

using zolvak::testing::kSyntheticImageSize;
using zolvak::testing::synthetic_image;
using zolvak::testing::SyntheticIdentity;

}  // namespace zolvak::game::testing
