// process.cpp: spawning and stopping test processes with posix_spawn.
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

// The process's own environment, walked by cleanEnvironment.
extern char** environ;

namespace halyx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with stdout and stderr on new pipes; returns the pid.
pid_t spawnWithPipes(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int& outFd, int& errFd) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child its
  // own copies on 1 and 2.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so the child never waits on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  auto args = cStrings(argv);
  auto envs = cStrings(env);
  // posix_spawn does not search PATH, so argv[0] must be a path; envs replaces the child's
  // environment entirely.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends, so its reads see end of file once the child closes its own.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  outFd = outPipe[0];
  errFd = errPipe[0];
  return pid;
}

// A process ended by a signal yields -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for pid up to `patience`, then kills it; returns its exit code.
int reap(pid_t pid, std::chrono::milliseconds patience) {
  const auto end = Clock::now() + patience;
  int status = 0;
  while (Clock::now() < end) {
    // Checks every 5 ms without blocking; once patience runs out, SIGKILL and a blocking waitpid
    // reap it, returning -1.
    if (waitpid(pid, &status, WNOHANG) == pid) return exitCodeOf(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool isGone(pid_t pid) {
  // A missing /proc entry counts as gone; the state field follows the last ')' because the command
  // name may itself contain parentheses, and " Z " means zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds patience) {
  const auto end = Clock::now() + patience;
  // A process that is not our child cannot be waited for, so /proc is polled every 10 ms instead.
  while (!isGone(pid)) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// The pointers stay valid only while `items` lives unchanged; the trailing nullptr ends the array.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

void stopDetachedProcess(pid_t pid) {
  // A pid of 0 or below is ignored, because kill with it would signal a whole process group rather
  // than one process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (waitUntilGone(pid, std::chrono::seconds(5))) return;
  kill(pid, SIGKILL);
  waitUntilGone(pid, std::chrono::seconds(5));
}

std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string item(*entry);
    if (item.starts_with("HALYX_") || item.starts_with("LOCALAPPDATA=") ||
        item.starts_with("XDG_DATA_HOME=")) {
      continue;
    }
    env.push_back(item);
  }
  // The `extra` entries come after the filtered inherited ones.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::seconds timeout) {
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = spawnWithPipes(argv, env, outFd, errFd);
  ProcessResult result;
  const auto end = Clock::now() + timeout;
  // Both pipes are polled together; the 100 ms poll time-out lets the loop recheck the deadline.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && Clock::now() < end) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP also sets revents, so a hung-up pipe reaches the read below, gets 0 and is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // End of file or a read error closes that pipe; the loop ends once both are closed or time
      // runs out.
      close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // The time left goes to reap; past the deadline it is zero, so reap skips waiting and kills at
  // once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  result.exitCode = reap(pid, std::max(left, std::chrono::milliseconds(0)));
  return result;
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  int errFd = -1;
  // Only standard output is kept; the stderr read end is closed straight away.
  pid_ = spawnWithPipes(argv, env, outFd_, errFd);
  close(errFd);
}

SpawnedProcess::~SpawnedProcess() {
  stop();
  if (drain_.joinable()) drain_.join();
  if (outFd_ >= 0) close(outFd_);
}

void SpawnedProcess::drainInBackground() {
  // From here the thread does every read of outFd_, ending at end of file or a read error.
  drain_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(outFd_, buffer, sizeof buffer);
      if (got <= 0) return;
      std::lock_guard lock(seenMutex_);
      seen_.append(buffer, static_cast<std::size_t>(got));
    }
  });
}

std::string SpawnedProcess::output() {
  std::lock_guard lock(seenMutex_);
  return seen_;
}

bool SpawnedProcess::waitForOutput(const std::string& text, std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  // The search runs over all output read so far, so text that arrived earlier matches at once,
  // even when it was split across reads.
  while (seen_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{outFd_, POLLIN, 0};
    // A poll time-out or error loops back to the deadline check.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen_.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::string SpawnedProcess::readToEnd(std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // At the deadline it returns what was collected so far.
    if (left.count() <= 0) return seen_;
    pollfd fd{outFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got <= 0) return seen_;
    seen_.append(buffer, static_cast<std::size_t>(got));
  }
}

int SpawnedProcess::stop() {
  // A second call returns the stored exit code without signalling again, as when the destructor
  // runs after an explicit stop.
  if (stopped_) return exitCode_;
  stopped_ = true;
  kill(pid_, SIGTERM);
  // Waits up to 10 s, then kills and records -1.
  exitCode_ = reap(pid_, std::chrono::seconds(10));
  if (drain_.joinable()) drain_.join();  // the pipe ends with the process
  return exitCode_;
}

}  // namespace halyx::test
