// encoding.cpp: base64 and hex through libsodium's constant-time codecs.
#include "core/crypto/encoding.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>

#include "core/crypto/error.h"

namespace halyx {
namespace {

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::string base64Encode(ByteView data) {
  const std::size_t length = sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(length, '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(length - 1);  // the codec writes a terminator
  return out;
}

std::string base64EncodePublic(ByteView data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  // OpenSSL takes an int length: larger inputs are encoded in pieces of whole 3-byte groups.
  constexpr std::size_t kPiece = 3 * (1 << 20);
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < data.size(); offset += kPiece) {
    const std::size_t length = std::min(kPiece, data.size() - offset);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        data.data() + offset, static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

Bytes base64Decode(std::string_view text) {
  // Padded base64 always comes in whole groups of four; checking that first also makes the
  // output bound below exact.
  if (text.size() % 4 != 0) throw CryptoError("invalid base64");
  if (text.empty()) return {};
  // libsodium 1.0.18 reads bytes of 0x80 and above as digits; only the alphabet may reach it.
  for (const char c : text) {
    if (!isBase64Character(c)) throw CryptoError("invalid base64");
  }
  Bytes out(text.size() / 4 * 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // No characters to ignore, so any white space stops the decoder and fails the end check.
  const int result = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                       &written, &end, sodium_base64_VARIANT_ORIGINAL);
  if (result != 0 || end != text.data() + text.size()) throw CryptoError("invalid base64");
  out.resize(written);
  return out;
}

std::string hexEncode(ByteView data) {
  std::string out(data.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data.data(), data.size());
  out.pop_back();
  return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes concatBytes(std::initializer_list<ByteView> parts) {
  std::size_t total = 0;
  for (const ByteView part : parts) total += part.size();
  Bytes out;
  out.reserve(total);
  for (const ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace halyx
