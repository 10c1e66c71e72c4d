/* semihosting.c: the two semihosting calls the self-test needs, SYS_WRITE0 and SYS_EXIT. */
#include "semihosting.h"

#include <stdint.h>

#include "m33_start.h"

#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
/* SYS_EXIT reasons: the only one a 32-bit host maps to exit status 0, and a run-time error. */
#define ADP_STOPPED_APPLICATION_EXIT 0x20026u
#define ADP_STOPPED_RUNTIME_ERROR 0x20023u

static void semihost_call(uint32_t operation, const volatile void *argument) {
  register uint32_t r0 __asm__("r0") = operation;
  register const volatile void *r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}

void hv_semihost_write(const char *text) { semihost_call(SYS_WRITE0, text); }

void hv_semihost_exit(int success) {
  const uintptr_t reason = success ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUNTIME_ERROR;
  semihost_call(SYS_EXIT, (const volatile void *)reason);
  for (;;) {
  }
}

void hv_main_returned(int status) { hv_semihost_exit(status == 0); }

void hv_fault(void) {
  hv_semihost_write("selftest: fault\n");
  hv_semihost_exit(0);
}
