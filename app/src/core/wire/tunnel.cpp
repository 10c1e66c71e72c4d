// tunnel.cpp: sealing and opening tunnel requests and answers.
#include "core/wire/tunnel.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/vault/secret_json.h"
#include "core/wire/json_depth.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

using wire::int64Field;
using wire::textField;

// Appends the id as four bytes through its unsigned bit pattern, most significant first: 1 gives
// 00 00 00 01 and -1 gives ff ff ff ff.
void putBigEndian(Bytes& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// The inverse of putBigEndian over the first four bytes; the caller must supply at least four.
std::int32_t readBigEndian(ByteView bytes) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits = (bits << 8) | bytes[i];
  return static_cast<std::int32_t>(bits);
}

// A compact dump, so each pad space adds exactly one byte. Invalid UTF-8 in a field is replaced
// rather than thrown on, and members come out in sorted key order.
std::string compactCall(const TunnelCall& call, std::size_t padSize) {
  const nlohmann::json object = {{"m", call.method}, {"p", call.path},  {"t", call.token},
                                 {"b", call.body},   {"ts", call.ts},   {"pad", std::string(padSize, ' ')}};
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct AnswerKeys {
  SecretBytes key;
  SecretBytes nonce;
};

// The AES-GCM key and nonce both come from HKDF-SHA256 over the exported secret with enc followed
// by the salt. The "key" and "nonce" labels keep the two outputs apart, and a fresh salt gives a
// fresh pair each time.
AnswerKeys answerKeys(ByteView enc, ByteView salt, ByteView exported) {
  const Bytes fullSalt = concatBytes({enc, salt});
  return {hkdfSha256(fullSalt, exported, "key", kAesGcmKeySize),
          hkdfSha256(fullSalt, exported, "nonce", kAesGcmNonceSize)};
}

// Parses with exceptions off; malformed text and any value other than an object both give nothing.
std::optional<nlohmann::json> parseObject(ByteView text) {
  auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

// The key id is bound into the HPKE info, and the opener rebuilds info from the body's header. A
// body whose id bytes are altered therefore no longer opens.
Bytes tunnelInfo(std::int32_t keyId) {
  Bytes info(kTunnelInfoPrefix.begin(), kTunnelInfoPrefix.end());
  putBigEndian(info, keyId);
  return info;
}

// For example, 100 bytes plus the tag fit 4096. For 5000 bytes, 5016 exceeds 4096, so the class
// doubles to 8192.
std::size_t tunnelSizeClass(std::size_t plaintextSize) {
  std::size_t size = kTunnelMinSizeClass;
  while (size < plaintextSize + kAesGcmTagSize) size *= 2;
  return size;
}

// The text is dumped twice because pad spaces are never escaped. A bare text of 300 bytes lands in
// class 4096, so 3780 spaces make 4080 bytes, and the 16-byte tag brings that to exactly 4096.
// Each draft is wiped as soon as it has been used.
SecretBytes tunnelPlaintext(const TunnelCall& call) {
  std::string bare = compactCall(call, 0);
  const std::size_t padSize = tunnelSizeClass(bare.size()) - bare.size() - kAesGcmTagSize;
  wipeString(bare);
  std::string padded = compactCall(call, padSize);
  SecretBytes plaintext(padded.begin(), padded.end());
  wipeString(padded);
  return plaintext;
}

namespace {

// A reader for the shape every call's plaintext has: one flat object whose members are texts
// (printable ASCII and the short escapes) or integers, each key once. It passes over the padding
// in one tight loop where the general parser lexes it character by character. It gives up
// (nothing) on anything outside that shape, and then the general parser decides.
class FlatCallReader {
 public:
  explicit FlatCallReader(std::string_view text) : text_(text) {}

  // Each key may appear once. Unknown keys with text values are skipped, and an integer is
  // accepted only under "ts". Every read of text_[at_] follows a check that the text goes on that
  // far.
  std::optional<TunnelCall> read() {
    std::optional<std::string> method, path, body, token, pad;
    std::optional<std::int64_t> ts;
    if (!skipSpace() || text_[at_++] != '{') return std::nullopt;
    for (bool first = true;; first = false) {
      if (!skipSpace()) return std::nullopt;
      // Only an empty object may close right after its opening brace. A "}" after a comma reaches
      // readText, which fails because it is not a quote.
      if (text_[at_] == '}' && first) {
        ++at_;
        break;
      }
      auto key = readText();
      if (!key || !skipSpace() || text_[at_++] != ':' || !skipSpace()) return std::nullopt;
      if (text_[at_] == '"') {
        auto value = readText();
        std::optional<std::string>* slot = *key == "m" ? &method : *key == "p" ? &path : *key == "b" ? &body
                                          : *key == "t" ? &token : *key == "pad" ? &pad : nullptr;
        // A repeated key, or a text under "ts", makes the reader give up, and the general parser
        // then decides.
        if (!value || (slot != nullptr && slot->has_value()) || *key == "ts") return std::nullopt;
        if (slot != nullptr) *slot = std::move(value);
      } else {
        // Any value that is not a text must be a single integer under "ts". Other values such as
        // true, null, arrays or fractions fail here and fall back to the general parser.
        const auto number = readInteger();
        if (!number || *key != "ts" || ts) return std::nullopt;
        ts = number;
      }
      if (!skipSpace()) return std::nullopt;
      const char next = text_[at_++];
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
    // Anything other than white space after the closing brace gives up, as does any missing
    // member.
    if (skipSpace() || !method || !path || !body || !token || !pad || !ts) return std::nullopt;
    // "pad" must be present, but its content is dropped.
    return TunnelCall{std::move(*method), std::move(*path), std::move(*body), std::move(*token), *ts};
  }

 private:
  // Moves past white space; false at the end of the text.
  bool skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
    return at_ < text_.size();
  }

  std::optional<std::string> readText() {
    if (text_[at_++] != '"') return std::nullopt;
    std::string out;
    for (;;) {
      const std::size_t start = at_;
      while (at_ < text_.size() && text_[at_] >= 0x20 && text_[at_] < 0x7f && text_[at_] != '"' && text_[at_] != '\\') {
        ++at_;
      }
      out.append(text_.substr(start, at_ - start));
      // At least one character must follow the stopping character. A closing quote therefore
      // cannot be the last byte, which fits an object that must still end in a brace.
      if (at_ + 1 >= text_.size()) return std::nullopt;
      const char c = text_[at_++];
      if (c == '"') return out;
      if (c != '\\') return std::nullopt;
      const char escaped = unescaped(text_[at_++]);
      if (escaped == 0) return std::nullopt;
      out += escaped;
    }
  }

  static char unescaped(char c) {
    switch (c) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: return 0;  // \u and anything else: the general parser's business
    }
  }

  // An integer without fraction or exponent that fits 64 bits.
  std::optional<std::int64_t> readInteger() {
    const bool negative = text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_++] - '0');
      // Overflow is checked before multiplying. A value of 1844674407370955161 followed by 6 is
      // refused because (max - 6) / 10 is 1844674407370955160; followed by 5 it is still accepted.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    const std::size_t digits = at_ - start;
    // Leading zeros such as 007 and a negative zero are refused here and left to the general
    // parser.
    if (digits == 0 || (digits > 1 && text_[start] == '0') || (negative && value == 0)) return std::nullopt;
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return std::nullopt;
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number may reach one past the positive limit. -9223372036854775808 arrives as
    // 2^63 and maps straight to the minimum, because negating it as an int64 would overflow.
    if (value > limit + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(value);
    return value == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

namespace internal {

std::optional<TunnelCall> parseTunnelPlaintext(ByteView plaintext) {
  // A call is one flat object: anything nested is refused before it is parsed.
  if (!wire::jsonDepthWithin(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()), 1)) {
    return std::nullopt;
  }
  const auto object = parseObject(plaintext);
  if (!object) return std::nullopt;
  auto method = textField(*object, "m");
  auto path = textField(*object, "p");
  auto body = textField(*object, "b");
  auto token = textField(*object, "t");
  const auto ts = int64Field(*object, "ts");
  // "pad" must be a text even though its content is discarded.
  if (!method || !path || !body || !token || !ts || !textField(*object, "pad")) return std::nullopt;
  return TunnelCall{std::move(*method), std::move(*path), std::move(*body), std::move(*token), *ts};
}

}  // namespace internal

std::optional<TunnelCall> readTunnelPlaintext(ByteView plaintext) {
  const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
  // The fast path runs first. When it gives nothing, the general parser has the final say, so a
  // fast-path failure is never final.
  if (auto call = FlatCallReader(text).read()) return call;
  return internal::parseTunnelPlaintext(plaintext);
}

std::optional<TunnelBody> readTunnelBody(ByteView body) {
  // The minimum size guarantees the 4-byte id, the enc and at least a tag. The returned views
  // point into the caller's body, which must outlive them.
  if (body.size() < kTunnelHeaderSize + kAesGcmTagSize || body.size() > kTunnelMaxBody) return std::nullopt;
  return TunnelBody{readBigEndian(body), ByteView(body.data() + 4, kHpkeEncSize),
                    ByteView(body.data() + kTunnelHeaderSize, body.size() - kTunnelHeaderSize)};
}

SealedTunnelRequest sealTunnelRequest(std::int32_t keyId, ByteView publicKey, const TunnelCall& call) {
  SecretBytes plaintext = tunnelPlaintext(call);
  // The AAD is empty. The exporter's 32-byte secret and the enc are kept so the client can open
  // the answer.
  HpkeSealed sealed = hpkeSeal(publicKey, tunnelInfo(keyId), {}, plaintext, kTunnelExportContext, kTunnelExportSize);
  secureWipe(plaintext.data(), plaintext.size());
  Bytes body;
  body.reserve(kTunnelHeaderSize + sealed.ciphertext.size());
  putBigEndian(body, keyId);
  body.insert(body.end(), sealed.enc.begin(), sealed.enc.end());
  body.insert(body.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  // enc is returned twice: once inside the posted body and once on its own for openTunnelAnswer.
  return {std::move(body), std::move(sealed.enc), std::move(sealed.exported)};
}

namespace {

TunnelOpenResult openedCall(std::optional<HpkeOpened> opened, const TunnelBody& body) {
  if (!opened) return {std::nullopt, TunnelOpenFailure::Sealed};
  auto call = readTunnelPlaintext(opened->plaintext);
  if (!call) return {std::nullopt, TunnelOpenFailure::Plaintext};
  // enc is copied out of the body's view so the opened request outlives the posted bytes.
  return {OpenedTunnelRequest{std::move(*call), Bytes(body.enc.begin(), body.enc.end()), std::move(opened->exported)},
          TunnelOpenFailure::None};
}

}  // namespace

TunnelOpenResult openTunnelRequest(ByteView secretKey, const TunnelBody& body) {
  // info is rebuilt from the header's key id, so the id sealed under must match the one posted.
  return openedCall(hpkeOpen(secretKey, body.enc, tunnelInfo(body.keyId), {}, body.ciphertext, kTunnelExportContext,
                             kTunnelExportSize),
                    body);
}

TunnelOpenResult openTunnelRequest(ByteView secretKey, ByteView publicKey, const TunnelBody& body) {
  return openedCall(hpkeOpen(secretKey, publicKey, body.enc, tunnelInfo(body.keyId), {}, body.ciphertext,
                             kTunnelExportContext, kTunnelExportSize),
                    body);
}

std::string paddedAnswerText(const TunnelAnswer& answer) {
  nlohmann::json object = {{"s", answer.status}, {"b", answer.body}, {"pad", ""}};
  std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  wipeJson(object);
  // Members are written in key order, "b" before "pad", and every quote inside "b" is escaped,
  // so the last "pad":"" is the member itself.
  const std::string_view emptyPad = R"("pad":"")";
  const std::size_t padSize = tunnelSizeClass(text.size()) - text.size() - kAesGcmTagSize;
  // The insertion point is the closing quote of the last "pad":"": rfind gives its start, and size
  // minus 1 steps to that quote. A 200-byte text gets 3880 spaces there, so it seals to exactly
  // 4096 bytes.
  text.insert(text.rfind(emptyPad) + emptyPad.size() - 1, padSize, ' ');
  return text;
}

Bytes sealTunnelAnswer(ByteView enc, ByteView exported, const TunnelAnswer& answer) {
  std::string text = paddedAnswerText(answer);
  // out starts as the 32-byte salt, and the ciphertext with its tag is appended after it.
  Bytes out = randomBytes(kTunnelResponseSaltSize);
  const AnswerKeys keys = answerKeys(enc, out, exported);
  const Bytes sealed = aesGcmSeal(keys.key, keys.nonce, text, {});
  wipeString(text);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

TunnelAnswerResult openTunnelAnswer(ByteView enc, ByteView exported, ByteView answerBody) {
  // Anything shorter than 48 bytes (32 of salt and a 16-byte tag) cannot hold an answer.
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
  // The parsed object is wiped once its fields are copied, and a body copy that is then refused is
  // wiped too.
  wipeJson(*object);
  // The status must lie between 0 and 999.
  if (!status || !body || *status < 0 || *status > 999) {
    if (body) wipeString(*body);
    return {std::nullopt, TunnelAnswerFailure::Plaintext};
  }
  return {TunnelAnswer{static_cast<int>(*status), std::move(*body)}, TunnelAnswerFailure::None};
}

}  // namespace halyx
