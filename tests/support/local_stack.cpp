// local_stack.cpp: the relay, the mail store and the proxy for end-to-end tests.
#include "support/local_stack.h"

#include "support/client_core.h"

namespace halyx::test {

LocalStack::LocalStack(std::vector<std::string> relayArgs)
    : relay_(ServiceKind::Relay, dir_.path() / "relay", std::move(relayArgs), "127.0.0.2"),
      mail_(ServiceKind::Mail, dir_.path() / "mail", {}, "127.0.0.3") {}

AppConfig LocalStack::profile(const std::string& name) {
  const ServiceSettings relay{relay_.url(), relay_.signingKey(), relay_.pki().rootPem, socks_.address()};
  const ServiceSettings mail{mail_.url(), mail_.signingKey(), mail_.pki().rootPem, socks_.address()};
  return clientConfig(dir_.path() / "profiles" / name, relay, mail);
}

std::unique_ptr<Core> LocalStack::newCore(const std::string& name) { return std::make_unique<Core>(profile(name)); }

}  // namespace halyx::test
