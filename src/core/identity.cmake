# Image identity data: the expected digests of the two supported releases are
# build data. The whole-image digests are declared with the project's other
# options; the range digests are declared here. Every value is 64 lower-case
# hexadecimal characters, or empty (then no image counts as that release).
set(ZOLVAK_RELEASE_A_STAGE_SHA256 "" CACHE STRING "SHA-256 of release A's stage code range")
set(ZOLVAK_RELEASE_B_STAGE_SHA256 "" CACHE STRING "SHA-256 of release B's stage code range")
set(ZOLVAK_RELEASE_A_ROUTINE_A_SHA256 "" CACHE STRING "SHA-256 of release A's first hooked routine")
set(ZOLVAK_RELEASE_A_ROUTINE_B_SHA256 "" CACHE STRING "SHA-256 of release A's second hooked routine")
set(ZOLVAK_RELEASE_B_ROUTINE_A_SHA256 "" CACHE STRING "SHA-256 of release B's first hooked routine")
set(ZOLVAK_RELEASE_B_ROUTINE_B_SHA256 "" CACHE STRING "SHA-256 of release B's second hooked routine")
set(ZOLVAK_RELEASE_B_DATA_C_SHA256 "" CACHE STRING "SHA-256 of release B's 48-byte data block")
set(ZOLVAK_CODE_BLOCK_A_SHA256 "" CACHE STRING "SHA-256 of the shared 764-byte code block")
set(ZOLVAK_CODE_BLOCK_B_SHA256 "" CACHE STRING "SHA-256 of the shared 296-byte code block")

# A digest in another form would never match and silently turn every game
# module off, so refuse it at configure time.
foreach(var
        ZOLVAK_RELEASE_A_SHA256 ZOLVAK_RELEASE_B_SHA256
        ZOLVAK_RELEASE_A_STAGE_SHA256 ZOLVAK_RELEASE_B_STAGE_SHA256
        ZOLVAK_RELEASE_A_ROUTINE_A_SHA256 ZOLVAK_RELEASE_A_ROUTINE_B_SHA256
        ZOLVAK_RELEASE_B_ROUTINE_A_SHA256 ZOLVAK_RELEASE_B_ROUTINE_B_SHA256
        ZOLVAK_RELEASE_B_DATA_C_SHA256 ZOLVAK_CODE_BLOCK_A_SHA256 ZOLVAK_CODE_BLOCK_B_SHA256)
    if(NOT "${${var}}" STREQUAL "" AND NOT "${${var}}" MATCHES "^[0-9a-f]+$")
        message(FATAL_ERROR "${var} must be 64 lower-case hexadecimal characters or empty")
    endif()
    string(LENGTH "${${var}}" digest_length)
    if(NOT digest_length EQUAL 0 AND NOT digest_length EQUAL 64)
        message(FATAL_ERROR "${var} must be 64 lower-case hexadecimal characters or empty")
    endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/identity_digests.hpp.in
    ${CMAKE_CURRENT_BINARY_DIR}/generated/core/identity_digests.hpp @ONLY)
target_include_directories(zolvak_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
