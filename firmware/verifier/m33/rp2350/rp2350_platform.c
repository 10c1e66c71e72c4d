/* rp2350_platform.c: the RP2350's TRNG, chip id and flash record, reached through the chip's
 * registers and its memory map. */
#include "rp2350_platform.h"

#include <string.h>

#include "hv_crypto.h"
#include "hv_sha512.h"

#define TRNG_BASE 0x400f0000u
#define TRNG_RNG_ISR 0x104u
#define TRNG_RNG_ICR 0x108u
#define TRNG_EHR_DATA0 0x114u
#define TRNG_RND_SOURCE_ENABLE 0x12cu
#define TRNG_RST_BITS_COUNTER 0x1bcu

#define ISR_EHR_VALID 0x1u
#define ISR_AUTOCORR_ERR 0x2u
#define ISR_CRNGT_ERR 0x4u
#define ISR_VN_ERR 0x8u

/* The entropy holding register gives 192 bits per collection. */
#define EHR_WORDS 6
#define EHR_BYTES (4 * EHR_WORDS)
/* Raw bytes hashed into each 32 bytes handed out: three times what they carry. */
#define RAW_PER_CHUNK (4 * EHR_BYTES)
/* Polls of the status register before the TRNG counts as silent; a collection takes far fewer even
 * at the slowest sampling rate. */
#define POLL_LIMIT 50000000u

/* The OTP's error-corrected read window: one 16-bit row every two bytes. */
#define OTP_DATA_BASE 0x40130000u
#define OTP_CHIPID0_ROW 0u

extern const uint8_t __hv_record_start[];

static volatile uint32_t *trng_register(uint32_t offset) { return (volatile uint32_t *)(TRNG_BASE + offset); }

/* Waits for one full collection and copies it out; reading the last word starts the next. */
static int collect(uint8_t out[EHR_BYTES]) {
  for (uint32_t polls = 0; polls < POLL_LIMIT; ++polls) {
    const uint32_t status = *trng_register(TRNG_RNG_ISR);
    if (status & ISR_AUTOCORR_ERR) return -1; /* the source stopped; only a reset revives it */
    if (status & (ISR_CRNGT_ERR | ISR_VN_ERR)) {
      /* The failed block is discarded by the TRNG and collection starts over. */
      *trng_register(TRNG_RNG_ICR) = ISR_CRNGT_ERR | ISR_VN_ERR;
      continue;
    }
    if (!(status & ISR_EHR_VALID)) continue;
    for (int word = 0; word < EHR_WORDS; ++word) {
      const uint32_t value = *trng_register(TRNG_EHR_DATA0 + 4u * (uint32_t)word);
      memcpy(out + 4 * word, &value, 4);
    }
    *trng_register(TRNG_RNG_ICR) = ISR_EHR_VALID;
    return 0;
  }
  return -1;
}

static int fill_chunk(uint8_t *out, size_t length) {
  uint8_t raw[RAW_PER_CHUNK];
  uint8_t digest[64];
  int result = 0;
  for (size_t offset = 0; offset < sizeof raw && result == 0; offset += EHR_BYTES) result = collect(raw + offset);
  if (result == 0) {
    hv_sha512(digest, raw, sizeof raw);
    memcpy(out, digest, length);
  }
  hv_wipe(raw, sizeof raw);
  hv_wipe(digest, sizeof digest);
  return result;
}

int hv_rp2350_random(void *context, uint8_t *out, size_t length) {
  (void)context;
  *trng_register(TRNG_RND_SOURCE_ENABLE) = 0;
  *trng_register(TRNG_RST_BITS_COUNTER) = 1;
  *trng_register(TRNG_RNG_ICR) = ISR_EHR_VALID | ISR_CRNGT_ERR | ISR_VN_ERR;
  *trng_register(TRNG_RND_SOURCE_ENABLE) = 1;
  int result = 0;
  for (size_t offset = 0; offset < length && result == 0; offset += 32) {
    const size_t chunk = length - offset < 32 ? length - offset : 32;
    result = fill_chunk(out + offset, chunk);
  }
  *trng_register(TRNG_RND_SOURCE_ENABLE) = 0;
  if (result != 0) hv_wipe(out, length);
  return result;
}

void hv_rp2350_chip_id(uint8_t chip_id[HV_CHIP_ID_SIZE]) {
  const volatile uint16_t *rows = (const volatile uint16_t *)OTP_DATA_BASE;
  for (int i = 0; i < 4; ++i) {
    const uint16_t row = rows[OTP_CHIPID0_ROW + 3 - i];
    chip_id[2 * i] = (uint8_t)(row >> 8);
    chip_id[2 * i + 1] = (uint8_t)row;
  }
}

/* ---- the record's two flash sectors ---- */

