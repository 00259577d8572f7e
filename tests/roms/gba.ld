/* Fixture images: code and data at the cartridge base; IWRAM copies are made
   by the fixtures themselves. */
ENTRY(_start)
SECTIONS
{
    . = 0x08000000;
    .text : { KEEP(*(.header)) *(.text*) *(.rodata*) *(.data*) }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.note*) }
}
