// folder_delivery.cpp: writing code messages as files.
#include "server/mail/folder_delivery.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/crypto/random.h"

namespace halyx {
namespace {

// Wall-clock milliseconds since the epoch, used for both the file name and the message's Date.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so it loops until every byte is written.
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal before writing anything is simply tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw std::runtime_error("the mail folder could not be written");
    done += static_cast<std::size_t>(wrote);
  }
}

void writeMessage(const std::filesystem::path& folder, const std::string& text, std::int64_t now) {
  const std::string name = std::to_string(now) + "-" + randomHex(8);
  // The leading dot and ".tmp" keep a partly written message from ever carrying the final ".eml"
  // name.
  const std::filesystem::path temporary = folder / ("." + name + ".tmp");
  // O_EXCL makes open fail instead of reusing a file that already has this name; mode 0600 keeps
  // the file owner-only.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("the mail folder could not be written");
  try {
    writeAll(fd, text);
    // fsync puts the content on disk before the rename makes it visible as a message.
    if (::fsync(fd) != 0) throw std::runtime_error("the mail folder could not be written");
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    // The temporary file is closed and removed before the original error is passed on.
    throw;
  }
  ::close(fd);
  std::error_code error;
  // The error_code form of rename lets the temporary file be removed before a plain runtime_error
  // is thrown.
  std::filesystem::rename(temporary, folder / (name + ".eml"), error);
  if (error) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("the mail folder could not be written");
  }
}

}  // namespace

Delivery folderDelivery(const std::filesystem::path& folder) {
  // create_directories returns true only when it made a folder, so only a new folder has its
  // rights replaced with owner-only.
  if (std::filesystem::create_directories(folder)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  return [folder](const CodeMail& mail) {
    // One timestamp serves both the file name and the Date header, so the two agree.
    const std::int64_t now = nowMs();
    writeMessage(folder, composeCodeMail(mail, now), now);
  };
}

}  // namespace halyx
