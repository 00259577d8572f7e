# Writes OUT, a C++ source holding the bytes of IN as SYMBOL (see
# EmbedBytes.cmake).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${IN} NAME)
file(WRITE ${OUT}.tmp
"// Generated from ${name}; edit that file instead.
#include <cstddef>

#include \"common/types.hpp\"

namespace zolvak::embedded {
extern const u8 ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;
const u8 ${SYMBOL}[] = {
    ${bytes}
};
const std::size_t ${SYMBOL}_size = ${size};
}  // namespace zolvak::embedded
")
file(RENAME ${OUT}.tmp ${OUT})
