// tunnel.cpp: sealing and opening tunnel requests and answers.
#include "core/wire/tunnel.h"

#include <nlohmann/json.hpp>

#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/vault/secret_json.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

using wire::int64Field;
using wire::textField;

void putBigEndian(Bytes& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::int32_t readBigEndian(ByteView bytes) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits = (bits << 8) | bytes[i];
  return static_cast<std::int32_t>(bits);
}

std::string compactCall(const TunnelCall& call, std::size_t padSize) {
  const nlohmann::json object = {{"m", call.method}, {"p", call.path},  {"t", call.token},
                                 {"b", call.body},   {"ts", call.ts},   {"pad", std::string(padSize, ' ')}};
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct AnswerKeys {
  SecretBytes key;
  SecretBytes nonce;
};

AnswerKeys answerKeys(ByteView enc, ByteView salt, ByteView exported) {
  const Bytes fullSalt = concatBytes({enc, salt});
  return {hkdfSha256(fullSalt, exported, "key", kAesGcmKeySize),
          hkdfSha256(fullSalt, exported, "nonce", kAesGcmNonceSize)};
}

std::optional<nlohmann::json> parseObject(ByteView text) {
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

Bytes tunnelInfo(std::int32_t keyId) {
  Bytes info(kTunnelInfoPrefix.begin(), kTunnelInfoPrefix.end());
  putBigEndian(info, keyId);
  return info;
}

std::size_t tunnelSizeClass(std::size_t plaintextSize) {
  std::size_t size = kTunnelMinSizeClass;
  while (size < plaintextSize + kAesGcmTagSize) size *= 2;
  return size;
}

SecretBytes tunnelPlaintext(const TunnelCall& call) {
  std::string bare = compactCall(call, 0);
  const std::size_t padSize = tunnelSizeClass(bare.size()) - bare.size() - kAesGcmTagSize;
  wipeString(bare);
  std::string padded = compactCall(call, padSize);
  SecretBytes plaintext(padded.begin(), padded.end());
  wipeString(padded);
  return plaintext;
}

std::optional<TunnelCall> readTunnelPlaintext(ByteView plaintext) {
  const auto object = parseObject(plaintext);
  if (!object) return std::nullopt;
  auto method = textField(*object, "m");
  auto path = textField(*object, "p");
  auto body = textField(*object, "b");
  auto token = textField(*object, "t");
  const auto ts = int64Field(*object, "ts");
  if (!method || !path || !body || !token || !ts || !textField(*object, "pad")) return std::nullopt;
  return TunnelCall{std::move(*method), std::move(*path), std::move(*body), std::move(*token), *ts};
}

std::optional<TunnelBody> readTunnelBody(ByteView body) {
  if (body.size() < kTunnelHeaderSize + kAesGcmTagSize || body.size() > kTunnelMaxBody) return std::nullopt;
  return TunnelBody{readBigEndian(body), ByteView(body.data() + 4, kHpkeEncSize),
                    ByteView(body.data() + kTunnelHeaderSize, body.size() - kTunnelHeaderSize)};
}

SealedTunnelRequest sealTunnelRequest(std::int32_t keyId, ByteView publicKey, const TunnelCall& call) {
  SecretBytes plaintext = tunnelPlaintext(call);
  HpkeSealed sealed = hpkeSeal(publicKey, tunnelInfo(keyId), {}, plaintext, kTunnelExportContext, kTunnelExportSize);
  secureWipe(plaintext.data(), plaintext.size());
  Bytes body;
  body.reserve(kTunnelHeaderSize + sealed.ciphertext.size());
  putBigEndian(body, keyId);
  body.insert(body.end(), sealed.enc.begin(), sealed.enc.end());
  body.insert(body.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  return {std::move(body), std::move(sealed.enc), std::move(sealed.exported)};
}

TunnelOpenResult openTunnelRequest(ByteView secretKey, const TunnelBody& body) {
  auto opened = hpkeOpen(secretKey, body.enc, tunnelInfo(body.keyId), {}, body.ciphertext, kTunnelExportContext,
                         kTunnelExportSize);
  if (!opened) return {std::nullopt, TunnelOpenFailure::Sealed};
  auto call = readTunnelPlaintext(opened->plaintext);
  if (!call) return {std::nullopt, TunnelOpenFailure::Plaintext};
  return {OpenedTunnelRequest{std::move(*call), Bytes(body.enc.begin(), body.enc.end()), std::move(opened->exported)},
          TunnelOpenFailure::None};
}

Bytes sealTunnelAnswer(ByteView enc, ByteView exported, const TunnelAnswer& answer) {
  nlohmann::json object = {{"s", answer.status}, {"b", answer.body}};
  std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  wipeJson(object);
  Bytes out = randomBytes(kTunnelResponseSaltSize);
  const AnswerKeys keys = answerKeys(enc, out, exported);
  const Bytes sealed = aesGcmSeal(keys.key, keys.nonce, text, {});
  wipeString(text);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

TunnelAnswerResult openTunnelAnswer(ByteView enc, ByteView exported, ByteView answerBody) {
  if (answerBody.size() < kTunnelResponseSaltSize + kAesGcmTagSize) return {std::nullopt, TunnelAnswerFailure::TooShort};
  const ByteView salt(answerBody.data(), kTunnelResponseSaltSize);
  const ByteView sealed(answerBody.data() + kTunnelResponseSaltSize, answerBody.size() - kTunnelResponseSaltSize);
  const AnswerKeys keys = answerKeys(enc, salt, exported);
  const auto plaintext = aesGcmOpen(keys.key, keys.nonce, sealed, {});
  if (!plaintext) return {std::nullopt, TunnelAnswerFailure::Authentication};
  auto object = parseObject(*plaintext);
  if (!object) return {std::nullopt, TunnelAnswerFailure::Plaintext};
  const auto status = int64Field(*object, "s");
  auto body = textField(*object, "b");
  wipeJson(*object);
  if (!status || !body || *status < 0 || *status > 999) {
    if (body) wipeString(*body);
    return {std::nullopt, TunnelAnswerFailure::Plaintext};
  }
  return {TunnelAnswer{static_cast<int>(*status), std::move(*body)}, TunnelAnswerFailure::None};
}

}  // namespace halyx
