/* emulator_files.h: the host emulator's state folder: the board's flash record, its chip
 * identifier and the account-id block of the image it runs, each a small file written atomically
 * and readable by its owner only. */
#ifndef HV_EMULATOR_FILES_H
#define HV_EMULATOR_FILES_H

#include <stddef.h>
#include <stdint.h>

#include "hv_storage.h"

/* Reads exactly `size` bytes of `path`. Returns 1 when read, 0 when the file does not exist, and
 * -1 when it cannot be read or has another size. */
int hv_emu_read_file(const char *path, uint8_t *out, size_t size);

/* Replaces `path` with `data`: writes `path`.tmp (mode 0600), syncs it, renames it over `path`
 * and syncs the folder. Returns 0, or -1 (the temporary file removed) on any failure. */
int hv_emu_write_file(const char *path, const uint8_t *data, size_t size);

/* The flash record kept in the file `path`: a missing file reads as erased flash. */
typedef struct hv_emu_flash {
  char path[4096];
} hv_emu_flash;

/* A storage interface over `flash` (which must outlive it). */
hv_storage hv_emu_flash_storage(hv_emu_flash *flash);

#endif
