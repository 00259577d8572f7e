/* A packaged translation that holds no block at all: to a package that
 * allows no interpreter, every address the game reaches is missing from it. */
#include "empty_translation_stamp.h"

const void* const zcg_blocks[1] = {0};
const unsigned long long zcg_block_count = 0;
