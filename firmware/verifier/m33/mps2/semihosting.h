/* semihosting.h: output and exit status for a program running under a debugger or an emulator
 * that takes Arm semihosting calls (bkpt 0xab); qemu needs -semihosting-config enable=on. */
#ifndef HV_SEMIHOSTING_H
#define HV_SEMIHOSTING_H

/* Writes a NUL-terminated text to the host's console. */
void hv_semihost_write(const char *text);

/* Ends the program: the host sees exit status 0 when `success` is non-zero, else 1. */
__attribute__((noreturn)) void hv_semihost_exit(int success);

#endif
