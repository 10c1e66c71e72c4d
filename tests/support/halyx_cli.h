// halyx_cli.h: the halyx program run against a LocalStack the way a person's shell or script runs
// it: each profile in one data root, the stack's relay in the settings, the PIN in an owner-only
// file. One-shot runs collect the output; a started process keeps a pipe to its standard input
// and reads its standard output line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/local_stack.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx::test {

// A halyx (or any) process with pipes on all three standard streams, in a session of its own (so
// it has no terminal to ask on, as under a service manager), stopped by its PID when it goes.
class PipedProcess {
 public:
  PipedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  void write(const std::string& text);
  void closeInput();
  // The next whole line of standard output (without its line end) for which `wanted` holds,
  // skipping others; empty when the output ends or `timeout` passes first.
  std::string waitForLine(const std::function<bool(const std::string&)>& wanted,
                          std::chrono::seconds timeout = std::chrono::seconds(30));
  // Every line read so far, skipped ones included.
  const std::vector<std::string>& lines() const { return lines_; }
  // Waits for the exit (SIGKILL after `patience`) and returns the exit code, -1 when killed.
  int wait(std::chrono::seconds patience = std::chrono::seconds(30));
  // SIGTERM, then wait.
  int stop();
  // Standard error so far (the process must have ended for all of it).
  std::string errors();
  pid_t pid() const { return pid_; }

 private:
  bool readMore(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::string errText_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
  bool ended_ = false;
  int exitCode_ = -1;
};

class HalyxCli {
 public:
  // Profiles live under a data root of their own; the relay is the stack's.
  explicit HalyxCli(LocalStack& stack);

  // `halyx --profile PROFILE --pin-file <its PIN> ARGS...` to its end, with `input` on standard
  // input.
  ProcessResult run(const std::string& profile, const std::vector<std::string>& args, const std::string& input = "");
  // The same, started and left running.
  std::unique_ptr<PipedProcess> start(const std::string& profile, const std::vector<std::string>& args);

  // The owner-only file holding pinFor(profile).
  std::filesystem::path pinFile(const std::string& profile);
  // The environment every run gets: the data root and the relay settings.
  std::vector<std::string> environment() const;
  const std::filesystem::path& dataRoot() const { return root_.path(); }

 private:
  std::vector<std::string> argv(const std::string& profile, const std::vector<std::string>& args);

  LocalStack& stack_;
  TempDir root_;
};

// The path of the built halyx program.
std::string halyxExecutable();

// The lines of `text`.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace halyx::test
