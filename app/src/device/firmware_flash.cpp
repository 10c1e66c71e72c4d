// firmware_flash.cpp: one image copy onto the board's boot drive.
#include "device/firmware_flash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>

#include "device/firmware_registry.h"

namespace halyx {
namespace {

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<std::string> readImage(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string image;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      if (got < 0) return std::nullopt;
      return image;
    }
    image.append(buffer, static_cast<std::size_t>(got));
  }
}

// Writes, syncs to the device and closes; false when any step failed.
bool copyOnto(const std::filesystem::path& target, const std::string& image) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = writeAll(fd, image) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  return written && closed;
}

}  // namespace

void flashFirmware(const std::filesystem::path& slotFile, const BootDriveFinder& findDrive) {
  const FirmwareSlot slot = readFirmwareSlot(slotFile);
  if (!slot.found || !slot.exists) throw std::runtime_error("build the firmware first");
  const std::filesystem::path drive = findDrive();
  if (drive.empty()) throw std::runtime_error("the RP2350 drive disappeared");

  // The image is read whole first, so that a failure to read it is never mistaken for the board
  // taking the copy and restarting.
  const auto image = readImage(slot.path);
  if (!image) throw std::runtime_error("could not copy the firmware onto the board");

  if (copyOnto(drive / slot.path.filename(), *image)) return;
  if (!findDrive().empty()) throw std::runtime_error("could not copy the firmware onto the board");
}

}  // namespace halyx
