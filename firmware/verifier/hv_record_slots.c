/* hv_record_slots.c: two alternating flash copies of the board's record (see hv_record_slots.h). */
#include "hv_record_slots.h"

#include <string.h>

#include "hv_crypto.h"
#include "verifier.h"

static int is_erased(const uint8_t *data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0xFF) return 0;
  }
  return 1;
}

/* Which copy to hand out: the newest whole one, else a damaged one, else slot 0 (both erased). */
static int choose(hv_record_slots *slots, const uint8_t copies[2][HV_RECORD_SIZE]) {
  uint32_t counters[2] = {0, 0};
  /* whole[i] is hv_record_counter's result for copy i, with that copy's counter in counters[i]. */
  const int whole[2] = {hv_record_counter(copies[0], &counters[0]), hv_record_counter(copies[1], &counters[1])};
  if (whole[0] && whole[1]) {
    /* Equal counters pick slot 0. */
    slots->newest = counters[1] > counters[0] ? 1 : 0;
  } else if (whole[0] || whole[1]) {
    slots->newest = whole[0] ? 0 : 1;
  } else {
    slots->newest = -1;
    /* Neither copy is whole. An erased copy 0 hands out copy 1, which is erased flash only when
       both are. Otherwise copy 0's damaged bytes are returned. newest stays -1, so the next write
       goes to slot 0. */
    return is_erased(copies[0], HV_RECORD_SIZE) ? 1 : 0;
  }
  return slots->newest;
}

static int slots_read(void *context, uint8_t record[HV_RECORD_SIZE]) {
  hv_record_slots *slots = context;
  uint8_t copies[2][HV_RECORD_SIZE];
  int result = -1;
  if (slots->read(slots->context, 0, copies[0]) == 0 && slots->read(slots->context, 1, copies[1]) == 0) {
    /* The cast is needed because C does not implicitly add const to a pointer to an array. */
    memcpy(record, copies[choose(slots, (const uint8_t(*)[HV_RECORD_SIZE])copies)], HV_RECORD_SIZE);
    result = 0;
  }
  /* Both copies hold key material. */
  hv_wipe(copies, sizeof copies);
  return result;
}

static int slots_write(void *context, const uint8_t record[HV_RECORD_SIZE]) {
  hv_record_slots *slots = context;
  /* newest is 0 → slot 1; 1 or -1 → slot 0. newest moves only after a successful write, so a
     failed write leaves it on the whole copy and the next write retries the same target. */
  const int target = slots->newest == 0 ? 1 : 0;
  if (slots->write(slots->context, target, record) != 0) return -1;
  slots->newest = target;
  return 0;
}

hv_storage hv_record_slots_storage(hv_record_slots *slots) {
  slots->newest = -1;
  const hv_storage storage = {slots_read, slots_write, slots};
  return storage;
}
