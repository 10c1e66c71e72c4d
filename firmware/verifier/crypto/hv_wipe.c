/* hv_wipe.c: clears secrets through a volatile pointer, so the compiler cannot drop the stores
 * as writes to memory that is never read again. */
#include "hv_crypto.h"

void hv_wipe(void *data, size_t length) {
  volatile uint8_t *p = (volatile uint8_t *)data;
  while (length > 0) {
    *p++ = 0;
    length--;
  }
}
