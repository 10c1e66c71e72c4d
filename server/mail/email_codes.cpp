// email_codes.cpp: 8-digit codes for a bound e-mail id. A code comes from the system's CSPRNG, is
// stored only as a keyed hash, lasts a fixed time, takes a few wrong tries and works once; an id
// gets a few codes an hour.
#include <cstdint>
#include <iostream>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/mail/mail_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kSendWindowMs = 3600 * 1000;
constexpr std::uint32_t kCodeRange = 100000000;
// The largest multiple of kCodeRange below 2^32: draws at or above it are drawn again, so that
// every code is equally likely.
constexpr std::uint32_t kCodeDrawLimit = (0xffffffffu / kCodeRange) * kCodeRange;

std::string freshCode() {
  for (;;) {
    const Bytes draw = randomBytes(4);
    const std::uint32_t value = (std::uint32_t{draw[0]} << 24) | (std::uint32_t{draw[1]} << 16) |
                                (std::uint32_t{draw[2]} << 8) | std::uint32_t{draw[3]};
    if (value >= kCodeDrawLimit) continue;
    std::string code = std::to_string(value % kCodeRange);
    return std::string(8 - code.size(), '0') + code;
  }
}

std::string emailIdIn(const nlohmann::json& body) {
  const std::string emailId = wire::textField(body, "email_id").value_or("");
  return isLowerHexText(emailId, 32) ? emailId : std::string();
}

}  // namespace

Bytes MailApi::codeHash(const std::string& emailId, const std::string& code) const {
  return hmacSha256(codeKey_, "HalyxDM:mail-code:v1\n" + emailId + "\n" + code);
}

TunnelAnswer MailApi::postSend(const std::string& body, std::int64_t now) {
  const auto json = parseJsonObject(body);
  const std::string emailId = json ? emailIdIn(*json) : std::string();
  if (emailId.empty()) return errorAnswer(400, "invalid_email_id");
  const auto binding = store_.emailBinding(emailId);
  if (!binding) return errorAnswer(404, "not_found");
  if (!delivery_) return errorAnswer(503, "delivery_not_configured");
  if (!store_.takeEmailSend(emailId, now, kSendWindowMs, policy_.sendsPerHour)) {
    return errorAnswer(429, "too_many_codes");
  }
  const std::string code = freshCode();
  store_.putEmailCode(emailId, {codeHash(emailId, code), now + policy_.codeLifetimeMs, 0});
  try {
    delivery_({policy_.from, binding->address, code});
  } catch (const std::exception& error) {
    store_.dropEmailCode(emailId);
    std::cout << "halyx-mail: a code could not be delivered: " << error.what() << std::endl;
    return errorAnswer(502, "delivery_failed");
  }
  return jsonAnswer(200, nlohmann::json::object());
}

TunnelAnswer MailApi::postVerify(const std::string& body, std::int64_t now) {
  const auto json = parseJsonObject(body);
  const std::string emailId = json ? emailIdIn(*json) : std::string();
  const auto code = json ? wire::textField(*json, "code") : std::nullopt;
  if (emailId.empty() || !code) return errorAnswer(400, "invalid_request");
  if (!store_.emailBinding(emailId)) return errorAnswer(404, "not_found");
  std::lock_guard lock(verifyMutex_);
  const auto stored = store_.emailCode(emailId);
  if (!stored || stored->expiresAt <= now) return errorAnswer(401, "code_expired");
  if (stored->wrong >= policy_.codeTries) return errorAnswer(429, "too_many_tries");
  if (!constantTimeEqual(codeHash(emailId, *code), stored->hash)) {
    store_.countWrongEmailCode(emailId);
    return errorAnswer(401, "code_mismatch");
  }
  if (!store_.dropEmailCode(emailId)) return errorAnswer(401, "code_expired");
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
