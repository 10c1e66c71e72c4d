// local_stack.h: the whole outside world of a client for end-to-end tests: the real halyx-relay
// (127.0.0.2) and halyx-mail (127.0.0.3, taking the relay's e-mail tokens and writing code
// messages into a folder or sending them by SMTP), each with its own throw-away PKI, and the SOCKS
// stand-in for Tor; every profile made here reaches them the way a user's settings would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/core.h"
#include "support/holding_forwarder.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"

namespace halyx::test {

// Where the mail store delivers codes: without `smtpUrl`, as files in LocalStack::mailCodes();
// with it, to a real SMTP server (STARTTLS) whose certificate chains to `smtpCaFile`.
struct MailDelivery {
  std::string smtpUrl;
  std::filesystem::path smtpCaFile;
};

class LocalStack {
 public:
  // Starts both services (the relay with `relayArgs` added, by default a cheap sign-up puzzle)
  // and the proxy; everything stops by PID when the stack goes. With `holdingFront` every
  // profile reaches the relay through a HoldingForwarder (front()), which the relay announces as
  // its own address. The mail store delivers codes as `mail` says.
  explicit LocalStack(std::vector<std::string> relayArgs = {"--signup-bits", "6"}, bool holdingFront = false,
                      const MailDelivery& mail = {});

  // The configuration of a new profile folder of its own, named `name` inside the stack's folder.
  AppConfig profile(const std::string& name);

  // A Core on a new profile `name`, as a new computer of some person.
  std::unique_ptr<Core> newCore(const std::string& name);

  ServiceProcess& relay() { return relay_; }
  ServiceProcess& mail() { return mail_; }
  // The forwarder in front of the relay; only with `holdingFront`.
  HoldingForwarder& front() { return *front_; }
  // The folder of the profile `name`: the profile `name` of a program whose data root
  // (LOCALAPPDATA) is dataRoot().
  std::filesystem::path profileDir(const std::string& name) const;
  std::filesystem::path dataRoot() const;
  // The folder where the mail store writes each code message as a file, unless it sends them.
  std::filesystem::path mailCodes() const;
  // The settings, as NAME=value, that point a real program (halyxdm, halyx) at this stack the
  // way a user's environment would.
  std::vector<std::string> programSettings() const;

 private:
  TempDir dir_;
  SocksProxy socks_;
  std::unique_ptr<HoldingForwarder> front_;
  ServiceProcess relay_;
  ServiceProcess mail_;
};

}  // namespace halyx::test
