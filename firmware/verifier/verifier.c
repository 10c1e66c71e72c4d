/* verifier.c: the verification board's command logic: keys kept in flash, the account-id block,
 * the challenge counter and the eight feature-report commands (see verifier.h). Portable C11 on
 * string.h and stdint.h only, so the same file runs on the board and in the host emulator. */
#include "verifier.h"

#include <string.h>

#include "hv_crypto.h"

/* Flash record: magic (8), Ed25519 seed (32), X25519 secret (32), counter (4), CRC-32 of the bytes
 * before it (4). A torn or damaged record fails the CRC and is never mistaken for a fresh board. */
#define RECORD_MAGIC "HVFLASH1"
#define RECORD_MAGIC_SIZE 8
/* Byte offsets into the record: 8 + 32 = 40 and 40 + 32 = 72, then 72 + 4 = 76, so the CRC covers
   bytes 0 to 75 and the fields end at byte 80. */
#define RECORD_ED_SEED 8
#define RECORD_X_SECRET 40
#define RECORD_COUNTER 72
#define RECORD_CRC 76

#define OPEN_PROOF_LABEL "HalyxDM:verifier-open:v1\n"
/* The label's length without its terminating NUL, so no NUL is copied into the proof message. */
#define OPEN_PROOF_LABEL_SIZE 25

/* Bitwise reflected CRC-32 with polynomial 0xEDB88320, an all-ones start value and a final
   inversion; slow per byte but needs no table. */
static uint32_t crc32(const uint8_t *data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    /* 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
       XORed in without a branch. */
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/* Little-endian: 0x01020304 is written as 04 03 02 01; get_u32 below reads it back the same way. */
static void put_u32(uint8_t *out, uint32_t value) {
  out[0] = (uint8_t)value;
  out[1] = (uint8_t)(value >> 8);
  out[2] = (uint8_t)(value >> 16);
  out[3] = (uint8_t)(value >> 24);
}

static uint32_t get_u32(const uint8_t *in) {
  return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 24);
}

/* Erased flash reads as 0xFF, so a record that is all 0xFF has never been written. */
static int is_erased(const uint8_t *data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0xFF) return 0;
  }
  return 1;
}

static int is_zero(const uint8_t *data, size_t length) {
  /* ORs every byte instead of returning at the first non-zero one. */
  uint8_t any = 0;
  for (size_t i = 0; i < length; ++i) any |= data[i];
  return any == 0;
}

static void encode_record(const hv_board *board, uint32_t counter, uint8_t record[HV_RECORD_SIZE]) {
  /* Zeroing first leaves every byte after the CRC at 0 instead of whatever the caller's buffer
     held. */
  memset(record, 0, HV_RECORD_SIZE);
  memcpy(record, RECORD_MAGIC, RECORD_MAGIC_SIZE);
  memcpy(record + RECORD_ED_SEED, board->ed_seed, 32);
  memcpy(record + RECORD_X_SECRET, board->x_secret, 32);
  put_u32(record + RECORD_COUNTER, counter);
  put_u32(record + RECORD_CRC, crc32(record, RECORD_CRC));
}

/* Returns 1 and sets *counter only when both the magic and the CRC match; otherwise returns 0 and
   leaves *counter as it was. */
int hv_record_counter(const uint8_t record[HV_RECORD_SIZE], uint32_t *counter) {
  if (memcmp(record, RECORD_MAGIC, RECORD_MAGIC_SIZE) != 0) return 0;
  if (get_u32(record + RECORD_CRC) != crc32(record, RECORD_CRC)) return 0;
  *counter = get_u32(record + RECORD_COUNTER);
  return 1;
}

static int decode_record(hv_board *board, const uint8_t record[HV_RECORD_SIZE]) {
  uint32_t counter = 0;
  if (!hv_record_counter(record, &counter)) return 0;
  memcpy(board->ed_seed, record + RECORD_ED_SEED, 32);
  memcpy(board->x_secret, record + RECORD_X_SECRET, 32);
  board->counter = counter;
  return 1;
}

/* Stores the keys with `counter`; the caller adopts the counter only when this returns 0. */
static int store_record(hv_board *board, uint32_t counter) {
  uint8_t record[HV_RECORD_SIZE];
  encode_record(board, counter, record);
  /* Any non-zero result from the storage write becomes -1. */
  const int result = board->platform.storage.write(board->platform.storage.context, record);
  hv_wipe(record, sizeof record);
  return result == 0 ? 0 : -1;
}

/* Both keys are drawn before anything is stored; if either draw fails, nothing is written, and
   hv_board_start then wipes what was drawn. */
