/* rp2350.ld: where the verifier image lives on the RP2350. Code and constants run in place from the
 * flash window at 0x10000000, data and stack use the 520 KiB of SRAM from 0x20000000. The image's
 * first 4 KiB hold the vector table and the IMAGE_DEF block the boot ROM looks for, and the
 * account-id block sits in a section of its own, kept even though nothing refers to it directly and
 * aligned to 64 bytes so it never straddles two UF2 payloads. The last two 4 KiB sectors of a 4 MiB
 * flash hold the board's record (two copies written in turn) and stay outside the image. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x10000000, LENGTH = 4M - 8K
  RECORD (r)  : ORIGIN = 0x10000000 + 4M - 8K, LENGTH = 8K
  RAM (rwx)   : ORIGIN = 0x20000000, LENGTH = 520K
}

ENTRY(hv_reset_handler)

__stack_top = ORIGIN(RAM) + LENGTH(RAM);
__hv_record_start = ORIGIN(RECORD);
__hv_record_size = LENGTH(RECORD);
__hv_flash_base = ORIGIN(FLASH);
/* The boot ROM's magic ('M', 'u', version) and the 16-bit address of its table lookup function. */
__hv_rom_magic = 0x00000010;
__hv_rom_table_lookup = 0x00000016;
/* The signing code keeps its field elements and hash state on the stack. */
__stack_reserve = 32K;

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .image_def : { KEEP(*(.image_def)) } > FLASH
  /* GCC files a const volatile object under .data; this rule comes first, so the block stays in
   * flash, where the host patches it, and is read there. */
  .account_ids : ALIGN(64) { KEEP(*(.rodata.block_in_image .data.block_in_image)) } > FLASH
  .text : ALIGN(4)
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
  /* Code that must not run from flash while the flash is being written. */
  .data : ALIGN(4)
  {
    __data_start = .;
    *(.ram_code .ram_code.*)
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  ASSERT(ADDR(.vectors) == ORIGIN(FLASH), "the vector table must open the image")
  ASSERT(ADDR(.image_def) + SIZEOF(.image_def) <= ORIGIN(FLASH) + 4K, "the IMAGE_DEF block must lie in the first 4 KiB")
  ASSERT(SIZEOF(.image_def) == 20, "the image needs its one IMAGE_DEF block")
  ASSERT(SIZEOF(.account_ids) == 64, "the image needs exactly one 64-byte account-id block")
  ASSERT(ADDR(.account_ids) % 64 == 0, "the account-id block must be 64-byte aligned")
  ASSERT(__bss_end + __stack_reserve <= __stack_top, "no room left for the stack")
}
