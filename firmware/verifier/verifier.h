/* verifier.h: the verification board's command logic. The board answers 64-byte feature-report
 * payloads: the request's byte 0 is the command and bytes 1-63 its data; the answer's byte 0
 * echoes the command, byte 1 is the status (0 for success) and its data starts at byte 2.
 *
 *   1 info          -> provisioned flag, firmware version (32-bit), Ed25519 public key
 *   2 exchange key  -> X25519 public key
 *   3 ids           -> id1, id2, id3 (16 bytes each), chip identifier (8 bytes)
 *   4 sign          32-byte digest -> first half of its Ed25519 signature
 *   5 sign, rest    -> second half (only right after a successful 4)
 *   6 open          32-byte X25519 public key -> X25519 of the board's secret with it
 *   8 challenge     32-byte challenge -> counter (32-bit), first half of the open-proof signature
 *   9 challenge, rest -> second half (only right after a successful 8)
 *
 * Multi-byte integers are little-endian. The keys are drawn from the board's random source on
 * first start and kept in its flash record; the counter grows with every challenge and reaches
 * flash before the answer that carries it is released. The account ids come from the account-id
 * block written into the firmware image; a board whose block is blank answers 1, 2 and 3 but
 * refuses to sign, open or answer a challenge. */
#ifndef HV_VERIFIER_H
#define HV_VERIFIER_H

#include <stddef.h>
#include <stdint.h>

#include "hv_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HV_PAYLOAD_SIZE 64
#define HV_CONFIG_BLOCK_SIZE 64
#define HV_CONFIG_MAGIC_SIZE 16
#define HV_ID_SIZE 16
#define HV_CHIP_ID_SIZE 8
#define HV_FIRMWARE_VERSION 0x00010000u

enum {
  HV_CMD_INFO = 1,
  HV_CMD_EXCHANGE_KEY = 2,
  HV_CMD_IDS = 3,
  HV_CMD_SIGN = 4,
  HV_CMD_SIGN_REST = 5,
  HV_CMD_OPEN = 6,
  HV_CMD_CHALLENGE = 8,
  HV_CMD_CHALLENGE_REST = 9
};

/* Status byte of an answer. */
enum {
  HV_OK = 0,
  HV_ERR_UNKNOWN_COMMAND = 1,
  HV_ERR_NOT_PROVISIONED = 2,
  HV_ERR_OUT_OF_ORDER = 3,
  HV_ERR_BAD_KEY = 4,
  HV_ERR_STORAGE = 5,
  HV_ERR_COUNTER_EXHAUSTED = 6,
  HV_ERR_NOT_READY = 7
};

/* What hv_board_start reports. */
enum {
  HV_START_OK = 0,
  HV_START_STORAGE_UNREADABLE = -1,
  HV_START_RECORD_CORRUPT = -2,
  HV_START_NO_RANDOMNESS = -3,
  HV_START_STORAGE_UNWRITABLE = -4
};

/* The board's random source: fills `length` bytes, returns 0, or -1 when it has none to give. */
typedef int (*hv_random_fn)(void *context, uint8_t *out, size_t length);

/* What the board's hardware provides to the command logic. */
typedef struct hv_platform {
  hv_storage storage;
  hv_random_fn random;
  void *random_context;
  uint8_t chip_id[HV_CHIP_ID_SIZE];
} hv_platform;

/* The running board. Holds secrets: wipe it with hv_board_stop. */
typedef struct hv_board {
  hv_platform platform;
  uint8_t config_block[HV_CONFIG_BLOCK_SIZE];
  int ready;
  int provisioned;
  uint8_t ed_seed[32];
  uint8_t ed_public[32];
  uint8_t x_secret[32];
  uint8_t x_public[32];
  uint32_t counter;
  /* The second half of the last signature, released only by the command right after it. */
  uint8_t pending_half[32];
  uint8_t pending_command;
} hv_board;

/* Copies the account-id block compiled into this image (hv_config_block.c) as the image holds
 * it now, after the host wrote an account's ids into it. */
void hv_config_block_read(uint8_t block[HV_CONFIG_BLOCK_SIZE]);

/* 1 when `block` opens with the magic "HALYXDM-CFG-V1\0\0", else 0. */
int hv_config_block_has_magic(const uint8_t block[HV_CONFIG_BLOCK_SIZE]);

/* Starts the board: reads its flash record, or on first start draws fresh keys and stores them,
 * and takes the ids of `config_block` (an account-id block; a block without the magic counts as
 * blank). Returns HV_START_OK; on any other result the board stays not ready and answers every
 * command with HV_ERR_NOT_READY, and a corrupt record is left untouched for inspection. */
int hv_board_start(hv_board *board, const hv_platform *platform, const uint8_t config_block[HV_CONFIG_BLOCK_SIZE]);

/* Answers one request payload. `response` is fully written (zeros where there is no data). */
void hv_handle_report(hv_board *board, const uint8_t request[HV_PAYLOAD_SIZE], uint8_t response[HV_PAYLOAD_SIZE]);

/* 1 when `record` is a whole flash record (its magic and CRC check out), with its counter in
 * `counter`; else 0. Lets a storage that keeps more than one copy pick the newest whole one. */
int hv_record_counter(const uint8_t record[HV_RECORD_SIZE], uint32_t *counter);

/* Wipes every secret the board holds in memory. */
void hv_board_stop(hv_board *board);

/* Builds the 109-byte message a challenge answer signs: "HalyxDM:verifier-open:v1\n", the 4
 * counter bytes (little-endian), the 32-byte challenge and the three 16-byte ids. */
#define HV_OPEN_PROOF_SIZE 109
void hv_open_proof(uint8_t message[HV_OPEN_PROOF_SIZE], uint32_t counter, const uint8_t challenge[32],
                   const uint8_t ids[3 * HV_ID_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