static int create_keys(hv_board *board) {
  if (board->platform.random(board->platform.random_context, board->ed_seed, 32) != 0) return HV_START_NO_RANDOMNESS;
  if (board->platform.random(board->platform.random_context, board->x_secret, 32) != 0) return HV_START_NO_RANDOMNESS;
  board->counter = 0;
  if (store_record(board, 0) != 0) return HV_START_STORAGE_UNWRITABLE;
  return HV_START_OK;
}

static int load_keys(hv_board *board) {
  uint8_t record[HV_RECORD_SIZE];
  if (board->platform.storage.read(board->platform.storage.context, record) != 0) return HV_START_STORAGE_UNREADABLE;
  int result = HV_START_OK;
  /* Three outcomes: an erased record makes new keys, a valid one is decoded, and anything else
     returns HV_START_RECORD_CORRUPT without writing, so the damaged sectors stay untouched. */
  if (is_erased(record, sizeof record)) {
    result = create_keys(board);
  } else if (!decode_record(board, record)) {
    result = HV_START_RECORD_CORRUPT;
  }
  hv_wipe(record, sizeof record);
  return result;
}

int hv_board_start(hv_board *board, const hv_platform *platform, const uint8_t config_block[HV_CONFIG_BLOCK_SIZE]) {
  memset(board, 0, sizeof *board);
  board->platform = *platform;
  /* The board was zeroed just above, so a block without the magic leaves config_block all zero. */
  if (hv_config_block_has_magic(config_block)) memcpy(board->config_block, config_block, HV_CONFIG_BLOCK_SIZE);
  /* Provisioned when any byte of the three ids after the magic is non-zero; a zeroed config block
     therefore counts as unprovisioned. */
  board->provisioned = !is_zero(board->config_block + HV_CONFIG_MAGIC_SIZE, 3 * HV_ID_SIZE);
  const int result = load_keys(board);
  if (result != HV_START_OK) {
    /* Wipes any keys already drawn or decoded; ready stays 0, so every report is answered with
       HV_ERR_NOT_READY. */
    hv_board_stop(board);
    return result;
  }
  /* Public keys are derived from the secrets at each start and are never stored in the record. */
  hv_ed25519_public_key(board->ed_public, board->ed_seed);
  hv_x25519_public_key(board->x_public, board->x_secret);
  board->ready = 1;
  return HV_START_OK;
}

void hv_board_stop(hv_board *board) {
  hv_wipe(board->ed_seed, sizeof board->ed_seed);
  hv_wipe(board->x_secret, sizeof board->x_secret);
  hv_wipe(board->pending_half, sizeof board->pending_half);
  board->pending_command = 0;
  board->ready = 0;
}

/* Layout: label at 0 (25 bytes), little-endian counter at 25, challenge at 29, then the three ids
   at 61. */
void hv_open_proof(uint8_t message[HV_OPEN_PROOF_SIZE], uint32_t counter, const uint8_t challenge[32],
                   const uint8_t ids[3 * HV_ID_SIZE]) {
  memcpy(message, OPEN_PROOF_LABEL, OPEN_PROOF_LABEL_SIZE);
  put_u32(message + OPEN_PROOF_LABEL_SIZE, counter);
  memcpy(message + OPEN_PROOF_LABEL_SIZE + 4, challenge, 32);
  memcpy(message + OPEN_PROOF_LABEL_SIZE + 4 + 32, ids, 3 * HV_ID_SIZE);
}

/* Answers the first half of `signature` now and keeps the second for `rest_command`. */
static void release_first_half(hv_board *board, uint8_t signature[64], uint8_t *out, uint8_t rest_command) {
  /* The caller's signature buffer is wiped once both halves are copied out, so only pending_half
     keeps the second half. */
  memcpy(out, signature, 32);
  memcpy(board->pending_half, signature + 32, 32);
  board->pending_command = rest_command;
  hv_wipe(signature, 64);
}

static uint8_t do_info(const hv_board *board, uint8_t *out) {
  /* Payload: provisioned flag at 0, firmware version at 1 to 4, Ed25519 public key at 5 to 36;
     answered even on an unprovisioned board. */
  out[0] = board->provisioned ? 1 : 0;
  put_u32(out + 1, HV_FIRMWARE_VERSION);
  memcpy(out + 5, board->ed_public, 32);
  return HV_OK;
}

static uint8_t do_exchange_key(const hv_board *board, uint8_t *out) {
  memcpy(out, board->x_public, 32);
  return HV_OK;
}

static uint8_t do_ids(const hv_board *board, uint8_t *out) {
  memcpy(out, board->config_block + HV_CONFIG_MAGIC_SIZE, 3 * HV_ID_SIZE);
  /* The chip id follows the three ids. */
  memcpy(out + 3 * HV_ID_SIZE, board->platform.chip_id, HV_CHIP_ID_SIZE);
  return HV_OK;
}

