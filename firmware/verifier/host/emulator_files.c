/* emulator_files.c: whole-file reads and atomic writes for the emulator's state folder. */
#define _POSIX_C_SOURCE 200809L
#include "emulator_files.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A missing file returns 0 so callers can treat it as fresh state, while any other open failure is
   -1. The size must match exactly, so a truncated or grown file gives -1 rather than partial
   bytes. If a read returns 0 before `size` bytes arrive, `done` stays short and the result stays
   -1. */
int hv_emu_read_file(const char *path, uint8_t *out, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat info;
  int result = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (size_t)info.st_size == size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t got = read(fd, out + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += (size_t)got;
    }
    if (done == size) result = 1;
  }
  close(fd);
  return result;
}

/* Loops because write may take fewer bytes than asked. A zero return counts as failure so the loop
   cannot spin forever. */
static int write_all(int fd, const uint8_t *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return -1;
    done += (size_t)wrote;
  }
  return 0;
}

/* Syncs the folder holding `path` so that a rename in it survives a power cut. */
static void sync_folder(const char *path) {
  char copy[4096];
  /* dirname may change its argument, hence the copy. A path that does not fit skips the sync
     silently. */
  if (snprintf(copy, sizeof copy, "%s", path) >= (int)sizeof copy) return;
  const int fd = open(dirname(copy), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int hv_emu_write_file(const char *path, const uint8_t *data, size_t size) {
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.tmp", path) >= (int)sizeof temporary) return -1;
  /* Removes a leftover .tmp from an interrupted earlier run, so that O_EXCL can then create a
     fresh file here. */
  unlink(temporary);
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  /* The data must be on disk before the rename; otherwise a crash could leave `path` naming
     incomplete contents. */
  const int written = write_all(fd, data, size) == 0 && fsync(fd) == 0;
  /* close is checked too, because it can report a deferred write error. On any failure `path`
     keeps its old contents. */
  if (close(fd) != 0 || !written || rename(temporary, path) != 0) {
    unlink(temporary);
    return -1;
  }
  /* A failed folder sync is ignored, and the write still returns 0. */
  sync_folder(path);
  return 0;
}

static int flash_read(void *context, uint8_t record[HV_RECORD_SIZE]) {
  const hv_emu_flash *flash = context;
  const int result = hv_emu_read_file(flash->path, record, HV_RECORD_SIZE);
  /* A missing file becomes all 0xFF, the erased flash hv_storage promises. A file of the wrong
     size is -1, not erased. */
  if (result == 0) memset(record, 0xFF, HV_RECORD_SIZE);
  return result < 0 ? -1 : 0;
}

static int flash_write(void *context, const uint8_t record[HV_RECORD_SIZE]) {
  const hv_emu_flash *flash = context;
  return hv_emu_write_file(flash->path, record, HV_RECORD_SIZE);
}

hv_storage hv_emu_flash_storage(hv_emu_flash *flash) {
  hv_storage storage = {flash_read, flash_write, flash};
  return storage;
}
