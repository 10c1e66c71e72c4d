/* rp2350_start.c: what makes the RP2350 boot ROM accept this image and what the board does when
 * there is nothing left to run. The IMAGE_DEF block marks the flash contents as an executable Arm
 * image for the secure state of an RP2350; without it the boot ROM takes the flash for blank and
 * shows its USB boot drive instead. With no VECTOR_TABLE item, the boot ROM enters through the
 * vector table at the start of the image. */
#include <stdint.h>

#include "m33_start.h"

__attribute__((section(".image_def"), used)) static const uint32_t image_def[5] = {
    0xffffded3u, /* block start marker */
    0x10210142u, /* IMAGE_TYPE item (0x42), one word: executable, secure, Arm, RP2350 (0x1021) */
    0x000001ffu, /* LAST item (0xff), after items that take one word in all */
    0x00000000u, /* link to the next block: this one, a loop of one block */
    0xab123579u  /* block end marker */
};

/* Stops the core for good; a debugger finds it parked here. */
__attribute__((noreturn)) static void halt(void) {
  for (;;) __asm__ volatile("wfi");
}

void hv_main_returned(int status) {
  (void)status;
  halt();
}

void hv_fault(void) { halt(); }