static uint8_t do_sign(hv_board *board, const uint8_t *data, uint8_t *out) {
  if (!board->provisioned) return HV_ERR_NOT_PROVISIONED;
  uint8_t signature[64];
  /* Signs exactly the first 32 bytes of the request data. */
  hv_ed25519_sign(signature, data, 32, board->ed_seed, board->ed_public);
  release_first_half(board, signature, out, HV_CMD_SIGN_REST);
  return HV_OK;
}

static uint8_t do_open(hv_board *board, const uint8_t *data, uint8_t *out) {
  if (!board->provisioned) return HV_ERR_NOT_PROVISIONED;
  /* A non-zero hv_x25519 result becomes HV_ERR_BAD_KEY, and hv_handle_report then zeroes the
     payload. */
  return hv_x25519(out, board->x_secret, data) == 0 ? HV_OK : HV_ERR_BAD_KEY;
}

static uint8_t do_challenge(hv_board *board, const uint8_t *data, uint8_t *out) {
  if (!board->provisioned) return HV_ERR_NOT_PROVISIONED;
  /* Stops at UINT32_MAX so the counter never wraps back to 0. */
  if (board->counter == UINT32_MAX) return HV_ERR_COUNTER_EXHAUSTED;
  const uint32_t next = board->counter + 1;
  /* The new counter is stored before anything is signed with it; if the write fails,
     board->counter keeps its old value and no signature is produced. */
  if (store_record(board, next) != 0) return HV_ERR_STORAGE;
  board->counter = next;
  uint8_t message[HV_OPEN_PROOF_SIZE];
  hv_open_proof(message, next, data, board->config_block + HV_CONFIG_MAGIC_SIZE);
  uint8_t signature[64];
  hv_ed25519_sign(signature, message, sizeof message, board->ed_seed, board->ed_public);
  /* Example: counter 5 is stored as 6, and the payload is 6 little-endian in bytes 0 to 3,
     followed by the first signature half in bytes 4 to 35. */
  put_u32(out, next);
  release_first_half(board, signature, out + 4, HV_CMD_CHALLENGE_REST);
  return HV_OK;
}

static uint8_t do_second_half(hv_board *board, uint8_t command, uint8_t pending, uint8_t *out) {
  /* pending was taken and cleared before dispatch, so a second REST request in a row gets
     HV_ERR_OUT_OF_ORDER. */
  if (pending != command) return HV_ERR_OUT_OF_ORDER;
  memcpy(out, board->pending_half, 32);
  return HV_OK;
}

static uint8_t dispatch(hv_board *board, uint8_t command, const uint8_t *data, uint8_t pending, uint8_t *out) {
  switch (command) {
    case HV_CMD_INFO: return do_info(board, out);
    case HV_CMD_EXCHANGE_KEY: return do_exchange_key(board, out);
    case HV_CMD_IDS: return do_ids(board, out);
    case HV_CMD_SIGN: return do_sign(board, data, out);
    case HV_CMD_SIGN_REST: return do_second_half(board, command, pending, out);
    case HV_CMD_OPEN: return do_open(board, data, out);
    case HV_CMD_CHALLENGE: return do_challenge(board, data, out);
    case HV_CMD_CHALLENGE_REST: return do_second_half(board, command, pending, out);
    default: return HV_ERR_UNKNOWN_COMMAND;
  }
}

void hv_handle_report(hv_board *board, const uint8_t request[HV_PAYLOAD_SIZE], uint8_t response[HV_PAYLOAD_SIZE]) {
  const uint8_t command = request[0];
  memset(response, 0, HV_PAYLOAD_SIZE);
  /* Response layout: command echoed in byte 0, status in byte 1, payload from byte 2; request data
     starts at byte 1. */
  response[0] = command;
  if (!board->ready) {
    response[1] = HV_ERR_NOT_READY;
    return;
  }
  /* A kept second half belongs to the very next command only: taken out before anything else. */
  const uint8_t pending = board->pending_command;
  board->pending_command = 0;
  const uint8_t status = dispatch(board, command, request + 1, pending, response + 2);
  /* If the previous command left a half and this one set no new half, the old half is wiped rather
     than kept. */
  if (pending != 0 && board->pending_command == 0) hv_wipe(board->pending_half, sizeof board->pending_half);
  /* On any error, whatever a handler wrote before failing is not sent. */
  if (status != HV_OK) memset(response + 2, 0, HV_PAYLOAD_SIZE - 2);
  response[1] = status;
}
