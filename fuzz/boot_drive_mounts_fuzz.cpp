// boot_drive_mounts_fuzz.cpp: the mount-table reader on arbitrary text (mount points carry names
// that users and devices choose), and the drive search over what it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/boot_drive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : halyx::parseMountTable(text)) {
    // Undoing escapes never makes a field longer than the input.
    if (entry.source.size() + entry.mountPoint.native().size() + entry.type.size() > size) std::abort();
    if (entry.source.empty() || entry.type.empty()) std::abort();
  }
  const halyx::DriveProbe probe{[&text] { return text; }, [](const std::string&) { return std::string(); }};
  if (!halyx::findBootDrive(probe).empty()) std::abort();
  return 0;
}
