// The helpers of fixtures.hpp for the test executables of the console alone,
// which link no game.
#include "support/fixtures.hpp"

namespace zolvak::testing {

const ppu::PictureHooks* picture_hooks() {
    return nullptr;
}

}  // namespace zolvak::testing
