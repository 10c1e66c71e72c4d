// profile_folder.cpp: owner-only folders and the profile lock on Linux.
#include "platform/profile_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace halyx {
namespace {

// The message reads as "<what> <dir>: <system error text>".
std::runtime_error folderError(const std::string& what, const std::filesystem::path& dir, int code) {
  return std::runtime_error(what + " " + dir.string() + ": " + std::strerror(code));
}

}  // namespace

// Each prefix of `dir` is created with mode 0700, and parts that already exist are accepted as
// they are. For an absolute path, the first part "/" simply reports EEXIST. Only the final folder
// is then checked and, if it has group or other bits set, tightened to 0700.
void createPrivateDirectories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) continue;
    throw folderError("cannot create the folder", built, errno);
  }
  struct stat info{};
  if (stat(dir.c_str(), &info) != 0) throw folderError("cannot open the folder", dir, errno);
  if (!S_ISDIR(info.st_mode)) throw folderError("not a folder:", dir, ENOTDIR);
  if ((info.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    throw folderError("cannot make the folder private", dir, errno);
  }
}

// The lock lasts as long as the returned descriptor stays open. The caller keeps it and passes it
// to unlockProfileFolder.
int lockProfileFolder(const std::filesystem::path& dir) {
  // Close-on-exec: a child such as Tor outlives this process and must not inherit the lock.
  const auto path = dir / "profile.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw folderError("cannot open the lock file in", dir, errno);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int code = errno;
  close(fd);
  // EWOULDBLOCK from a non-blocking exclusive flock means another open descriptor already holds
  // the lock.
  if (code == EWOULDBLOCK) {
    throw std::runtime_error("This profile is already open in another Halyx DM window.");
  }
  throw folderError("cannot lock the profile folder", dir, code);
}

// Closing the descriptor releases the flock. A negative value is ignored.
void unlockProfileFolder(int lockFd) {
  if (lockFd >= 0) close(lockFd);
}

}  // namespace halyx
