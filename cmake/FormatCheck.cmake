# Fails when any C or C++ source of the project differs from what
# clang-format makes of it. Run as a test: cmake -DSOURCE_DIR=... -P FormatCheck.cmake
cmake_policy(SET CMP0007 NEW)
find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
if(EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND git ls-files -- "*.cpp" "*.hpp" "*.c" "*.h"
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
    endif()
    string(REPLACE "\n" ";" files "${listed}")
else()
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
        ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/src/*.h
        ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.hpp ${SOURCE_DIR}/tests/*.c ${SOURCE_DIR}/tests/*.h
        ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp ${SOURCE_DIR}/bench/*.c ${SOURCE_DIR}/bench/*.h)
endif()
# Console-side fixture programs follow the assembler's and the console
# toolchain's conventions, and vendored sources keep their authors' layout.
list(FILTER files EXCLUDE REGEX "^(tests/roms/|third_party/|bench/roms/)")
list(FILTER files EXCLUDE REGEX "^$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "clang-format: the files above are not formatted (run clang-format -i on them)")
endif()
list(LENGTH files count)
message(STATUS "clang-format: ${count} files formatted")
