// pins.cpp: pin configuration and certificate pins.
#include "core/http/pins.h"

#include <openssl/crypto.h>

#include <sstream>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"

namespace halyx {
namespace {

std::string trimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Only the space character is trimmed, not tabs or newlines. An all-space piece becomes empty
  // and is then dropped by the prefix check.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<std::string> parsePinList(const std::string& text) {
  constexpr std::string_view kPrefix = "sha256//";
  std::vector<std::string> pins;
  std::stringstream pieces(text);
  std::string piece;
  // For example, " sha256//AAA ; sha256//BBB;md5//x" gives {"AAA", "BBB"}, and an empty text gives
  // no pins.
  while (std::getline(pieces, piece, ';')) {
    piece = trimSpaces(piece);
    if (piece.starts_with(kPrefix)) pins.push_back(piece.substr(kPrefix.size()));
  }
  return pins;
}

std::string spkiPin(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  // i2d allocates `der` and returns its length; a non-positive length returns before `der` is
  // used.
  if (length <= 0) return "";
  const std::string pin = base64Encode(sha256(ByteView(der, static_cast<std::size_t>(length))));
  OPENSSL_free(der);
  return pin;
}

}  // namespace halyx
