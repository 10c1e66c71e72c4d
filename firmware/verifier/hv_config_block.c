/* hv_config_block.c: the account-id block of the firmware image. The host prepares a board for an
 * account by finding this block's magic in the image file and writing the account's three ids
 * over the 48 zero bytes after it, so the image must hold the magic exactly once: the copy the
 * logic compares against is kept masked. */
#include "verifier.h"

/* Read through a volatile view so the compiler never folds the blank ids it sees here into the
 * code: the bytes in the flashed image are what count. Aligned to its own size, the block never
 * straddles two 256-byte payloads of the image's UF2 blocks, where the host looks for it. */
static const volatile uint8_t block_in_image[HV_CONFIG_BLOCK_SIZE] __attribute__((used, aligned(64))) = {
    'H', 'A', 'L', 'Y', 'X', 'D', 'M', '-', 'C', 'F', 'G', '-', 'V', '1', 0, 0};

#define MAGIC_MASK 0xA5u

/* Volatile too, so that no optimiser turns it back into a plain copy of the magic. */
static const volatile uint8_t masked_magic[HV_CONFIG_MAGIC_SIZE] = {
    'H' ^ MAGIC_MASK, 'A' ^ MAGIC_MASK, 'L' ^ MAGIC_MASK, 'Y' ^ MAGIC_MASK, 'X' ^ MAGIC_MASK, 'D' ^ MAGIC_MASK,
    'M' ^ MAGIC_MASK, '-' ^ MAGIC_MASK, 'C' ^ MAGIC_MASK, 'F' ^ MAGIC_MASK, 'G' ^ MAGIC_MASK, '-' ^ MAGIC_MASK,
    'V' ^ MAGIC_MASK, '1' ^ MAGIC_MASK, 0 ^ MAGIC_MASK,   0 ^ MAGIC_MASK};

void hv_config_block_read(uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  for (size_t i = 0; i < HV_CONFIG_BLOCK_SIZE; ++i) block[i] = block_in_image[i];
}

int hv_config_block_has_magic(const uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  uint8_t difference = 0;
  for (size_t i = 0; i < HV_CONFIG_MAGIC_SIZE; ++i) difference |= (uint8_t)(block[i] ^ masked_magic[i] ^ MAGIC_MASK);
  return difference == 0;
}
