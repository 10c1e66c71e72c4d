// atomic_file.cpp: durable whole-file writes on Linux: temporary file, fsync, rename or link,
// fsync of the folder.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace halyx {
namespace {

std::filesystem::path temporaryPath(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".tmp");
}

bool writeAll(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes what `produce` hands over, in order, into a new owner-only file at `tmp` and syncs it. A
// leftover of that name is removed first, so its owner or mode can never carry over. False, with
// nothing left behind, when any step fails.
bool writeSyncedTemporary(const std::filesystem::path& tmp,
                          const std::function<bool(const FilePieceWriter&)>& produce) {
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool written = produce([fd](ByteView piece) { return writeAll(fd, piece); });
  written = written && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  unlink(tmp.c_str());
  return false;
}

bool syncFolder(const std::filesystem::path& file) {
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, ByteView bytes) {
  return writeFileAtomically(path, {bytes});
}

bool writeFileAtomically(const std::filesystem::path& path, std::initializer_list<ByteView> pieces) {
  return writeFileAtomically(path, [pieces](const FilePieceWriter& write) {
    for (const ByteView piece : pieces) {
      if (!write(piece)) return false;
    }
    return true;
  });
}

bool writeFileAtomically(const std::filesystem::path& path,
                         const std::function<bool(const FilePieceWriter&)>& produce) {
  const auto tmp = temporaryPath(path);
  if (!writeSyncedTemporary(tmp, produce)) throw std::runtime_error("cannot write halyx file");
  if (rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace halyx file");
  return syncFolder(path);
}

bool createFileAtomically(const std::filesystem::path& path, ByteView bytes) {
  const auto tmp = temporaryPath(path);
  if (!writeSyncedTemporary(tmp, [bytes](const FilePieceWriter& write) { return write(bytes); })) {
    throw std::runtime_error("cannot write " + tmp.string());
  }
  // link, unlike rename, refuses to replace an existing name.
  const bool linked = link(tmp.c_str(), path.c_str()) == 0;
  const int linkError = errno;
  unlink(tmp.c_str());
  if (!linked && linkError == EEXIST) return false;
  if (!linked) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(linkError));
  if (!syncFolder(path)) throw std::runtime_error("cannot sync the folder of " + path.string());
  return true;
}

}  // namespace halyx
