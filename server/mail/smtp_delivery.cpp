// smtp_delivery.cpp: sending code messages with libcurl's SMTP client.
#include "server/mail/smtp_delivery.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/crypto/secret.h"

namespace halyx {
namespace {

// Connecting may take up to 15 seconds, and the whole exchange up to 60.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTimeoutSeconds = 60;
// A credentials file larger than 4096 bytes is refused before anything is read.
constexpr std::size_t kMaxCredentials = 4096;

// Read once and shared, immutable, by every send through a shared_ptr held in the delivery
// closure.
struct Credentials {
  SecretBytes user;      // each ends in a zero byte, for libcurl
  SecretBytes password;
};

SecretBytes readPrivateFile(const std::filesystem::path& file) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::runtime_error("--smtp-credentials: cannot open " + file.string());
  struct stat info {};
  // The checks run with fstat on the opened descriptor, so they describe the same file that is
  // then read: a regular file, owned by the effective user, with no group or other permission
  // bits, and at most 4096 bytes.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || info.st_size > static_cast<off_t>(kMaxCredentials)) {
    ::close(fd);
    throw std::runtime_error("--smtp-credentials: " + file.string() +
                             " must be a regular file of yours that nobody else may read or write (chmod 600)");
  }
  // The buffer is sized from fstat and filled by one read; a read that returns fewer bytes throws
  // below.
  SecretBytes content(static_cast<std::size_t>(info.st_size));
  const ssize_t got = ::read(fd, content.data(), content.size());
  ::close(fd);
  if (got != static_cast<ssize_t>(content.size())) throw std::runtime_error("--smtp-credentials: cannot read it");
  return content;
}

// The text from `start` to the next line end, with a zero byte added; `start` moves past the line.
SecretBytes takeLine(const SecretBytes& content, std::size_t& start) {
  // A missing '\n' means the line runs to the end of the content.
  std::size_t end = start;
  while (end < content.size() && content[end] != '\n') ++end;
  std::size_t stop = end;
  // One trailing '\r' is dropped, so files with CRLF line ends work as well.
  if (stop > start && content[stop - 1] == '\r') --stop;
  SecretBytes line(content.begin() + static_cast<std::ptrdiff_t>(start), content.begin() + static_cast<std::ptrdiff_t>(stop));
  line.push_back(0);
  // Moves past the '\n', or stays at the end. For "me\r\npw" the first call gives "me\0" and sets
  // start to 4, the second gives "pw\0"; content with no second line gives a password of just the
  // zero byte, an empty string.
  start = end < content.size() ? end + 1 : end;
  return line;
}

std::shared_ptr<const Credentials> readCredentials(const std::filesystem::path& file) {
  // An empty path means no login, and sendMail then sets no user name or password.
  if (file.empty()) return nullptr;
  const SecretBytes content = readPrivateFile(file);
  std::size_t start = 0;
  auto credentials = std::make_shared<Credentials>();
  credentials->user = takeLine(content, start);
  credentials->password = takeLine(content, start);
  // A size of 1 is only the added zero byte, so an empty first line is refused.
  if (credentials->user.size() <= 1) throw std::runtime_error("--smtp-credentials: the first line must be the user name");
  return credentials;
}

// Holds a reference to the message text, which must outlive the transfer; sendMail keeps it as a
// local until curl_easy_perform returns.
struct Upload {
  const std::string& text;
  std::size_t sent = 0;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  // libcurl asks for at most size*count bytes each time; the copy resumes where the last call
  // stopped, and returning 0 once everything is sent ends the upload.
  const std::size_t n = std::min(size * count, upload->text.size() - upload->sent);
  std::memcpy(buffer, upload->text.data() + upload->sent, n);
  upload->sent += n;
  return n;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sendMail(const SmtpSettings& settings, const Credentials* credentials, const CodeMail& mail) {
  // The unique_ptr deleters free the handle and the recipient list on every exit, including the
  // throw below.
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("SMTP: libcurl could not start");
  // MAIL FROM and RCPT TO take addresses in angle brackets.
  const std::string from = "<" + mail.from + ">";
  const std::string to = "<" + mail.to + ">";
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> recipients(curl_slist_append(nullptr, to.c_str()),
                                                                       curl_slist_free_all);
  const std::string text = composeCodeMail(mail, nowMs());
  Upload upload{text};
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, settings.url.c_str());
  // Only the smtp and smtps schemes are allowed, so a URL with any other scheme fails.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  // NOSIGNAL keeps libcurl's timeout handling from raising signals in a multithreaded process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // libcurl writes a detailed reason here on failure; when it stays empty, curl_easy_strerror
  // supplies the reason instead.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
  if (credentials != nullptr) {
    // The zero byte each credential ends with turns its data() into a C string; the shared_ptr
    // held by the closure keeps that storage alive.
    curl_easy_setopt(handle, CURLOPT_USERNAME, reinterpret_cast<const char*>(credentials->user.data()));
    curl_easy_setopt(handle, CURLOPT_PASSWORD, reinterpret_cast<const char*>(credentials->password.data()));
  }
  const CURLcode result = curl_easy_perform(handle);
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("SMTP: ") + (error[0] != '\0' ? error : curl_easy_strerror(result)));
  }
}

}  // namespace

Delivery smtpDelivery(const SmtpSettings& settings) {
  // Reads the credentials now, so a bad file throws when delivery is set up rather than when a
  // code is first sent.
  const auto credentials = readCredentials(settings.credentials);
  return [settings, credentials](const CodeMail& mail) { sendMail(settings, credentials.get(), mail); };
}

}  // namespace halyx
