// service_process.h: halyx-relay or halyx-mail running for a test: on a free port of a loopback
// address, with a throw-away PKI and data folder, stopped by its PID when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/pki.h"
#include "support/process.h"

namespace halyx::test {

enum class ServiceKind { Relay, Mail };

class ServiceProcess {
 public:
  // Makes a PKI and a data folder under `workDir` and starts the service over HTTPS on `host`
  // with `extraArgs` added to its command line. Returns once it listens; throws
  // std::runtime_error when it does not start.
  // `launcher` (for example a prlimit command line) goes in front of the service's own command.
  ServiceProcess(ServiceKind kind, const std::filesystem::path& workDir, std::vector<std::string> extraArgs = {},
                 std::string host = "127.0.0.2", std::vector<std::string> launcher = {});

  // Stops the service (SIGTERM) and returns its exit code.
  int stop();
  // Everything the service has written to standard output since it last started.
  std::string output();
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Starts it again on the same port with the same data folder and arguments.
  void restart();

  std::string url() const;  // "https://host:port"
  std::string authority() const;  // "host:port"
  const std::string& signingKey() const { return signingKey_; }  // as --print-signing-key prints it
  const TestPki& pki() const { return pki_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  void start();

  std::string executable_;
  std::filesystem::path dataDir_;
  std::vector<std::string> extraArgs_;
  std::vector<std::string> launcher_;
  std::string host_;
  std::uint16_t port_ = 0;
  TestPki pki_;
  std::string signingKey_;
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace halyx::test
