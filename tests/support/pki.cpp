// pki.cpp: building the throw-away certificate hierarchy with OpenSSL's key and X.509 API.
#include "support/pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace halyx::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Every certificate's notBefore is set this far in the past, and kDay is built from it.
constexpr long kHour = 60 * 60;

// Turns a failed OpenSSL step into std::runtime_error naming the step, e.g. "test PKI: X509_sign
// failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

KeyPtr newP256Key() {
  // EVP_EC_gen returns null when generation fails, which check turns into an exception.
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "P-256 key generation");
  return key;
}

// Eight random hex digits: names this PKI's files and subjects apart from any other's.
std::string randomTag() {
  // Four random bytes, each printed as two lowercase hex digits, give the eight-character tag.
  std::array<unsigned char, 4> bytes{};
  check(RAND_bytes(bytes.data(), bytes.size()) == 1, "RAND_bytes");
  std::string tag;
  for (const unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    tag += hex;
  }
  return tag;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context carries issuer and subject so the "hash" and "keyid:always" extensions can read
  // their keys; for a self-signed certificate the issuer passed is the certificate itself.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  const int added = X509_add_ext(cert, extension, -1);
  // X509_add_ext stores its own copy, so the local extension is freed whether or not adding
  // worked, and the check comes after the free.
  X509_EXTENSION_free(extension);
  check(added == 1, "X509_add_ext");
}

void setRandomSerial(X509* cert) {
  std::array<unsigned char, 16> serial{};
  check(RAND_bytes(serial.data(), serial.size()) == 1, "RAND_bytes");
  // Clearing the top bit of the first byte keeps the 128-bit big-endian value non-negative once
  // encoded as a DER integer.
  serial[0] &= 0x7f;  // positive, as serial numbers must be
  BIGNUM* number = BN_bin2bn(serial.data(), serial.size(), nullptr);
  // The value is written into the serial field the certificate already has; the BIGNUM is freed
  // before checking so nothing leaks on failure.
  const bool set = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  check(set, "serial number");
}

void setSubject(X509* cert, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(cert);
  const auto add = [name](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
  };
  // The && stops at the first failure, so CN is only added after O succeeded.
  check(add("O", "Halyx DM test") && add("CN", commonName), "subject name");
}

void addCaExtensions(X509* cert, X509* signer) {
  addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
}

void addLeafExtensions(X509* cert, X509* signer) {
  addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
  addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  // Hostname checks against the leaf match these loopback addresses and the name localhost.
  addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,DNS:localhost");
}

struct CertRequest {
  std::string commonName;
  long validForSeconds = 0;  // from now; every certificate starts an hour ago
  bool isCa = false;
};

// A certificate for `key` named after `request`, issued and signed by `issuer` with `issuerKey`,
// or self-signed when `issuer` is null.
CertPtr makeCertificate(const CertRequest& request, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  // Steps run in this order: the issuer name, the public key and then the key identifiers, because
  // the subject key identifier hashes the key set just before it and the authority key identifier
  // reads the signer's.
  CertPtr cert(X509_new(), &X509_free);
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");
  setRandomSerial(cert.get());
  setSubject(cert.get(), request.commonName);
  // With no issuer the certificate is its own signer, so its issuer name equals its subject and
  // its authority key identifier points at its own key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
  // notAfter is now plus validForSeconds, so a leaf asked for kDay has a window of 25 hours
  // counting the hour back.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), request.validForSeconds) != nullptr,
        "validity");
  check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (request.isCa) {
    addCaExtensions(cert.get(), signer);
  } else {
    addLeafExtensions(cert.get(), signer);
  }
  // Signed with SHA-256 by the issuer's key, or by the certificate's own key when self-signed.
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

BioPtr openForWriting(const std::filesystem::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
  check(bio != nullptr, "opening a PEM file");
  return bio;
}

void writeCertificates(const std::filesystem::path& path, const std::vector<X509*>& certs) {
  const BioPtr bio = openForWriting(path);
  // Certificates are written in the order given; makeTestPki passes the leaf before the
  // intermediate.
  for (X509* cert : certs) check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
}

void writePrivateKey(const std::filesystem::path& path, EVP_PKEY* key) {
  const BioPtr bio = openForWriting(path);
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  // After writing, only the owner may read or write the key file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string pinOf(X509* cert) {
  unsigned char* der = nullptr;
  // i2d_PUBKEY allocates the DER buffer because der starts null; OPENSSL_free releases it once
  // hashed.
  const int length = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  check(length > 0, "i2d_PUBKEY");
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  const int hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest.data(), &digestLength,
                                EVP_sha256(), nullptr);
  OPENSSL_free(der);
  check(hashed == 1, "EVP_Digest");
  // Base64 takes 4 characters per 3 bytes rounded up, plus one for the NUL EVP_EncodeBlock writes:
  // 32 digest bytes give 4*11+1 = 45, 44 are written, and the resize drops the NUL.
  std::string base64(4 * ((digestLength + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                      static_cast<int>(digestLength));
  base64.resize(static_cast<std::size_t>(written));
  return base64;
}

std::string subjectOf(X509* cert) {
  // Passing a null buffer makes OpenSSL allocate the text, which must then be freed with
  // OPENSSL_free.
  char* text = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
  check(text != nullptr, "X509_NAME_oneline");
  std::string subject(text);
  OPENSSL_free(text);
  return subject;
}

}  // namespace

TestPki makeTestPki(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // One tag is shared by the three file names and the two CA subjects of this call.
  const std::string tag = randomTag();
  const KeyPtr rootKey = newP256Key();
  const KeyPtr intermediateKey = newP256Key();
  const KeyPtr leafKey = newP256Key();
  // Root and intermediate get 30 days, the leaf one day; all three start an hour back.
  constexpr long kDay = 24 * kHour;
  const CertPtr root = makeCertificate({"Halyx test root " + tag, 30 * kDay, true}, rootKey.get(), nullptr, nullptr);
  const CertPtr intermediate = makeCertificate({"Halyx test intermediate " + tag, 30 * kDay, true},
                                               intermediateKey.get(), root.get(), rootKey.get());
  // The leaf's CN is "localhost"; the addresses it serves come from its subject alternative names.
  const CertPtr leaf =
      makeCertificate({"localhost", kDay, false}, leafKey.get(), intermediate.get(), intermediateKey.get());

  TestPki pki;
  pki.rootPem = dir / ("pki-" + tag + "-root.pem");
  pki.chainPem = dir / ("pki-" + tag + "-chain.pem");
  pki.leafKeyPem = dir / ("pki-" + tag + "-leaf-key.pem");
  writeCertificates(pki.rootPem, {root.get()});
  // The chain file holds the leaf first and then the intermediate; the root is written to a file
  // of its own.
  writeCertificates(pki.chainPem, {leaf.get(), intermediate.get()});
  writePrivateKey(pki.leafKeyPem, leafKey.get());
  pki.rootPin = pinOf(root.get());
  pki.intermediatePin = pinOf(intermediate.get());
  pki.leafPin = pinOf(leaf.get());
  pki.rootSubject = subjectOf(root.get());
  pki.intermediateSubject = subjectOf(intermediate.get());
  pki.leafSubject = subjectOf(leaf.get());
  return pki;
}

std::string spkiPinOf(const std::filesystem::path& certificatePem) {
  const BioPtr bio(BIO_new_file(certificatePem.c_str(), "r"), &BIO_free);
  check(bio != nullptr, "opening a PEM file");
  // Only the first certificate in the file is read; any others are ignored.
  const CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  check(cert != nullptr, "reading a certificate");
  return pinOf(cert.get());
}

}  // namespace halyx::test
