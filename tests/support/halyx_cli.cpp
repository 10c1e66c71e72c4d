// halyx_cli.cpp: running halyx for end-to-end tests.
#include "support/halyx_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/people.h"

namespace halyx::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PipedProcess::PipedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these ends out of any other child. The dup2 copies made for this child do not
  // carry the flag, so its standard streams survive exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A new session leaves the child without a controlling terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  auto args = cStrings(argv);
  auto envs = cStrings(env);
  // args[0] is taken as a path, because posix_spawn does not search PATH.
  const int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envs.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once, so reading out_ sees end of file when the child
  // closes its standard output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  // A test that stops reading must not kill itself writing to a process that ended.
  signal(SIGPIPE, SIG_IGN);
}

PipedProcess::~PipedProcess() {
  // Stops a child that is still running before the pipes are closed.
  if (!ended_) stop();
  for (const int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void PipedProcess::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Resumes after a partial write. A failed or zero write gives up without an error, for example
    // when the child has exited, since SIGPIPE is ignored.
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PipedProcess::closeInput() {
  // Closing the pipe lets the child see the end of its input. Setting -1 keeps the destructor from
  // closing it again.
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool PipedProcess::readMore(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // true means output may still come; only the end of standard output gives false.
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  // Standard error is drained first. On end or error it is closed and marked -1, so later rounds
  // skip it.
  if (fds[1].revents != 0 && err_ >= 0) {
    const ssize_t got = read(err_, buffer, sizeof buffer);
    if (got > 0) {
      errText_.append(buffer, static_cast<std::size_t>(got));
    } else {
      close(err_);
      err_ = -1;
    }
  }
  if (fds[0].revents == 0) return true;
  const ssize_t got = read(out_, buffer, sizeof buffer);
  if (got <= 0) {
    // At the end of output, text after the last line end still counts as a final line.
    if (!pending_.empty()) lines_.push_back(std::move(pending_));
    pending_.clear();
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  // Moves every complete line out of pending_; "a\nb\nc" yields "a" and "b" and keeps "c".
  for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return true;
}

std::string PipedProcess::waitForLine(const std::function<bool(const std::string&)>& wanted,
                                      std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    // taken_ remembers which lines were already examined, so each line is returned at most once
    // and skipped ones are not looked at again.
    for (; taken_ < lines_.size(); ++taken_) {
      if (wanted(lines_[taken_])) return lines_[taken_++];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // Reads in slices of at most 200 ms so the deadline is checked often; the result is empty on
    // timeout or end of output.
    if (left.count() <= 0 || !readMore(std::min(left, std::chrono::milliseconds(200)))) return "";
  }
}

int PipedProcess::wait(std::chrono::seconds patience) {
  if (ended_) return exitCode_;
  const auto end = Clock::now() + patience;
  int status = 0;
  while (Clock::now() < end) {
    // Keeps draining the pipes while waiting, so a child with a lot of output does not block on a
    // full pipe.
    readMore(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      char buffer[4096];
      ssize_t got = 0;
      // After the exit, collects the rest of standard error until end of file.
      while (err_ >= 0 && (got = read(err_, buffer, sizeof buffer)) > 0) {
        errText_.append(buffer, static_cast<std::size_t>(got));
      }
      // A child ended by a signal counts as -1.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exitCode_;
    }
  }
  // Once `patience` has run out, the child is killed and then reaped, and the result is -1.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  ended_ = true;
  return exitCode_ = -1;
}

int PipedProcess::stop() {
  if (ended_) return exitCode_;
  kill(pid_, SIGTERM);
  // Uses wait's default patience, so a child that ignores SIGTERM gets SIGKILL after 30 s.
  return wait();
}

std::string PipedProcess::errors() { return errText_; }

HalyxCli::HalyxCli(LocalStack& stack) : stack_(stack) {}

std::filesystem::path HalyxCli::pinFile(const std::string& profile) {
  // One file per profile in this object's root, written on first use and reused after that.
  const auto file = root_.path() / ("pin-" + profile);
  if (!std::filesystem::exists(file)) {
    const SecretBytes pin = pinFor(profile);
    std::ofstream(file) << std::string(pin.begin(), pin.end()) << "\n";
    chmod(file.c_str(), 0600);
  }
  return file;
}

std::vector<std::string> HalyxCli::environment() const {
  std::vector<std::string> settings = stack_.programSettings();
  // Points every profile at this object's own data root, on top of the stack's settings.
  settings.push_back("LOCALAPPDATA=" + (root_.path() / "data").string());
  return cleanEnvironment(settings);
}

std::string halyxExecutable() { return HALYX_CLI_EXECUTABLE; }

std::vector<std::string> HalyxCli::argv(const std::string& profile, const std::vector<std::string>& args) {
  // The profile and PIN-file options come before the caller's arguments.
  std::vector<std::string> argv{halyxExecutable(), "--profile", profile, "--pin-file", pinFile(profile).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessResult HalyxCli::run(const std::string& profile, const std::vector<std::string>& args, const std::string& input) {
  PipedProcess process(argv(profile, args), environment());
  process.write(input);
  process.closeInput();
  // The predicate never holds, so this reads until standard output ends or 120 s pass, collecting
  // every line.
  process.waitForLine([](const std::string&) { return false; }, std::chrono::seconds(120));
  ProcessResult result;
  result.exitCode = process.wait();
  // Each line gets "\n" back, including a last line that had none.
  for (const std::string& line : process.lines()) result.out += line + "\n";
  result.err = process.errors();
  return result;
}

std::unique_ptr<PipedProcess> HalyxCli::start(const std::string& profile, const std::vector<std::string>& args) {
  return std::make_unique<PipedProcess>(argv(profile, args), environment());
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb" gives "a" and "b"; "a\n" gives only "a"; the empty text gives no lines.
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace halyx::test
