/* emulator_uf2.c: UF2 block checks and the account-id block search. A UF2 file is a run of
 * 512-byte blocks: two start magics, flags, target address, payload size, block number, block
 * count and family id, then up to 476 payload bytes, then an end magic. */
#include "emulator_uf2.h"

#include <string.h>

#define UF2_BLOCK_SIZE 512
#define UF2_PAYLOAD_OFFSET 32
#define UF2_PAYLOAD_MAX 476
#define UF2_MAGIC_START0 0x0A324655u
#define UF2_MAGIC_START1 0x9E5D5157u
#define UF2_MAGIC_END 0x0AB16F30u

static const uint8_t config_magic[HV_CONFIG_MAGIC_SIZE] = {'H', 'A', 'L', 'Y', 'X', 'D', 'M', '-',
                                                           'C', 'F', 'G', '-', 'V', '1', 0,   0};

static uint32_t get_u32(const uint8_t *in) {
  return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 24);
}

static int block_is_valid(const uint8_t *block, uint32_t number, uint32_t count) {
  return get_u32(block) == UF2_MAGIC_START0 && get_u32(block + 4) == UF2_MAGIC_START1 &&
         get_u32(block + 508) == UF2_MAGIC_END && get_u32(block + 16) <= UF2_PAYLOAD_MAX &&
         get_u32(block + 20) == number && get_u32(block + 24) == count;
}

/* 1 and `out` filled when the block's payload holds the magic with 64 bytes from it inside. */
static int find_in_payload(const uint8_t *block, uint8_t out[HV_CONFIG_BLOCK_SIZE]) {
  const uint8_t *payload = block + UF2_PAYLOAD_OFFSET;
  const size_t size = get_u32(block + 16);
  for (size_t at = 0; at + HV_CONFIG_BLOCK_SIZE <= size; ++at) {
    if (memcmp(payload + at, config_magic, HV_CONFIG_MAGIC_SIZE) != 0) continue;
    memcpy(out, payload + at, HV_CONFIG_BLOCK_SIZE);
    return 1;
  }
  return 0;
}

static int has_ids(const uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  for (size_t i = HV_CONFIG_MAGIC_SIZE; i < HV_CONFIG_BLOCK_SIZE; ++i) {
    if (block[i] != 0) return 1;
  }
  return 0;
}

int hv_uf2_account_block(const uint8_t *image, size_t size, uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  if (size < UF2_BLOCK_SIZE || size % UF2_BLOCK_SIZE != 0) return HV_UF2_INCOMPLETE;
  const uint32_t count = get_u32(image + 24);
  if (count == 0) return HV_UF2_MALFORMED;
  const size_t present = size / UF2_BLOCK_SIZE;
  if (present > count) return HV_UF2_MALFORMED;
  for (size_t i = 0; i < present; ++i) {
    if (!block_is_valid(image + i * UF2_BLOCK_SIZE, (uint32_t)i, count)) return HV_UF2_MALFORMED;
  }
  if (present < count) return HV_UF2_INCOMPLETE;
  for (size_t i = 0; i < present; ++i) {
    if (find_in_payload(image + i * UF2_BLOCK_SIZE, block)) return has_ids(block) ? HV_UF2_PROVISIONED : HV_UF2_BLANK;
  }
  return HV_UF2_BLANK;
}
