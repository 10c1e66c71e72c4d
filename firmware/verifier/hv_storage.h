/* hv_storage.h: the board's flash area as the command logic sees it: one fixed-size record that is
 * read whole at start and written whole whenever the keys or the counter change. The board keeps
 * it in a reserved flash sector; the host emulator keeps it in a file. */
#ifndef HV_STORAGE_H
#define HV_STORAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the record in bytes. */
#define HV_RECORD_SIZE 80

typedef struct hv_storage {
  /* Fills `record` with the stored bytes; a never-written area reads as erased flash (all 0xFF).
   * Returns 0, or -1 when the area cannot be read. */
  int (*read)(void *context, uint8_t record[HV_RECORD_SIZE]);
  /* Replaces the stored record. Returns 0 only once the new bytes would survive a power cut. */
  int (*write)(void *context, const uint8_t record[HV_RECORD_SIZE]);
  void *context;
} hv_storage;

#ifdef __cplusplus
}
#endif

#endif
