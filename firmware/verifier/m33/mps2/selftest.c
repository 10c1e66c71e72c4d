/* selftest.c: the board's crypto and command logic run on the board's instruction set. The crypto
 * is held to the published vectors (FIPS 180 SHA-512, RFC 8032 Ed25519, RFC 7748 X25519); the command
 * logic is driven through hv_handle_report with the payloads the host sends, on a RAM-backed record
 * and a random source that hands out known keys, so every answer has known bytes: the signatures
 * below were made by the host's crypto library from the same keys and messages. Prints one line per
 * check, then the totals; exits with status 0 only when every check passed. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hv_crypto.h"
#include "hv_record_slots.h"
#include "hv_sha512.h"
#include "semihosting.h"
#include "verifier.h"

/* Summed by check and printed by main at the end. */
static unsigned passed;
static unsigned failed;

/* Semihosting has no printf, so the digits are filled right to left; 11 chars fit a 32-bit value's
   10 digits plus the terminator. Example: 205 stores '5', '0', then '2'. do-while makes 0 print
   "0". */
static void print_count(unsigned value) {
  char digits[11];
  size_t at = sizeof digits - 1;
  digits[at] = 0;
  do {
    digits[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  hv_semihost_write(digits + at);
}

static void check(const char *name, int ok) {
  hv_semihost_write(ok ? "selftest: ok   " : "selftest: FAIL ");
  hv_semihost_write(name);
  hv_semihost_write("\n");
  if (ok) {
    ++passed;
  } else {
    ++failed;
  }
}

/* Digits subtract '0'; letters 'a'..'f' map to 10..15, e.g. 'c' gives 12. */
static int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

/* Decodes this file's own lower-case hex constants. */
static void from_hex(uint8_t *out, const char *hex) {
  /* Takes two characters per byte until the terminator, e.g. "a5" gives 0xa5. */
  for (size_t i = 0; hex[2 * i] != 0; ++i) out[i] = (uint8_t)(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
}

/* expected holds 64 bytes, so constants may be up to 128 hex chars. Only strlen/2 bytes are
   compared, e.g. the 96-char ids constant checks 48 bytes. */
static int equals_hex(const uint8_t *bytes, const char *hex) {
  uint8_t expected[64];
  const size_t length = strlen(hex) / 2;
  from_hex(expected, hex);
  return memcmp(bytes, expected, length) == 0;
}

/* ---- crypto against the published vectors ---- */

static void sha512_vectors(void) {
  uint8_t digest[64];
  hv_sha512(digest, (const uint8_t *)"abc", 3);
  check("SHA-512 of \"abc\"",
        equals_hex(digest, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
  /* The empty message is processed as padding alone. */
  hv_sha512(digest, (const uint8_t *)"", 0);
  check("SHA-512 of the empty string",
        equals_hex(digest, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                           "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"));
}

typedef struct {
  const char *name;
  const char *seed;
  const char *public_key;
  const char *message;
  const char *signature;
} ed25519_vector;

static const ed25519_vector ed25519_vectors[] = {
    {"Ed25519 RFC 8032 test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"Ed25519 RFC 8032 test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
};

/* message has room for one byte: the first vector's empty message gives length 0, the second's
   gives 1. */
static void ed25519_checks(void) {
  for (size_t i = 0; i < sizeof ed25519_vectors / sizeof ed25519_vectors[0]; ++i) {
    const ed25519_vector *v = &ed25519_vectors[i];
    uint8_t seed[32], public_key[32], message[1], signature[64];
    const size_t length = strlen(v->message) / 2;
    from_hex(seed, v->seed);
    from_hex(message, v->message);
    /* The derived public key also feeds the signing call, so a wrong key shows up in both checks. */
    hv_ed25519_public_key(public_key, seed);
    hv_semihost_write("selftest: ");
    hv_semihost_write(v->name);
    hv_semihost_write("\n");
    check("  public key", equals_hex(public_key, v->public_key));
    hv_ed25519_sign(signature, message, length, seed, public_key);
    check("  signature", equals_hex(signature, v->signature));
  }
}

#define ALICE_SECRET "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"
#define ALICE_PUBLIC "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
#define BOB_SECRET "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"
#define BOB_PUBLIC "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"
#define SHARED_SECRET "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47"

static void x25519_checks(void) {
  uint8_t scalar[32], point[32], out[32];
  from_hex(scalar, "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  from_hex(point, "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  /* Checks a single scalar multiplication against the published scalar, point and result. */
  check("X25519 RFC 7748 5.2 vector", hv_x25519(out, scalar, point) == 0 &&
                                          equals_hex(out, "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

  uint8_t alice[32], bob[32], alice_public[32], bob_public[32];
  from_hex(alice, ALICE_SECRET);
  from_hex(bob, BOB_SECRET);
  hv_x25519_public_key(alice_public, alice);
  hv_x25519_public_key(bob_public, bob);
  check("X25519 RFC 7748 6.1 Alice's public key", equals_hex(alice_public, ALICE_PUBLIC));
  check("X25519 RFC 7748 6.1 Bob's public key", equals_hex(bob_public, BOB_PUBLIC));
  /* Both sides must reach the same constant, showing the agreement is symmetric. */
  check("X25519 RFC 7748 6.1 shared secret, Alice's side",
        hv_x25519(out, alice, bob_public) == 0 && equals_hex(out, SHARED_SECRET));
  check("X25519 RFC 7748 6.1 shared secret, Bob's side",
        hv_x25519(out, bob, alice_public) == 0 && equals_hex(out, SHARED_SECRET));
  /* An all-zero peer key yields an all-zero shared result, which hv_x25519 must refuse with -1. */
  memset(point, 0, sizeof point);
  check("X25519 refuses a small-order peer key", hv_x25519(out, alice, point) == -1);
}

/* ---- the command logic, as the host drives it ---- */

/* The flash record in RAM; a fresh one reads as erased flash. */
typedef struct {
  uint8_t bytes[HV_RECORD_SIZE];
  /* Counts stores, so checks can tell when the board persisted its record. */
  unsigned writes;
} ram_record;

static int ram_read(void *context, uint8_t record[HV_RECORD_SIZE]) {
  memcpy(record, ((ram_record *)context)->bytes, HV_RECORD_SIZE);
  return 0;
}

static int ram_write(void *context, const uint8_t record[HV_RECORD_SIZE]) {
  ram_record *stored = context;
  memcpy(stored->bytes, record, HV_RECORD_SIZE);
  ++stored->writes;
  return 0;
}

/* Hands out the bytes it was loaded with, then refuses: a board that draws more than its two keys,
 * or draws again when its record already holds them, fails to start. */
typedef struct {
  /* Loaded with the 32-byte ed seed followed by the 32-byte x secret. */
  uint8_t bytes[64];
  size_t left;
} known_random;

static int known_draw(void *context, uint8_t *out, size_t length) {
  known_random *source = context;
  if (length > source->left) return -1;
  memcpy(out, source->bytes + sizeof source->bytes - source->left, length);
  source->left -= length;
  return 0;
}

/* RFC 8032 test 1's seed becomes "ed", RFC 7748's Alice becomes "x". */
#define BOARD_ED_SEED "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
#define BOARD_ED_PUBLIC "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"
/* Made by the host's crypto library under BOARD_ED_SEED: the open-proof signatures for counters 1
 * to 4 over the challenge 40..5f and the ids 00..2f, and the signature of the digest 60..7f. */
#define CHALLENGE_SIGNATURE_1                                                                      \
  "25f94e928a1d6373c4298dc56e0b622eb8882f47049dcfd9601543f7408771bd81d9e6a504d34b42b0afbb5dbb3e9207" \
  "c1f4cb5abc63cf064d71fffd24a25b06"
#define CHALLENGE_SIGNATURE_2                                                                      \
  "0186acfa5f5288ba2b5504cece1092714f254fb085db13779d66b0adbe17405902ddf3ebc254304fe52268c68539fa67" \
  "f5d69d4b218e03ff8679277d26f6f000"
#define CHALLENGE_SIGNATURE_3                                                                      \
  "5d85531b719dd3a96b7018e706986ddc52763a8c792e3e370eee42a5ff9a20d7a41bc08b9781b1ff38b260b8137128186" \
  "db65a74dff8779d07c5dea2577e5f06"
#define CHALLENGE_SIGNATURE_4                                                                      \
  "a8d7c8bfda084544d1791c8ee58f6bbdc210fda9a564fdd40a5bd5996d04e9eef36bbafcde45b2bf723b4514a12171e6" \
  "af2568f752d0c58e4448ad8ed371a40d"
#define DIGEST_SIGNATURE                                                                           \
  "2c74b0d33315645ba7202da932bd97e46c7130b3a4187034b2d0b9e269ef5a51d8e7e43c17ac5ac753bab1d03f32bc09" \
  "f78ffe19f668c0104006aa0bf3192800"

/* A byte inside the stored ed seed, covered by the record's CRC. */
#define RECORD_DAMAGE_OFFSET 20

/* Compared byte for byte at offset 50 of the ids answer. */
static const uint8_t chip_id[HV_CHIP_ID_SIZE] = {0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7};

typedef struct {
  ram_record record;
  known_random random;
  hv_platform platform;
  hv_board board;
  uint8_t config_block[HV_CONFIG_BLOCK_SIZE];
} bench;

/* An account-id block as the host writes it: the magic, then ids 00..2f (or zeros for a blank one). */
static void make_config_block(uint8_t block[HV_CONFIG_BLOCK_SIZE], int provisioned) {
  /* The 14 visible characters, the written \0 and the literal's terminator fill all 16 magic
     bytes, ending in two zeros. */
  static const char magic[HV_CONFIG_MAGIC_SIZE] = "HALYXDM-CFG-V1\0";
  memset(block, 0, HV_CONFIG_BLOCK_SIZE);
  memcpy(block, magic, HV_CONFIG_MAGIC_SIZE);
  /* Writes 3 * HV_ID_SIZE counting bytes after the magic. A blank block skips the loop and keeps
     them zero. */
  for (int i = 0; provisioned && i < 3 * HV_ID_SIZE; ++i) block[HV_CONFIG_MAGIC_SIZE + i] = (uint8_t)i;
}

static void make_bench(bench *b, int provisioned) {
  memset(b, 0, sizeof *b);
  /* An erased record makes the first start draw and store new keys. */
  memset(b->record.bytes, 0xFF, sizeof b->record.bytes);
  /* The adjacent literals join into 128 hex chars, 64 bytes. The checks expect the first draw to
     become the ed key and the second the x key. */
  from_hex(b->random.bytes, BOARD_ED_SEED ALICE_SECRET);
  b->random.left = sizeof b->random.bytes;
  b->platform.storage = (hv_storage){ram_read, ram_write, &b->record};
  b->platform.random = known_draw;
  b->platform.random_context = &b->random;
  memcpy(b->platform.chip_id, chip_id, sizeof chip_id);
  make_config_block(b->config_block, provisioned);
}

/* Sends one request payload (command, then up to 63 data bytes) and returns the answer's status. */
static uint8_t transact(hv_board *board, uint8_t command, const uint8_t *data, size_t length,
                        uint8_t response[HV_PAYLOAD_SIZE]) {
  /* The rest of the payload starts zeroed. */
  uint8_t request[HV_PAYLOAD_SIZE] = {command};
  if (length > 0) memcpy(request + 1, data, length);
  hv_handle_report(board, request, response);
  /* The answer echoes the command in byte 0 and carries the status in byte 1. A mismatch returns
     0xFF, which the checks compare against their expected status. */
  if (response[0] != command) return 0xFF;
  return response[1];
}

/* Little-endian. */
static uint32_t get_u32(const uint8_t *in) {
  return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

static int challenge_answers(hv_board *board, uint32_t counter, const char *signature) {
  uint8_t challenge[32], first[HV_PAYLOAD_SIZE], second[HV_PAYLOAD_SIZE], joined[64];
  /* The challenge is bytes 0x40..0x5f. The first answer holds the counter at 2..5 and the
     signature's first half at 6; the second answer holds the rest at 2. */
  for (int i = 0; i < 32; ++i) challenge[i] = (uint8_t)(0x40 + i);
  if (transact(board, HV_CMD_CHALLENGE, challenge, 32, first) != HV_OK) return 0;
  if (transact(board, HV_CMD_CHALLENGE_REST, 0, 0, second) != HV_OK) return 0;
  memcpy(joined, first + 6, 32);
  memcpy(joined + 32, second + 2, 32);
  return get_u32(first + 2) == counter && equals_hex(joined, signature);
}

static void identity_checks(hv_board *board) {
  uint8_t response[HV_PAYLOAD_SIZE];
  /* Info layout: byte 2 the provisioned flag, 3..6 the version, 7 onward the ed public key. */
  check("info (1): provisioned, version and the ed public key",
        transact(board, HV_CMD_INFO, 0, 0, response) == HV_OK && response[2] == 1 &&
            get_u32(response + 3) == HV_FIRMWARE_VERSION && equals_hex(response + 7, BOARD_ED_PUBLIC));
  check("exchange key (2): the x public key",
        transact(board, HV_CMD_EXCHANGE_KEY, 0, 0, response) == HV_OK && equals_hex(response + 2, ALICE_PUBLIC));
  /* The three ids occupy 2..49, followed by the chip id at 50. */
  check("ids (3): the block's three ids and the chip id",
        transact(board, HV_CMD_IDS, 0, 0, response) == HV_OK &&
            equals_hex(response + 2, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                     "202122232425262728292a2b2c2d2e2f") &&
            memcmp(response + 50, chip_id, sizeof chip_id) == 0);
}

static void signing_checks(hv_board *board) {
  uint8_t digest[32], first[HV_PAYLOAD_SIZE], second[HV_PAYLOAD_SIZE], joined[64];
  /* Digest 0x60..0x7f. Both signature halves sit at offset 2 of their answers. */
  for (int i = 0; i < 32; ++i) digest[i] = (uint8_t)(0x60 + i);
  const int signed_ok = transact(board, HV_CMD_SIGN, digest, 32, first) == HV_OK &&
                        transact(board, HV_CMD_SIGN_REST, 0, 0, second) == HV_OK;
  memcpy(joined, first + 2, 32);
  memcpy(joined + 32, second + 2, 32);
  check("sign (4, 5): the digest's signature in two halves", signed_ok && equals_hex(joined, DIGEST_SIGNATURE));
  /* Byte 2 being zero shows no signature bytes came back. */
  check("sign rest (5) again: refused, the half was released once",
        transact(board, HV_CMD_SIGN_REST, 0, 0, second) == HV_ERR_OUT_OF_ORDER && second[2] == 0);

  uint8_t peer[32], response[HV_PAYLOAD_SIZE];
  from_hex(peer, BOB_PUBLIC);
  /* The board's x secret is Alice's, so with Bob's key the result equals the shared secret already
     checked. */
  check("open (6): X25519 of the board's x and the ephemeral key",
        transact(board, HV_CMD_OPEN, peer, 32, response) == HV_OK && equals_hex(response + 2, SHARED_SECRET));
  memset(peer, 0, sizeof peer);
  check("open (6) with a small-order key: refused", transact(board, HV_CMD_OPEN, peer, 32, response) == HV_ERR_BAD_KEY);
  check("unknown command 7: refused", transact(board, 7, 0, 0, response) == HV_ERR_UNKNOWN_COMMAND);
}

static void provisioned_board_checks(void) {
  static bench b;
  make_bench(&b, 1);
  /* left == 0 means both 32-byte draws were used; one write means both keys went out in a single
     store. */
  check("first start draws both keys and stores them",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_OK && b.random.left == 0 &&
            b.record.writes == 1);
  identity_checks(&b.board);
  check("challenge (8, 9): counter 1 and its open-proof signature",
        challenge_answers(&b.board, 1, CHALLENGE_SIGNATURE_1));
  /* Three writes: one at start, then one per challenge. */
  check("challenge again: counter 2, stored before the answer",
        challenge_answers(&b.board, 2, CHALLENGE_SIGNATURE_2) && b.record.writes == 3);
  signing_checks(&b.board);
  hv_board_stop(&b.board);

  /* A restart reads the record: same keys, no new randomness (the source is spent), counter goes on. */
  check("restart from the record keeps the keys",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_OK);
  uint8_t response[HV_PAYLOAD_SIZE];
  check("  and answers info with the same ed public key",
        transact(&b.board, HV_CMD_INFO, 0, 0, response) == HV_OK && equals_hex(response + 7, BOARD_ED_PUBLIC));
  check("  and the counter continues at 3", challenge_answers(&b.board, 3, CHALLENGE_SIGNATURE_3));
  hv_board_stop(&b.board);

  /* Flipping one bit makes the CRC disagree. The board must refuse to start, and info must answer
     not ready. */
  b.record.bytes[RECORD_DAMAGE_OFFSET] ^= 0x01;
  check("a damaged record is refused, not replaced with new keys",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_RECORD_CORRUPT &&
            transact(&b.board, HV_CMD_INFO, 0, 0, response) == HV_ERR_NOT_READY);
}

/* A blank block still draws keys (info shows the ed key), but signing and challenges are refused.
   writes stays 1, so the refused challenge stored nothing. */
static void blank_board_checks(void) {
  static bench b;
  make_bench(&b, 0);
  uint8_t response[HV_PAYLOAD_SIZE], digest[32] = {0};
  check("blank board starts", hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_OK);
  check("  info (1): not provisioned, keys readable",
        transact(&b.board, HV_CMD_INFO, 0, 0, response) == HV_OK && response[2] == 0 &&
            equals_hex(response + 7, BOARD_ED_PUBLIC));
  check("  sign (4): refused", transact(&b.board, HV_CMD_SIGN, digest, 32, response) == HV_ERR_NOT_PROVISIONED);
  check("  challenge (8): refused, counter untouched",
        transact(&b.board, HV_CMD_CHALLENGE, digest, 32, response) == HV_ERR_NOT_PROVISIONED && b.record.writes == 1);
  hv_board_stop(&b.board);
}

/* Two RAM sectors standing in for the record's two flash sectors. A write erases its sector first;
 * one marked to tear stops halfway, as a power cut would leave it. */
typedef struct {
  uint8_t sectors[2][HV_RECORD_SIZE];
  unsigned writes[2];
  /* Makes the next write tear, then clears itself. */
  int tear_next;
} ram_sectors;

static int sectors_read(void *context, int slot, uint8_t record[HV_RECORD_SIZE]) {
  memcpy(record, ((ram_sectors *)context)->sectors[slot], HV_RECORD_SIZE);
  return 0;
}

static int sectors_write(void *context, int slot, const uint8_t record[HV_RECORD_SIZE]) {
  ram_sectors *flash = context;
  ++flash->writes[slot];
  /* Erases first, as flash does: a torn write leaves the first 40 bytes and then 0xFF. */
  memset(flash->sectors[slot], 0xFF, HV_RECORD_SIZE);
  if (flash->tear_next) {
    flash->tear_next = 0;
    memcpy(flash->sectors[slot], record, HV_RECORD_SIZE / 2);
    return -1;
  }
  memcpy(flash->sectors[slot], record, HV_RECORD_SIZE);
  return 0;
}

/* Stops and restarts the board, then expects the next counter and its signature. */
static int restarts_with_counter(bench *b, uint32_t counter, const char *signature) {
  hv_board_stop(&b->board);
  return hv_board_start(&b->board, &b->platform, b->config_block) == HV_START_OK &&
         challenge_answers(&b->board, counter, signature);
}

static void two_copy_record_checks(void) {
  static bench b;
  static ram_sectors flash;
  static hv_record_slots slots;
  make_bench(&b, 1);
  memset(&flash, 0, sizeof flash);
  memset(flash.sectors, 0xFF, sizeof flash.sectors);
  /* newest starts at -1; hv_record_slots_storage sets it to -1 as well. */
  slots = (hv_record_slots){sectors_read, sectors_write, &flash, -1};
  b.platform.storage = hv_record_slots_storage(&slots);
  uint8_t response[HV_PAYLOAD_SIZE], challenge[32] = {0};

  check("two-copy record: a fresh board stores its keys in copy 0",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_OK && flash.writes[0] == 1 &&
            flash.writes[1] == 0);
  /* Trace: the start writes slot 0, challenge 1 goes to slot 1, and challenge 2 goes back to slot
     0, making writes[0] 2. */
  check("  the copies are written in turn",
        challenge_answers(&b.board, 1, CHALLENGE_SIGNATURE_1) && flash.writes[1] == 1 &&
            challenge_answers(&b.board, 2, CHALLENGE_SIGNATURE_2) && flash.writes[0] == 2);
  /* newest is 0, so the torn write hits slot 1. The challenge fails with HV_ERR_STORAGE and a zero
     counter field. */
  flash.tear_next = 1;
  check("  a write cut short refuses the challenge",
        transact(&b.board, HV_CMD_CHALLENGE, challenge, 32, response) == HV_ERR_STORAGE && get_u32(response + 2) == 0);
  /* Slot 0 is whole at counter 2 and slot 1 is torn. The restart reads slot 0, and counter 3's
     record lands in slot 1. */
  check("  after it, a restart goes on from the whole copy (counter 3)",
        restarts_with_counter(&b, 3, CHALLENGE_SIGNATURE_3));
  /* Slot 1's counter 3 now beats slot 0's 2, so the restart reads slot 1 and counter 4 goes to
     slot 0. */
  check("  the newer copy wins in either sector (counter 4)", restarts_with_counter(&b, 4, CHALLENGE_SIGNATURE_4));
  hv_board_stop(&b.board);

  flash.sectors[0][RECORD_DAMAGE_OFFSET] ^= 0x01;
  flash.sectors[1][RECORD_DAMAGE_OFFSET] ^= 0x01;
  const unsigned writes = flash.writes[0] + flash.writes[1];
  /* Neither copy is whole and copy 0 is not erased, so the damaged copy 0 is handed out. The
     unchanged write total shows no keys were drawn and stored. */
  check("  both copies damaged: the board refuses to start and draws no new keys",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_RECORD_CORRUPT &&
            flash.writes[0] + flash.writes[1] == writes);
  /* Copy 0 is still damaged and not erased, so it is handed out again and the start is refused. */
  memset(flash.sectors[1], 0xFF, HV_RECORD_SIZE);
  check("  a damaged copy beside an erased one: refused the same way",
        hv_board_start(&b.board, &b.platform, b.config_block) == HV_START_RECORD_CORRUPT &&
            flash.writes[0] + flash.writes[1] == writes);
}

int main(void) {
  sha512_vectors();
  ed25519_checks();
  x25519_checks();
  provisioned_board_checks();
  blank_board_checks();
  two_copy_record_checks();
  hv_semihost_write("selftest: ");
  print_count(passed);
  hv_semihost_write(" passed, ");
  print_count(failed);
  hv_semihost_write(" failed\n");
  /* The machine's hv_main_returned receives this status. */
  return failed == 0 ? 0 : 1;
}
