/* m33_start.c: the start-up code both Cortex-M33 images share: the vector table the core reads
 * its first stack pointer and entry point from, and the reset handler that copies initialised data
 * from flash to RAM, clears the zeroed data and calls main. What happens when main returns, and on
 * a fault, belongs to the machine (m33_start.h). */
#include "m33_start.h"

#include <stdint.h>

/* Placed by each machine's linker script. */
extern uint32_t __stack_top[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];

int main(void);

void hv_reset_handler(void);

/* Runs before .data and .bss exist: it touches only the linker's symbols and locals. */
void hv_reset_handler(void) {
  const uint32_t *from = __data_load;
  for (uint32_t *to = __data_start; to < __data_end;) *to++ = *from++;
  for (uint32_t *to = __bss_start; to < __bss_end;) *to++ = 0;
  hv_main_returned(main());
}

static void unexpected_exception(void) { hv_fault(); }

/* The architecture's sixteen entries: the stack pointer, reset, and fourteen exceptions. No
 * peripheral interrupt is enabled, so the table stops there. */
typedef struct {
  uint32_t *stack_top;
  void (*handlers[15])(void);
} vector_table;

__attribute__((section(".vectors"), used)) static const vector_table vectors = {
    __stack_top,
    {hv_reset_handler, unexpected_exception, unexpected_exception, unexpected_exception, unexpected_exception,
     unexpected_exception, unexpected_exception, 0, 0, 0, 0, unexpected_exception, unexpected_exception, 0,
     unexpected_exception}};
