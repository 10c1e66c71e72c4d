// service_process.cpp: starting and stopping the services for tests.
#include "support/service_process.h"

#include <stdexcept>

#include "support/net.h"

namespace halyx::test {

// Members initialise in declaration order. `host_` is declared before `port_`, so freeTcpPort
// reads an initialised host, and that order must be kept.
ServiceProcess::ServiceProcess(ServiceKind kind, const std::filesystem::path& workDir,
                               std::vector<std::string> extraArgs, std::string host,
                               std::vector<std::string> launcher)
    : executable_(kind == ServiceKind::Relay ? HALYX_RELAY_EXECUTABLE : HALYX_MAIL_EXECUTABLE),
      dataDir_(workDir / "data"),
      extraArgs_(std::move(extraArgs)),
      launcher_(std::move(launcher)),
      host_(std::move(host)),
      port_(freeTcpPort(host_)),
      pki_(makeTestPki(workDir / "pki")) {
  // A separate run with the same data folder prints the key before the service starts. It runs
  // without the launcher.
  const ProcessResult printed =
      runProcess({executable_, "--data", dataDir_.string(), "--print-signing-key"}, cleanEnvironment());
  if (printed.exitCode != 0 || printed.out.size() < 2) {
    throw std::runtime_error("--print-signing-key failed: " + printed.err);
  }
  // The first line is taken. Without a newline, find gives npos and the whole output is kept.
  signingKey_ = printed.out.substr(0, printed.out.find('\n'));
  start();
}

void ServiceProcess::start() {
  // The launcher comes first, then the service's own arguments, with `extraArgs_` last.
  std::vector<std::string> argv = launcher_;
  const std::vector<std::string> own = {executable_, "--data", dataDir_.string(), "--listen", authority(),
                                   "--cert", pki_.chainPem.string(), "--key", pki_.leafKeyPem.string()};
  argv.insert(argv.end(), own.begin(), own.end());
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  process_ = std::make_unique<SpawnedProcess>(argv, cleanEnvironment());
  if (!process_->waitForOutput("listening on ")) {
    // On failure the spawned process is released before the throw, so `pid()` and `stop()` then
    // report -1.
    process_.reset();
    throw std::runtime_error(executable_ + " did not start listening");
  }
  process_->drainInBackground();
}

std::string ServiceProcess::output() { return process_ ? process_->output() : std::string(); }

// Returns -1 when no process is held.
int ServiceProcess::stop() { return process_ ? process_->stop() : -1; }

// The same `port_`, data folder and arguments are reused. start() throws if the service does not
// listen again.
void ServiceProcess::restart() {
  stop();
  start();
}

std::string ServiceProcess::url() const { return "https://" + authority(); }

std::string ServiceProcess::authority() const { return host_ + ":" + std::to_string(port_); }

}  // namespace halyx::test
