// tunnel_body_fuzz.cpp: the tunnel's parsers on arbitrary bytes: the request body split, the
// HPKE open of a body under a fixed tunnel key, the plaintext call reader (its fast path checked
// against the general parser) and the answer opener.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/dh.h"
#include "core/wire/tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const halyx::X25519KeyPair key = halyx::x25519Generate();
  const halyx::ByteView input(data, size);
  if (const auto body = halyx::readTunnelBody(input)) {
    if (body->enc.size() != halyx::kHpkeEncSize || body->ciphertext.size() + halyx::kTunnelHeaderSize != size) {
      std::abort();
    }
    const auto opened = halyx::openTunnelRequest(key.secretKey, *body);
    if (opened.request.has_value() != (opened.failure == halyx::TunnelOpenFailure::None)) std::abort();
  }
  const auto call = halyx::readTunnelPlaintext(input);
  if (call && call->method.size() + call->path.size() + call->body.size() + call->token.size() > size) std::abort();
  // The fast reader of the usual shape and the general parser agree on every input.
  const auto general = halyx::internal::parseTunnelPlaintext(input);
  if (call.has_value() != general.has_value()) std::abort();
  if (call && (call->method != general->method || call->path != general->path || call->body != general->body ||
               call->token != general->token || call->ts != general->ts)) {
    std::abort();
  }
  const halyx::Bytes enc(32, 1);
  const halyx::Bytes exported(32, 2);
  const auto answer = halyx::openTunnelAnswer(enc, exported, input);
  if (size < 48 && answer.failure != halyx::TunnelAnswerFailure::TooShort) std::abort();
  return 0;
}
