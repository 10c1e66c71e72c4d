// firmware_records_fuzz.cpp: the registry and slot record reader on arbitrary text, directly and
// through readFirmwareSlot on a real file (an anonymous memory file).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/firmware_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& record : halyx::parseFirmwareRecords(text)) {
    // Every field is a piece of one line, and the three tabs are not part of any field.
    if (record.id1.size() + record.id2.size() + record.id3.size() + record.path.size() + 3 > size) std::abort();
    // A record written back reads as itself when its path has no line break.
    if (record.path.find('\n') == std::string::npos && !record.path.empty() && record.path.back() != '\r') {
      const auto again = halyx::parseFirmwareRecords(halyx::firmwareRecordLine(record));
      if (again.size() != 1 || again[0].path != record.path || again[0].id3 != record.id3) std::abort();
    }
  }

  static const int fd = memfd_create("firmware-slot.txt", 0);
  if (fd < 0) std::abort();
  if (ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const auto slot = halyx::readFirmwareSlot("/proc/self/fd/" + std::to_string(fd));
  if (slot.exists && !slot.found) std::abort();
  return 0;
}
