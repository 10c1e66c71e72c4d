// tunnel.h: the framing of the sealed tunnel shared by the client and the services: the request
// plaintext and its size classes, the request body (key id, enc, HPKE ciphertext), and the answer
// sealed with a key and nonce derived from the HPKE exporter. A TLS front in between sees one
// padded POST per call; only the holder of the tunnel key can read it or answer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/hpke.h"
#include "core/crypto/secret.h"

namespace halyx {

inline constexpr std::string_view kTunnelInfoPrefix = "HalyxDM tunnel v2";
inline constexpr std::string_view kTunnelExportContext = "HalyxDM tunnel response";
constexpr std::size_t kTunnelExportSize = 32;
constexpr std::size_t kTunnelMinSizeClass = 4096;
constexpr std::size_t kTunnelResponseSaltSize = 32;
constexpr std::size_t kTunnelHeaderSize = 4 + kHpkeEncSize;
// The largest ciphertext a tunnel body may carry: the 8 MiB size class and a spare tag.
constexpr std::size_t kTunnelMaxCiphertext = 8 * 1024 * 1024 + 16;
constexpr std::size_t kTunnelMaxBody = kTunnelHeaderSize + kTunnelMaxCiphertext;

// One API call as it travels inside the tunnel.
struct TunnelCall {
  std::string method;  // "m"
  std::string path;    // "p", with its query
  std::string body;    // "b", JSON text or empty
  std::string token;   // "t", bearer token or empty
  std::int64_t ts = 0;  // "ts", sender's clock in milliseconds since the Unix epoch
};

// The answer to one call: the API status and body.
struct TunnelAnswer {
  int status = 0;
  std::string body;
};

// The HPKE info of a tunnel key: "HalyxDM tunnel v2" then the key id, 4 bytes big-endian.
Bytes tunnelInfo(std::int32_t keyId);

// The ciphertext size for a plaintext of `plaintextSize` bytes: 4096, doubled while smaller than
// the plaintext plus the 16-byte tag.
std::size_t tunnelSizeClass(std::size_t plaintextSize);

// The compact JSON plaintext of `call`, padded with spaces in "pad" so that its sealed form fills
// its size class exactly. Held in wiped memory: it carries the bearer token.
SecretBytes tunnelPlaintext(const TunnelCall& call);

// The call inside an opened plaintext; nothing unless it is a JSON object whose "m", "p", "b",
// "t" and "pad" are texts and "ts" an integer, nested no deeper. Never throws.
std::optional<TunnelCall> readTunnelPlaintext(ByteView plaintext);

namespace internal {

// readTunnelPlaintext through the general JSON parser only, without the fast path for the usual
// shape; the fuzz target checks that both agree.
std::optional<TunnelCall> parseTunnelPlaintext(ByteView plaintext);

}  // namespace internal

// A request body split into its fields; the views point into the body.
struct TunnelBody {
  std::int32_t keyId = 0;
  ByteView enc;
  ByteView ciphertext;
};

// Nothing when the body is shorter than the header plus one tag or longer than kTunnelMaxBody.
std::optional<TunnelBody> readTunnelBody(ByteView body);

// What the client keeps of a sealed request to open the answer.
struct SealedTunnelRequest {
  Bytes body;            // key id, enc, ciphertext: what is posted
  Bytes enc;
  SecretBytes exported;  // 32 bytes from the HPKE exporter
};

// Seals `call` to the tunnel key (`keyId`, 32-byte X25519 `publicKey`). The padded plaintext is
// wiped once sealed. Throws CryptoError for a bad key.
SealedTunnelRequest sealTunnelRequest(std::int32_t keyId, ByteView publicKey, const TunnelCall& call);

// What the service keeps of an opened request to seal its answer.
struct OpenedTunnelRequest {
  TunnelCall call;
  Bytes enc;
  SecretBytes exported;
};

// Whether a tunnel body opened, and if not, why: a body that fails HPKE and one whose plaintext
// is not a call are told apart only for the service's own tests; both answer the same.
enum class TunnelOpenFailure { None, Sealed, Plaintext };

struct TunnelOpenResult {
  std::optional<OpenedTunnelRequest> request;
  TunnelOpenFailure failure = TunnelOpenFailure::None;
};

// Opens a parsed body with the tunnel key's 32-byte X25519 secret. Never throws.
TunnelOpenResult openTunnelRequest(ByteView secretKey, const TunnelBody& body);
// The same for a service that keeps the key's public half beside it, which spares deriving it
// on every open.
TunnelOpenResult openTunnelRequest(ByteView secretKey, ByteView publicKey, const TunnelBody& body);

// The compact JSON {"b", "pad", "s"} of an answer, padded with spaces in "pad" so that its
// sealed form fills the answer's size class (the classes of requests) exactly: a front that sees
// the answer's size learns only its class.
std::string paddedAnswerText(const TunnelAnswer& answer);

// The answer body: 32 random bytes r, then AES-256-GCM of paddedAnswerText under the key and
// nonce derived from enc followed by r.
Bytes sealTunnelAnswer(ByteView enc, ByteView exported, const TunnelAnswer& answer);

// Why an answer could not be read.
enum class TunnelAnswerFailure { None, TooShort, Authentication, Plaintext };

struct TunnelAnswerResult {
  std::optional<TunnelAnswer> answer;
  TunnelAnswerFailure failure = TunnelAnswerFailure::None;
};

// Opens an answer body (at least 48 bytes) for the request that had `enc` and `exported`; the
// plaintext must be a JSON object with an integer "s" and a text "b"; other members such as
// "pad" are ignored. Never throws.
TunnelAnswerResult openTunnelAnswer(ByteView enc, ByteView exported, ByteView answerBody);

}  // namespace halyx