#define FLASH_SECTOR_SIZE 4096u
#define FLASH_PAGE_SIZE 256u
/* 64 KiB block erase, used by the boot ROM only where a whole aligned block lies in the range. */
#define FLASH_BLOCK_SIZE 65536u
#define FLASH_BLOCK_ERASE_COMMAND 0xd8u

/* The boot ROM's well-known words (placed by the linker script: 0x10 and 0x16). */
extern const uint8_t __hv_rom_magic[3];
extern const uint16_t __hv_rom_table_lookup;
#define ROM_CODE(a, b) ((uint32_t)(a) | ((uint32_t)(b) << 8))
#define ROM_FUNCTION_ARM_SECURE 0x0004u

extern const uint8_t __hv_flash_base[];

typedef void *(*rom_lookup_fn)(uint32_t code, uint32_t mask);
typedef void (*rom_void_fn)(void);
typedef void (*rom_erase_fn)(uint32_t offset, size_t count, uint32_t block_size, uint8_t block_command);
typedef void (*rom_program_fn)(uint32_t offset, const uint8_t *data, size_t count);

typedef struct {
  rom_void_fn connect_internal_flash;
  rom_void_fn exit_xip;
  rom_erase_fn range_erase;
  rom_program_fn range_program;
  rom_void_fn flush_cache;
} flash_functions;

static flash_functions flash;

static int find_flash_functions(void) {
  if (__hv_rom_magic[0] != 'M' || __hv_rom_magic[1] != 'u' || __hv_rom_magic[2] != 2) return -1;
  const rom_lookup_fn lookup = (rom_lookup_fn)(uintptr_t)__hv_rom_table_lookup;
  flash.connect_internal_flash = (rom_void_fn)lookup(ROM_CODE('I', 'F'), ROM_FUNCTION_ARM_SECURE);
  flash.exit_xip = (rom_void_fn)lookup(ROM_CODE('E', 'X'), ROM_FUNCTION_ARM_SECURE);
  flash.range_erase = (rom_erase_fn)lookup(ROM_CODE('R', 'E'), ROM_FUNCTION_ARM_SECURE);
  flash.range_program = (rom_program_fn)lookup(ROM_CODE('R', 'P'), ROM_FUNCTION_ARM_SECURE);
  flash.flush_cache = (rom_void_fn)lookup(ROM_CODE('F', 'C'), ROM_FUNCTION_ARM_SECURE);
  const int found = flash.connect_internal_flash && flash.exit_xip && flash.range_erase && flash.range_program &&
                    flash.flush_cache;
  return found ? 0 : -1;
}

static uint32_t slot_offset(int slot) {
  return (uint32_t)(__hv_record_start - __hv_flash_base) + (uint32_t)slot * FLASH_SECTOR_SIZE;
}

/* Runs from RAM: while the boot ROM erases and programs, the flash cannot be read, so nothing here
 * may touch code or constants in flash (no library calls; the table and the page are in RAM). */
__attribute__((section(".ram_code"), noinline)) static void erase_and_program(const flash_functions *functions,
                                                                             uint32_t offset,
                                                                             const uint8_t *page) {
  functions->connect_internal_flash();
  functions->exit_xip();
  functions->range_erase(offset, FLASH_SECTOR_SIZE, FLASH_BLOCK_SIZE, FLASH_BLOCK_ERASE_COMMAND);
  functions->range_program(offset, page, FLASH_PAGE_SIZE);
  functions->flush_cache();
}

int hv_rp2350_record_read(void *context, int slot, uint8_t record[HV_RECORD_SIZE]) {
  (void)context;
  memcpy(record, __hv_flash_base + slot_offset(slot), HV_RECORD_SIZE);
  return 0;
}

int hv_rp2350_record_write(void *context, int slot, const uint8_t record[HV_RECORD_SIZE]) {
  (void)context;
  if (flash.range_program == 0) return -1;
  uint8_t page[FLASH_PAGE_SIZE];
  memset(page, 0xFF, sizeof page);
  memcpy(page, record, HV_RECORD_SIZE);
  const flash_functions functions = flash;
  uint32_t interrupts;
  __asm__ volatile("mrs %0, primask\n\tcpsid i" : "=r"(interrupts)::"memory");
  erase_and_program(&functions, slot_offset(slot), page);
  __asm__ volatile("msr primask, %0" ::"r"(interrupts) : "memory");
  const int intact = memcmp(__hv_flash_base + slot_offset(slot), page, sizeof page) == 0;
  hv_wipe(page, sizeof page);
  return intact ? 0 : -1;
}

int hv_rp2350_platform(hv_platform *platform, hv_record_slots *slots) {
  memset(platform, 0, sizeof *platform);
  if (find_flash_functions() != 0) return -1;
  slots->read = hv_rp2350_record_read;
  slots->write = hv_rp2350_record_write;
  slots->context = 0;
  platform->storage = hv_record_slots_storage(slots);
  platform->random = hv_rp2350_random;
  hv_rp2350_chip_id(platform->chip_id);
  return 0;
}
