// wakeups.cpp: the self-pipe.
#include "cli/wakeups.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace halyx::cli {
namespace {

// One byte per kind of event goes down the pipe, so wait can tell a signal from a publication.
constexpr char kPublished = 'p';
constexpr char kSignal = 's';

int g_wakeFd = -1;  // the write end, for the signal handler

// Runs as the signal handler: it only writes one byte, and it saves and restores errno so the
// interrupted code still sees its own value.
void onSignal(int) {
  const int saved = errno;
  if (g_wakeFd >= 0) {
    [[maybe_unused]] const ssize_t n = write(g_wakeFd, &kSignal, 1);
  }
  errno = saved;
}

void catchSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // SA_RESTART lets system calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

Wakeups::Wakeups() {
  // Non-blocking ends: the handler's write cannot block on a full pipe, and the draining read in
  // wait stops once the pipe is empty.
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
  g_wakeFd = pipe_[1];
  catchSignals(onSignal);
}

Wakeups::~Wakeups() {
  // The default actions go back before g_wakeFd is cleared and the pipe is closed.
  catchSignals(SIG_DFL);
  g_wakeFd = -1;
  close(pipe_[0]);
  close(pipe_[1]);
}

std::function<void()> Wakeups::publishListener() {
  const int fd = pipe_[1];
  // A full pipe already holds a wake-up, so a failed write loses nothing.
  return [fd] { [[maybe_unused]] const ssize_t n = write(fd, &kPublished, 1); };
}

Wake Wakeups::wait(int input, std::chrono::milliseconds timeout) {
  if (stopped_) return Wake::Stop;
  pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {input, POLLIN, 0}};
  // With input at -1, poll watches only the pipe.
  const nfds_t count = input >= 0 ? 2 : 1;
  int ready = 0;
  do {
    ready = poll(fds, count, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  // Zero is the timeout; a poll error other than EINTR is reported as a timeout too.
  if (ready <= 0) return Wake::TimedOut;
  bool published = false;
  if (fds[0].revents & POLLIN) {
    char buffer[256];
    ssize_t n = 0;
    // Drains the whole pipe, so many publications since the last wait give a single Published.
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == kSignal) stopped_ = true;
        if (buffer[i] == kPublished) published = true;
      }
    }
  }
  // Order of precedence: Stop, then Input, then Published.
  if (stopped_) return Wake::Stop;
  if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return Wake::Input;
  return published ? Wake::Published : Wake::TimedOut;
}

}  // namespace halyx::cli
