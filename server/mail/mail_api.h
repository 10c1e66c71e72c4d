// mail_api.h: the mail store's API inside its tunnel, for callers without tokens: binding an
// address to an e-mail id on the relay's word (email_bindings.cpp), and sending and checking
// 8-digit codes (email_codes.cpp). Every call is rate-limited per e-mail id; the address never
// leaves the mail store.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "core/wire/tunnel.h"
#include "server/common/rate_budget.h"
#include "server/common/store.h"
#include "server/mail/code_mail.h"

namespace halyx {

struct MailPolicy {
  Bytes relayKey;  // the relay's Ed25519 signing key; empty: no address can be bound (503)
  std::string from = "halyx-mail@localhost";  // the sender of code messages
  int anonymousCallsPerMinute = 600;  // per call kind and e-mail id
  int sendsPerHour = 5;               // codes sent per e-mail id an hour
  int codeTries = 5;                  // wrong tries per code
  std::int64_t codeLifetimeMs = 15 * 60 * 1000;
};

class MailApi {
 public:
  // `codeKey` keys the hashes the codes are stored as; `delivery` is empty when none is set up.
  MailApi(Store& store, MailPolicy policy, SecretBytes codeKey, Delivery delivery);

  // Routes one call; every refusal is a status with {"error": code}. Never throws.
  TunnelAnswer handle(const TunnelCall& call, std::int64_t now);

 private:
  TunnelAnswer route(const TunnelCall& call, std::int64_t now);
  // The e-mail id a well-formed call acts on, which its budget is charged to.
  std::optional<std::string> chargeBind(const std::string& body, std::int64_t now) const;
  static std::optional<std::string> chargeEmailId(const std::string& body);

  TunnelAnswer postBind(const std::string& body, std::int64_t now);
  TunnelAnswer postSend(const std::string& body, std::int64_t now);
  TunnelAnswer postVerify(const std::string& body, std::int64_t now);
  Bytes codeHash(const std::string& emailId, const std::string& code) const;

  Store& store_;
  MailPolicy policy_;
  SecretBytes codeKey_;
  Delivery delivery_;
  RateBudget anonymous_;  // well-formed calls, by route and e-mail id
  RateBudget malformed_;  // every other call, together
  std::mutex verifyMutex_;  // a code's wrong tries are counted one check at a time
};

}  // namespace halyx
