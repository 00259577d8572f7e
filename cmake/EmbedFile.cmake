# Turns a binary file into a C++ source holding it as a constant byte array,
# so the program needs no data file at run time.
#
# As a script (cmake -P): -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name
#   -DNAMESPACE=ns writes
#     namespace ns { extern const unsigned char name[]; extern const std::size_t name_size; }
# From a CMakeLists.txt: zolvak_embed_file(TARGET INPUT SYMBOL NAMESPACE) adds
#   the generated source to TARGET and regenerates it when INPUT changes.

if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${INPUT}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # Sixteen bytes a line keeps the source readable in a diff tool.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
    file(WRITE "${OUTPUT}.tmp"
        "// Generated from ${INPUT} at build time; do not edit.\n"
        "#include <cstddef>\n"
        "namespace ${NAMESPACE} {\n"
        "extern const unsigned char ${SYMBOL}[];\n"
        "extern const std::size_t ${SYMBOL}_size;\n"
        "alignas(16) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
        "const std::size_t ${SYMBOL}_size = ${size};\n"
        "}  // namespace ${NAMESPACE}\n")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
    return()
endif()

set(ZOLVAK_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(zolvak_embed_file target input symbol namespace)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DNAMESPACE=${namespace} -P "${ZOLVAK_EMBED_SCRIPT}"
        DEPENDS "${input}" "${ZOLVAK_EMBED_SCRIPT}"
        COMMENT "Embedding ${input}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
