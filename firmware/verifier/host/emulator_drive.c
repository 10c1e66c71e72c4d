/* emulator_drive.c: the boot drive folder: its info file, the images written into it, and its
 * disappearance once an image was taken. */
#define _POSIX_C_SOURCE 200809L
#include "emulator_drive.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "emulator_uf2.h"

#define INFO_FILE "INFO_UF2.TXT"
#define INFO_TEXT "UF2 Bootloader v1.0\nModel: RP2350 verification board (emulated)\nBoard-ID: RP2350\n"
/* Larger than any image the board's flash can hold. */
#define IMAGE_SIZE_LIMIT (32u * 1024u * 1024u)

/* Returns 0 only when the whole path fit. snprintf reports the length it would have written, so
   with size 10, "drive/a.uf2" (11 characters) counts as truncated and gives -1. */
static int join(char *out, size_t size, const char *folder, const char *name) {
  return snprintf(out, size, "%s/%s", folder, name) < (int)size ? 0 : -1;
}

/* The name must be longer than its suffix, so a bare ".uf2" is skipped. The comparison ignores
   case, so "FW.UF2" counts as an image. */
static int is_image_name(const char *name) {
  const size_t length = strlen(name);
  return length > 4 && strcasecmp(name + length - 4, ".uf2") == 0;
}

int hv_emu_drive_show(const char *folder) {
  /* An existing folder is reused, and the info file is rewritten on every call. */
  if (mkdir(folder, 0700) != 0 && errno != EEXIST) return -1;
  char path[4096];
  if (join(path, sizeof path, folder, INFO_FILE) != 0) return -1;
  FILE *file = fopen(path, "w");
  if (!file) return -1;
  /* Both the write and the close must succeed for a result of 0. */
  const int written = fputs(INFO_TEXT, file) >= 0;
  return fclose(file) == 0 && written ? 0 : -1;
}

/* The whole file, or NULL when it is not a regular file, too large or unreadable. */
static uint8_t *read_image(const char *path, size_t *size) {
  struct stat info;
  /* The size limit is checked before anything is allocated. */
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || (uint64_t)info.st_size > IMAGE_SIZE_LIMIT) return NULL;
  FILE *file = fopen(path, "rb");
  if (!file) return NULL;
  uint8_t *bytes = malloc((size_t)info.st_size + 1);
  *size = bytes ? fread(bytes, 1, (size_t)info.st_size, file) : 0;
  fclose(file);
  return bytes;
}

/* What one image file amounts to (an HV_UF2_* value). */
static int examine(const char *path, uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  size_t size = 0;
  uint8_t *image = read_image(path, &size);
  /* A file that cannot be read is reported as incomplete, so the caller leaves it in place. */
  if (!image) return HV_UF2_INCOMPLETE;
  const int result = hv_uf2_account_block(image, size, block);
  free(image);
  return result;
}

int hv_emu_drive_take_image(const char *folder, uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  DIR *dir = opendir(folder);
  if (!dir) return 0;
  int taken = 0;
  const struct dirent *entry;
  /* The scan stops at the first provisioned image, and later entries wait for another call. The
     taken image is not removed here. */
  while (!taken && (entry = readdir(dir)) != NULL) {
    char path[4096];
    if (!is_image_name(entry->d_name) || join(path, sizeof path, folder, entry->d_name) != 0) continue;
    const int result = examine(path, block);
    if (result == HV_UF2_PROVISIONED) taken = 1;
    /* Only blank and malformed files are deleted. Incomplete ones stay, so a file still being
       copied is examined again later. */
    if (result == HV_UF2_BLANK || result == HV_UF2_MALFORMED) {
      fprintf(stdout, "halyx-board-emulator: dropped %s: %s\n", entry->d_name,
              result == HV_UF2_BLANK ? "the image carries no account ids" : "not a UF2 image");
      fflush(stdout);
      remove(path);
    }
  }
  closedir(dir);
  return taken;
}

void hv_emu_drive_hide(const char *folder) {
  DIR *dir = opendir(folder);
  if (!dir) return;
  const struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    char path[4096];
    /* Other entries, and the folder itself, are left in place. */
    const int ours = is_image_name(entry->d_name) || strcmp(entry->d_name, INFO_FILE) == 0;
    if (ours && join(path, sizeof path, folder, entry->d_name) == 0) remove(path);
  }
  closedir(dir);
}
