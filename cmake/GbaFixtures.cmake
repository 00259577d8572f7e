# Fixture programs: tiny ARM/Thumb sources under tests/roms, built into .gba
# images inside the build tree with the ARM cross tools. Images are never
# committed.
find_program(ARM_GCC arm-none-eabi-gcc REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)

set(ZOLVAK_ROM_DIR ${CMAKE_BINARY_DIR}/roms)
set(ZOLVAK_ROM_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/roms)
file(MAKE_DIRECTORY ${ZOLVAK_ROM_DIR})
add_custom_target(fixture_roms ALL)

# zolvak_add_rom(NAME SOURCE [PAD_TO bytes])
#   Builds ${ZOLVAK_ROM_DIR}/NAME.gba from SOURCE (.s, .S or .c, linked at
#   0x08000000 with tests/roms/gba.ld). PAD_TO pads the image with 0xFF.
function(zolvak_add_rom name source)
    cmake_parse_arguments(ROM "" "PAD_TO" "" ${ARGN})
    set(src ${ZOLVAK_ROM_SOURCE_DIR}/${source})
    set(elf ${ZOLVAK_ROM_DIR}/${name}.elf)
    set(out ${ZOLVAK_ROM_DIR}/${name}.gba)
    set(pad_cmd "")
    if(ROM_PAD_TO)
        set(pad_cmd COMMAND ${ARM_OBJCOPY} -I binary -O binary --pad-to=${ROM_PAD_TO}
            --gap-fill=0xff ${out} ${out})
    endif()
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${ARM_GCC} -mcpu=arm7tdmi -nostdlib -nostartfiles -O2 -ffreestanding
                -I${ZOLVAK_ROM_SOURCE_DIR} -T ${ZOLVAK_ROM_SOURCE_DIR}/gba.ld
                -o ${elf} ${src}
        COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${out}
        ${pad_cmd}
        DEPENDS ${src} ${ZOLVAK_ROM_SOURCE_DIR}/gba.ld ${ZOLVAK_ROM_SOURCE_DIR}/header.inc
                ${ZOLVAK_ROM_SOURCE_DIR}/tone.inc
        COMMENT "Assembling fixture ${name}.gba"
        VERBATIM)
    add_custom_target(rom_${name} DEPENDS ${out})
    add_dependencies(fixture_roms rom_${name})
endfunction()

# Public conformance ROMs live beside the project, never inside it.
get_filename_component(ZOLVAK_TESTROMS ${CMAKE_SOURCE_DIR}/../shared/testroms ABSOLUTE)

# zolvak_add_conformance_test(NAME ROM COMMAND...)
#   Runs COMMAND (with @ROM@ replaced by the ROM's path) when the conformance
#   folder exists; otherwise the test reports itself skipped.
function(zolvak_add_conformance_test name rom)
    set(path ${ZOLVAK_TESTROMS}/${rom})
    if(EXISTS ${path})
        set(cmd ${ARGN})
        list(TRANSFORM cmd REPLACE "@ROM@" ${path})
        add_test(NAME conformance.${name} COMMAND ${cmd})
    else()
        add_test(NAME conformance.${name}
            COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${path} is not present")
        set_tests_properties(conformance.${name} PROPERTIES
            PASS_REGULAR_EXPRESSION "skipped")
    endif()
    set_tests_properties(conformance.${name} PROPERTIES LABELS conformance)
endfunction()
