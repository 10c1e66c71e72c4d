/* emulator_uf2.h: reads the account-id block out of a UF2 image the way the board's boot loader
 * takes an image: only once every block has arrived, and only from inside one block's payload. */
#ifndef HV_EMULATOR_UF2_H
#define HV_EMULATOR_UF2_H

#include <stddef.h>
#include <stdint.h>

#include "verifier.h"

enum {
  HV_UF2_INCOMPLETE = 0,   /* blocks are still missing: look again later */
  HV_UF2_PROVISIONED = 1,  /* complete, with an account-id block carrying ids */
  HV_UF2_BLANK = 2,        /* complete, but with no account-id block or one with blank ids */
  HV_UF2_MALFORMED = 3     /* not a UF2 image */
};

/* Examines the image bytes; on HV_UF2_PROVISIONED `block` holds the 64-byte account-id block. */
int hv_uf2_account_block(const uint8_t *image, size_t size, uint8_t block[HV_CONFIG_BLOCK_SIZE]);

#endif
