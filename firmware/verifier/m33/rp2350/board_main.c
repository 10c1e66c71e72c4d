/* board_main.c: the verifier board's main on the RP2350. The board talks to the host only through
 * USB HID feature reports, and this image has no USB device stack (it comes with the vendor's SDK,
 * which is not available here). Rather than draw keys it could never use or look alive to the host,
 * the board stops at once in halt_no_usb_device_stack, where a debugger shows why. A port that adds
 * the stack replaces this file (see the folder's README). */
__attribute__((noreturn)) static void halt_no_usb_device_stack(void) {
  for (;;) __asm__ volatile("wfi");
}

int main(void) { halt_no_usb_device_stack(); }
