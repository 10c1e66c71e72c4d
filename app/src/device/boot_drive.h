// boot_drive.h: finding the board's USB boot drive. A board held in boot mode shows up as a
// small FAT drive labelled "RP2350" with an INFO_UF2.TXT file at its root; copying an image onto
// it flashes the board. Only file systems on local block devices count: a network share or a
// memory file system with the same label is never taken for the board.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halyx {

// One line of the mount table, with the table's octal escapes (such as "\040" for a space)
// undone.
struct MountEntry {
  std::string source;
  std::filesystem::path mountPoint;
  std::string type;
};

// The entries of a mount table in the /proc/self/mounts format, in order; lines with fewer than
// three fields are skipped.
std::vector<MountEntry> parseMountTable(std::string_view text);

// Where the drive search looks: the mount table's text, and the volume label of a block device
// (the empty text when it has none or cannot be read). Tests hand in their own.
struct DriveProbe {
  std::function<std::string()> mountTable;
  std::function<std::string(const std::string& device)> volumeLabel;
};

// This machine: /proc/self/mounts, and labels read with libblkid (or, when the device cannot be
// opened without privileges, from the system's /dev/disk/by-label links).
DriveProbe systemDriveProbe();

// The mount point of the first mounted local block device labelled "RP2350" (in any case) with
// an INFO_UF2.TXT at its root; empty when there is none. Never throws for what it finds on the
// machine.
std::filesystem::path findBootDrive(const DriveProbe& probe);

// The same on this machine.
std::filesystem::path findBootDrive();

}  // namespace halyx
