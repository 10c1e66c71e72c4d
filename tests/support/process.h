// process.h: running the project's programs from tests. runProcess runs one to its end;
// SpawnedProcess keeps one running in the background and stops it by its PID when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halyx::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally (killed by a signal or the time-out)
  std::string out;
  std::string err;
};

// The null-terminated array of C strings that exec calls take, pointing into `items`.
std::vector<char*> cStrings(const std::vector<std::string>& items);

// This process's environment without the program's settings (HALYX_*), LOCALAPPDATA and
// XDG_DATA_HOME, plus `extra` ("NAME=value" entries).
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra = {});

// Runs `argv` with `env` and collects its output; kills it after `timeout`.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::seconds timeout = std::chrono::seconds(60));

// Stops a process that is not this process's child (a detached tor) by its PID: SIGTERM, then
// SIGKILL when it is still there after a few seconds. Returns once it is gone (or a zombie).
void stopDetachedProcess(pid_t pid);

class SpawnedProcess {
 public:
  SpawnedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  // Reads standard output until a line containing `text` arrives; false at end of output or
  // after `timeout`.
  bool waitForOutput(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30));

  // Reads standard output until it ends (the process closed it or died) or `timeout` passes, and
  // returns everything read so far.
  std::string readToEnd(std::chrono::seconds timeout = std::chrono::seconds(30));

  // From now on reads standard output on a thread of its own, so that a chatty process never
  // blocks on a full pipe; output() then returns everything read so far.
  void drainInBackground();
  std::string output();

  // Sends SIGTERM and returns the exit code (-1 when it did not exit normally).
  int stop();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::mutex seenMutex_;  // guards seen_ while the drain runs
  std::string seen_;
  std::thread drain_;
  bool stopped_ = false;
  int exitCode_ = -1;
};

}  // namespace halyx::test
