# zolvak_embed_bytes(TARGET target FILE path SYMBOL name)
#   Adds to `target` a generated C++ source that holds the bytes of `path`
#   as `const zolvak::u8 name[]` with `const std::size_t name_size`, both in
#   namespace zolvak::embedded. The source is regenerated when the file
#   changes, so the committed file is the only copy of the data.
set(ZOLVAK_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_bytes_run.cmake)

function(zolvak_embed_bytes)
    cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "" ${ARGN})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_SYMBOL}.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DSYMBOL=${E_SYMBOL}
            -P ${ZOLVAK_EMBED_SCRIPT}
        DEPENDS ${E_FILE} ${ZOLVAK_EMBED_SCRIPT}
        COMMENT "Embedding ${E_FILE}"
        VERBATIM)
    target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
