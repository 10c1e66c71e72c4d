// pin_input.cpp: the PIN file and the terminal prompts.
#include "cli/pin_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace halyx::cli {
namespace {

// Caps both a typed answer and the bytes read from a PIN file: readLine stops after this many
// bytes and leaves the rest unread, and readPinFile reads no more than this, so a longer line is
// cut rather than refused.
constexpr std::size_t kMaxAnswer = 1024;

// The terminal's settings while echo is off, so that a signal arriving at the prompt can give
// the person their echo back before the process ends. Set only around one prompt.
int g_ttyFd = -1;
struct termios g_savedTty;
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// One saved action per entry of kPromptSignals, in the same order, so that showTyping can put each
// signal's previous handler back.
struct sigaction g_savedActions[std::size(kPromptSignals)];

// Handler for the prompt signals: when a prompt is hiding typing it first puts the saved terminal
// settings back, then restores the default action and raises the signal again, so the process ends
// just as that signal would have ended it.
void restoreTtyAndDie(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSAFLUSH, &g_savedTty);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// The controlling terminal, closed when it goes.
class Terminal {
 public:
  // /dev/tty is the controlling terminal even when standard input and output are redirected; when
  // the process has none the open fails and the person gets the UsageError instead.
  Terminal() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0) throw UsageError("there is no terminal to ask on; give --pin-file FILE (and --yes to confirm)");
  }
  ~Terminal() { close(fd_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Keeps writing after partial writes and EINTR; on an error or a zero-byte write it returns
  // quietly, so a lost prompt never throws.
  void write(const std::string& text) const {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // One line typed by the person, without its line end; echo off when `secret`.
  SecretBytes readLine(bool secret) const {
    struct termios before {};
    // tcgetattr fails when the descriptor is not a terminal; echo is then left as it is.
    const bool isTty = tcgetattr(fd_, &before) == 0;
    if (secret && isTty) hideTyping(before);
    SecretBytes line;
    char c = 0;
    // One byte per read, so nothing after the line feed is taken from the terminal; end of input
    // or a read error ends the line as a line feed would.
    while (line.size() < kMaxAnswer) {
      const ssize_t n = read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line.push_back(static_cast<unsigned char>(c));
    }
    // The last byte read may be part of the PIN.
    secureWipe(&c, 1);
    if (secret && isTty) showTyping(before);
    // Drops a single trailing carriage return, as a typed CR LF leaves one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

 private:
  // The globals are filled before the handlers go in, so a signal arriving before tcsetattr still
  // finds settings to restore. ECHONL keeps the line feed visible, so Enter still moves to a new
  // line while the PIN stays hidden; TCSAFLUSH throws away anything typed ahead.
  void hideTyping(const struct termios& before) const {
    g_savedTty = before;
    g_ttyFd = fd_;
    struct sigaction action {};
    action.sa_handler = restoreTtyAndDie;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &action, &g_savedActions[i]);
    }
    struct termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd_, TCSAFLUSH, &quiet);
  }

  // Undoes hideTyping: the terminal settings first, then each saved handler, and only then clears
  // g_ttyFd.
  void showTyping(const struct termios& before) const {
    tcsetattr(fd_, TCSAFLUSH, &before);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      sigaction(kPromptSignals[i], &g_savedActions[i], nullptr);
    }
    g_ttyFd = -1;
  }

  int fd_;
};

// Closes a file descriptor when it goes.
struct FileCloser {
  // A negative fd means the open failed and there is nothing to close.
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

SecretBytes readPinFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO or a device; fstat below
  // then refuses anything that is not a regular file.
  const FileCloser input{open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (input.fd < 0) throw std::runtime_error("cannot read the PIN file " + name);
  struct stat facts {};
  if (fstat(input.fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != geteuid()) {
    throw std::runtime_error("the PIN file " + name + " must be a regular file owned by you");
  }
  // 077 selects the group and other permission bits: mode 0640 is refused, while 0600 and 0400
  // pass.
  if ((facts.st_mode & 077) != 0) {
    throw std::runtime_error("the PIN file " + name + " can be read or written by others; make it owner-only (chmod 600)");
  }
  // Wiped buffer of kMaxAnswer bytes; bytes of a longer file beyond it are never read.
  SecretBytes text(kMaxAnswer);
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t n = read(input.fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read the PIN file " + name);
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  // The PIN is everything before the first line feed, less one carriage return: "secret12\r\nmore"
  // gives "secret12". A file that starts with a line feed gives an empty PIN and is refused.
  std::size_t end = 0;
  while (end < size && text[end] != '\n') ++end;
  if (end > 0 && text[end - 1] == '\r') --end;
  SecretBytes pin(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end));
  if (pin.empty()) throw std::runtime_error("the PIN file " + name + " is empty");
  return pin;
}

// Each call opens and closes its own Terminal. With confirm both answers are compared byte for
// byte, and the first is returned only when they match.
SecretBytes askPin(const std::string& prompt, bool confirm) {
  const Terminal terminal;
  terminal.write(prompt);
  SecretBytes pin = terminal.readLine(true);
  if (!confirm) return pin;
  terminal.write("The same PIN again: ");
  const SecretBytes again = terminal.readLine(true);
  if (again != pin) throw std::runtime_error("The PINs do not match.");
  return pin;
}

// An empty pinFile means no file was named.
SecretBytes pinFrom(const std::string& pinFile, const std::string& prompt, bool confirm) {
  return pinFile.empty() ? askPin(prompt, confirm) : readPinFile(pinFile);
}

// Opens the terminal and closes it at once, only so that the constructor's UsageError is thrown
// when there is none.
void requireTerminal() { const Terminal terminal; }

bool askYes(const std::string& question) {
  const Terminal terminal;
  terminal.write(question + " [y/N] ");
  const SecretBytes answer = terminal.readLine(false);
  // Only the first byte counts: "yes" and "Y" give true; an empty line, end of input or any other
  // answer gives false.
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace halyx::cli
