// local_stack.h: the whole outside world of a client for end-to-end tests: the real halyx-relay
// (127.0.0.2) and halyx-mail (127.0.0.3), each with its own throw-away PKI, and the SOCKS
// stand-in for Tor; every profile made here reaches them the way a user's settings would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/core.h"
#include "support/service_process.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"

namespace halyx::test {

class LocalStack {
 public:
  // Starts both services (the relay with `relayArgs` added, by default a cheap sign-up puzzle)
  // and the proxy; everything stops by PID when the stack goes.
  explicit LocalStack(std::vector<std::string> relayArgs = {"--signup-bits", "6"});

  // The configuration of a new profile folder of its own, named `name` inside the stack's folder.
  AppConfig profile(const std::string& name);

  // A Core on a new profile `name`, as a new computer of some person.
  std::unique_ptr<Core> newCore(const std::string& name);

  ServiceProcess& relay() { return relay_; }
  ServiceProcess& mail() { return mail_; }

 private:
  TempDir dir_;
  SocksProxy socks_;
  ServiceProcess relay_;
  ServiceProcess mail_;
};

}  // namespace halyx::test
