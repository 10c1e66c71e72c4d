// main.cpp: halyx-mail, the mail store service: the shared TLS listener, key list and tunnel
// with its own keys, and the e-mail calls inside the tunnel.
#include <curl/curl.h>

#include <iostream>
#include <memory>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "server/common/run_service.h"
#include "server/mail/folder_delivery.h"
#include "server/mail/mail_api.h"
#include "server/mail/smtp_delivery.h"

namespace {

halyx::Delivery deliveryOf(const halyx::ServiceOptions& options) {
  if (!options.smtpUrl.empty()) return halyx::smtpDelivery({options.smtpUrl, options.smtpCredentials, options.smtpCaFile});
  if (!options.mailDir.empty()) return halyx::folderDelivery(options.mailDir);
  std::cout << "halyx-mail: no --smtp-url or --mail-dir: sending codes answers 503" << std::endl;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  const int status = halyx::runService(
      "halyx-mail", argc, argv,
      [](const halyx::ServiceOptions& options, halyx::Store& store, const halyx::Ed25519KeyPair& signingKey) {
        halyx::MailPolicy policy;
        if (options.relaySigningKey.empty()) {
          std::cout << "halyx-mail: no --relay-signing-key: binding answers 503" << std::endl;
        } else {
          policy.relayKey = halyx::base64Decode(options.relaySigningKey);
        }
        if (!options.smtpFrom.empty()) policy.from = options.smtpFrom;
        policy.anonymousCallsPerMinute = options.anonymousCallsPerMinute;
        policy.sendsPerHour = options.codeSendsPerHour;
        policy.codeTries = options.codeTries;
        // Codes are hashed under a key kept outside the store, so a copy of the store alone does
        // not let anyone try all 10^8 codes against it.
        auto codeKey = halyx::hmacSha256Secret(signingKey.secretKey, "HalyxDM:mail-code-key:v1");
        auto api = std::make_shared<halyx::MailApi>(store, policy, std::move(codeKey), deliveryOf(options));
        return halyx::ApiHandler(
            [api](const halyx::TunnelCall& call, std::int64_t now) { return api->handle(call, now); });
      });
  curl_global_cleanup();
  return status;
}
