// pki.h: a throw-away certificate hierarchy (root -> intermediate -> leaf, ECDSA P-256) for TLS
// servers in tests, with the SPKI pins and subjects tests compare against.
#pragma once

#include <filesystem>
#include <string>

namespace halyx::test {

struct TestPki {
  std::filesystem::path rootPem;     // root certificate (PEM): the trust anchor tests hand to clients
  std::filesystem::path chainPem;    // leaf certificate then intermediate (PEM), what a server presents
  std::filesystem::path leafKeyPem;  // the leaf's private key (PEM, PKCS#8, unencrypted)
  // base64 (standard, with "=") of SHA-256 of each certificate's DER SubjectPublicKeyInfo (44 chars)
  std::string rootPin, intermediatePin, leafPin;
  // X509_NAME_oneline text of each subject ("/O=.../CN=...")
  std::string rootSubject, intermediateSubject, leafSubject;
};

// Makes fresh keys and certificates and writes them into `dir` (created when missing) under names
// unique to this call, so two PKIs can share a folder. The leaf is valid from an hour ago to a day
// from now for 127.0.0.1, 127.0.0.2, 127.0.0.3 and "localhost", for server authentication; the
// two CA certificates are critical CA:TRUE with keyCertSign. Throws std::runtime_error on failure.
TestPki makeTestPki(const std::filesystem::path& dir);

// The pin (as in TestPki) of the first certificate in a PEM file.
std::string spkiPinOf(const std::filesystem::path& certificatePem);

}  // namespace halyx::test
