/* hv_record_slots.h: the board's flash record kept as two copies in two flash sectors written in
 * turn, so that a power cut while one is erased or half written leaves the other whole. Reading
 * picks the whole copy with the higher counter; writing replaces the other one. Presented to the
 * command logic as an ordinary hv_storage. */
#ifndef HV_RECORD_SLOTS_H
#define HV_RECORD_SLOTS_H

#include <stdint.h>

#include "hv_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hv_record_slots {
  /* Copies the first HV_RECORD_SIZE bytes of sector `slot` (0 or 1); an erased sector reads as
   * 0xFF. Returns 0, or -1 when it cannot be read. */
  int (*read)(void *context, int slot, uint8_t record[HV_RECORD_SIZE]);
  /* Erases sector `slot` and writes `record` at its start. Returns 0 only when the sector reads
   * back as written. */
  int (*write)(void *context, int slot, const uint8_t record[HV_RECORD_SIZE]);
  void *context;
  /* The sector holding the newest whole copy, or -1 before the first read or when neither is whole. */
  int newest;
} hv_record_slots;

/* The hv_storage over `slots` (which must outlive it). Its read returns the newest whole copy; when
 * neither copy is whole it returns erased flash only if both sectors are erased, and otherwise a
 * damaged copy, so the board reports a corrupt record instead of drawing new keys. Its write goes
 * to the sector that does not hold the newest copy. */
hv_storage hv_record_slots_storage(hv_record_slots *slots);

#ifdef __cplusplus
}
#endif

#endif
