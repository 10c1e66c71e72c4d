// local_stack.cpp: the relay, the mail store and the proxy for end-to-end tests.
#include "support/local_stack.h"

#include "support/client_core.h"

namespace halyx::test {

namespace {

// The relay's arguments, announcing the forwarder's address as its own when there is one.
std::vector<std::string> relayArguments(std::vector<std::string> args, const HoldingForwarder* front) {
  // The relay announces the forwarder's authority as its own, so addresses it hands out lead back
  // through the forwarder.
  if (front) {
    args.push_back("--public-authority");
    args.push_back(front->authority());
  }
  return args;
}

// The mail store's arguments: the relay key its tokens are checked with, and the delivery.
std::vector<std::string> mailArguments(const std::string& relayKey, const MailDelivery& delivery,
                                       const std::filesystem::path& codesDir) {
  std::vector<std::string> args = {"--relay-signing-key", relayKey};
  // Without an SMTP URL, codes go to files in `codesDir`; otherwise they are sent by SMTP with a
  // fixed sender, trusting `smtpCaFile`.
  if (delivery.smtpUrl.empty()) {
    args.insert(args.end(), {"--mail-dir", codesDir.string()});
  } else {
    args.insert(args.end(), {"--smtp-url", delivery.smtpUrl, "--smtp-from", "codes@mail.test", "--smtp-ca-file",
                             delivery.smtpCaFile.string()});
  }
  return args;
}

}  // namespace

// Members are built in declaration order. front_ exists before relay_ so that its authority can go
// into the relay's arguments, and mail_ follows relay_ because it needs the relay's signing key.
LocalStack::LocalStack(std::vector<std::string> relayArgs, bool holdingFront, const MailDelivery& mail)
    : front_(holdingFront ? std::make_unique<HoldingForwarder>("127.0.0.2") : nullptr),
      relay_(ServiceKind::Relay, dir_.path() / "relay", relayArguments(std::move(relayArgs), front_.get()),
             "127.0.0.2"),
      mail_(ServiceKind::Mail, dir_.path() / "mail", mailArguments(relay_.signingKey(), mail, mailCodes()),
            "127.0.0.3") {
  // The forwarder has no target until the relay runs: its port is only known from the relay's
  // authority.
  if (front_) {
    const std::string authority = relay_.authority();
    // The port is the text after the last colon; std::stoi throws when it is not a number.
    front_->setTargetPort(static_cast<std::uint16_t>(std::stoi(authority.substr(authority.rfind(':') + 1))));
  }
}

std::filesystem::path LocalStack::profileDir(const std::string& name) const {
  return dataRoot() / "HalyxDM" / "profiles" / name;
}

std::filesystem::path LocalStack::mailCodes() const { return dir_.path() / "mail-codes"; }

std::filesystem::path LocalStack::dataRoot() const { return dir_.path() / "data"; }

std::vector<std::string> LocalStack::programSettings() const {
  // With a forwarder, programs reach the relay through it but still check TLS against the relay's
  // root. The forwarder is plain TCP, so the handshake is still with the relay itself.
  const std::string relayUrl = front_ ? "https://" + front_->authority() : relay_.url();
  return {"HALYX_DUZ_RELAY_URL=" + relayUrl,
          "HALYX_DUZ_RELAY_SIGNING_KEY=" + relay_.signingKey(),
          "HALYX_CA_FILE=" + relay_.pki().rootPem.string(),
          "HALYX_TOR_SOCKS=" + socks_.address(),
          "HALYX_MAIL_URL=" + mail_.url(),
          "HALYX_MAIL_SIGNING_KEY=" + mail_.signingKey(),
          "HALYX_TPM_TCTI=none"};
}

AppConfig LocalStack::profile(const std::string& name) {
  const std::string relayUrl = front_ ? "https://" + front_->authority() : relay_.url();
  // Both services are reached through the same SOCKS proxy address.
  const ServiceSettings relay{relayUrl, relay_.signingKey(), relay_.pki().rootPem, socks_.address()};
  const ServiceSettings mail{mail_.url(), mail_.signingKey(), mail_.pki().rootPem, socks_.address()};
  return clientConfig(profileDir(name), relay, mail);
}

// Each call makes a Core on the profile folder of `name`.
std::unique_ptr<Core> LocalStack::newCore(const std::string& name) { return std::make_unique<Core>(profile(name)); }

}  // namespace halyx::test
