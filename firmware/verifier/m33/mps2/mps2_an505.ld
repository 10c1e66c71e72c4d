/* mps2_an505.ld: the self-test's place in qemu's mps2-an505 (Cortex-M33 in its secure state). The
 * core reads its vector table from 0x10000000, the secure view of the 4 MiB code SRAM; data and
 * stack use the secure view of the 2 MiB SRAM at 0x38000000. */
MEMORY
{
  CODE (rx)  : ORIGIN = 0x10000000, LENGTH = 4M
  RAM (rwx)  : ORIGIN = 0x38000000, LENGTH = 2M
}

ENTRY(hv_reset_handler)

__stack_top = ORIGIN(RAM) + LENGTH(RAM);
__stack_reserve = 64K;

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > CODE
  .text : ALIGN(4)
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > CODE
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > CODE
  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > CODE
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  ASSERT(ADDR(.vectors) == ORIGIN(CODE), "the vector table must open the image")
  ASSERT(__bss_end + __stack_reserve <= __stack_top, "no room left for the stack")
}
