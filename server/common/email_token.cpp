// email_token.cpp: signing and checking the relay's e-mail tokens.
#include "server/common/email_token.h"

#include <charconv>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/sign.h"

namespace halyx {
namespace {

// The label opens every signed text, so a relay signature over text of another kind never parses
// as a token.
constexpr std::string_view kLabel = "HalyxDM:email-token:v1";
// Longer token texts are refused before any decoding.
constexpr std::size_t kMaxTokenText = 1024;

bool isLowerHex32(std::string_view text) {
  return text.size() == 32 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The text has five newline-separated lines: label, e-mail id, mailbox, base64 device key and
// decimal expiry. parseSignedText expects exactly this order.
std::string signedText(const EmailToken& token) {
  return std::string(kLabel) + "\n" + token.emailId + "\n" + token.mailbox + "\n" + base64Encode(token.deviceKey) +
         "\n" + std::to_string(token.expiresAt);
}

// Keeps empty pieces: "a\nb\n" gives "a", "b" and "", so a trailing newline adds a sixth part and
// fails the count of five.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<Bytes> decoded(std::string_view text) {
  try {
    return base64Decode(text);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

std::optional<EmailToken> parseSignedText(std::string_view text) {
  const auto parts = lines(text);
  if (parts.size() != 5 || parts[0] != kLabel || !isLowerHex32(parts[1]) || !isLowerHex32(parts[2])) {
    return std::nullopt;
  }
  EmailToken token{std::string(parts[1]), std::string(parts[2]), {}, 0};
  auto key = decoded(parts[3]);
  // The parse must consume the whole last line. "123x", an empty line or a value beyond int64 is
  // refused.
  const auto [end, error] = std::from_chars(parts[4].data(), parts[4].data() + parts[4].size(), token.expiresAt);
  if (!key || key->size() != kEd25519PublicKeySize || error != std::errc() ||
      end != parts[4].data() + parts[4].size()) {
    return std::nullopt;
  }
  token.deviceKey = std::move(*key);
  return token;
}

}  // namespace

std::string issueEmailToken(const EmailToken& token, ByteView relaySecretKey) {
  const std::string text = signedText(token);
  return base64Encode(text) + "." + base64Encode(ed25519Sign(relaySecretKey, text));
}

std::optional<EmailToken> readEmailToken(std::string_view text, ByteView relayPublicKey, std::int64_t now) {
  // The key size is checked before ed25519Verify sees the key.
  if (text.size() > kMaxTokenText || relayPublicKey.size() != kEd25519PublicKeySize) return std::nullopt;
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto body = decoded(text.substr(0, dot));
  const auto signature = decoded(text.substr(dot + 1));
  // The signature is checked over the decoded bytes before any parsing.
  if (!body || !signature || !ed25519Verify(relayPublicKey, *body, *signature)) return std::nullopt;
  auto token = parseSignedText(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  // A token that expires exactly at `now` counts as expired.
  if (!token || token->expiresAt <= now) return std::nullopt;
  return token;
}

}  // namespace halyx
