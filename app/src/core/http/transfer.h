// transfer.h: the transfer policy shared by every exchange and by the certificate listing:
// scheme rules, TLS 1.3 with the chosen groups and suites, trust anchors, pins, time-outs, proxy,
// no redirects, and the abort flag.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace halyx {

// Where one transfer goes and how.
struct TransferTarget {
  std::string url;
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
  std::string caFile;
  std::vector<std::string> pins;  // pin values; empty for ordinary CA validation only
};

// What a transfer's callbacks share with it. The TLS callbacks reach it through the TLS context,
// never through a global.
struct TransferState {
  std::vector<std::string> pins;
  X509_STORE* trust = nullptr;  // the process's shared store (system anchors and the CA file)
  bool pinMismatch = false;
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The name of the key-exchange group a TLS connection negotiated, spelled as the group list
// spells it ("X25519", "P-256", "X25519MLKEM768"); empty when unknown.
std::string negotiatedGroupName(const SSL* ssl);

// Applies the policy to `handle` for `target`. Returns an error text (nothing is sent then), or
// empty when the transfer may run. `state` must outlive the transfer.
std::string configureTransfer(CURL* handle, const TransferTarget& target, TransferState& state);

}  // namespace halyx
