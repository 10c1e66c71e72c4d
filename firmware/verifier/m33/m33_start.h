/* m33_start.h: what a machine supplies to the shared Cortex-M33 start-up code. */
#ifndef HV_M33_START_H
#define HV_M33_START_H

/* Called with main's result; never returns. */
__attribute__((noreturn)) void hv_main_returned(int status);

/* Called for any fault or unexpected exception; never returns. */
__attribute__((noreturn)) void hv_fault(void);

#endif
