/* rp2350_platform.h: the RP2350's side of the board's hardware as the command logic sees it
 * (hv_platform, hv_storage): its true random source, its chip id and the flash sectors that hold
 * the board's record. Register-level and boot ROM calls, without the vendor's SDK. The USB device
 * stack is not here (see the folder's README). */
#ifndef HV_RP2350_PLATFORM_H
#define HV_RP2350_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include "hv_record_slots.h"
#include "verifier.h"

#ifdef __cplusplus
extern "C" {
#endif

/* hv_random_fn over the TRNG: every 32 bytes handed out are the SHA-512 of 96 bytes the TRNG
 * collected, truncated. Returns -1 when the TRNG reports a failed health test or gives nothing
 * within its time limit; `out` is then zeroed. `context` is unused. Expects the TRNG out of reset,
 * as the boot ROM leaves it after drawing its own boot-time random number. */
int hv_rp2350_random(void *context, uint8_t *out, size_t length);

/* The chip's 64-bit id from its OTP (rows CHIPID3 to CHIPID0, most significant first). */
void hv_rp2350_chip_id(uint8_t chip_id[HV_CHIP_ID_SIZE]);

/* The two flash sectors that hold the board's record (hv_record_slots.h): the last two 4 KiB
 * sectors of a 4 MiB flash, kept out of the image by the linker script (__hv_record_start). Reads
 * go through the execute-in-place window; erase and program go through the boot ROM's flash
 * functions, run from RAM with interrupts masked since the flash cannot be read while they work.
 * Afterwards the flash is left in the boot ROM's basic read mode (03h commands), which is slower
 * than the mode the boot ROM found at start but reads the same bytes. */
int hv_rp2350_record_read(void *context, int slot, uint8_t record[HV_RECORD_SIZE]);
int hv_rp2350_record_write(void *context, int slot, const uint8_t record[HV_RECORD_SIZE]);

/* Fills `platform` with the TRNG, the chip id and the record in flash; `slots` carries the record's
 * state and must outlive the board. Returns 0, or -1 when the boot ROM is not the one this file
 * knows (its magic at 0x10 is not 'M', 'u', 2) or lacks a flash function. */
int hv_rp2350_platform(hv_platform *platform, hv_record_slots *slots);

#ifdef __cplusplus
}
#endif

#endif
