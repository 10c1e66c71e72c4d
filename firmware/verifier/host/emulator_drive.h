/* emulator_drive.h: the board's USB boot drive, played by a folder. While the board runs no
 * account image the folder shows INFO_UF2.TXT; once a complete UF2 image carrying account ids has
 * been written into it, the image's account-id block is taken and the drive's files go away, as
 * the drive of a real board disappears when it restarts into the new image. */
#ifndef HV_EMULATOR_DRIVE_H
#define HV_EMULATOR_DRIVE_H

#include <stdint.h>

#include "verifier.h"

/* Creates the folder when needed and writes INFO_UF2.TXT into it. Returns 0 or -1. */
int hv_emu_drive_show(const char *folder);

/* Looks at the *.uf2 files in the folder. Returns 1 with `block` filled when one is a complete
 * image with account ids, else 0. Complete images that are not UF2 or carry no ids are removed, as
 * the boot loader drops them; images still being written are left alone. */
int hv_emu_drive_take_image(const char *folder, uint8_t block[HV_CONFIG_BLOCK_SIZE]);

/* Removes INFO_UF2.TXT and every *.uf2 file from the folder. */
void hv_emu_drive_hide(const char *folder);

#endif
