// process.cpp: process hardening and detached child processes on Linux.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace halyx {
namespace {

std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& item : items) out.push_back(const_cast<char*>(item.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs in the grandchild between fork and exec: only async-signal-safe calls. Reports a failure
// to start through `report` (close-on-exec, so a successful exec closes it silently).
[[noreturn]] void execDetached(char* const* argv, const char* dir, char* const* envp, int report) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (chdir(dir) == 0) execve(argv[0], argv, envp);
  const pid_t failed = -1;
  [[maybe_unused]] const auto written = write(report, &failed, sizeof failed);
  _exit(127);
}

// Runs in the intermediate child: a new session, then the real child, whose PID goes back to the
// parent before this process exits and the child is handed to init.
[[noreturn]] void forkDetached(char* const* argv, const char* dir, char* const* envp, int report) {
  setsid();
  const pid_t child = fork();
  if (child == 0) execDetached(argv, dir, envp, report);
  [[maybe_unused]] const auto written = write(report, &child, sizeof child);
  _exit(0);
}

}  // namespace

void hardenProcess() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

pid_t spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    const std::vector<std::string>& env) {
  if (argv.empty()) return -1;
  // Everything the children use is prepared before fork: after it only async-signal-safe calls.
  auto args = cStrings(argv);
  auto envs = cStrings(env);
  const std::string folder = dir.string();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t intermediate = fork();
  if (intermediate == 0) {
    close(report[0]);
    forkDetached(args.data(), folder.c_str(), envs.data(), report[1]);
  }
  close(report[1]);
  if (intermediate < 0) {
    close(report[0]);
    return -1;
  }
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t child = -1;
  pid_t failure = 0;
  const bool gotChild = read(report[0], &child, sizeof child) == sizeof child;
  const bool execFailed = read(report[0], &failure, sizeof failure) == sizeof failure;
  close(report[0]);
  return gotChild && child > 0 && !execFailed ? child : -1;
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace halyx
