// trust_store.h: the certificate authorities every HTTPS request trusts: the system's bundle and
// folder (where libcurl would look) plus the PEM file HALYX_CA_FILE names. Reading and parsing
// the system bundle costs far more CPU than the rest of a request, so the store is built once per
// process and shared by every TLS context; a change to the files takes effect at the next start.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace halyx {

// A shared store, or why it could not be built.
struct TrustStore {
  X509_STORE* store = nullptr;  // owned by the process-wide cache; up-reference it to keep it
  std::string error;            // the text every request that needs the store fails with
};

// The store for `caFile` (empty: the system's anchors only), built at the first call for that
// file and the same afterwards, failures included: a CA file that cannot be read or holds no
// certificate gives "cannot use the CA file <file> (HALYX_CA_FILE): it cannot be read" or
// "...: it holds no certificate" for the rest of the process. Safe on any thread.
const TrustStore& sharedTrustStore(const std::string& caFile);

}  // namespace halyx
