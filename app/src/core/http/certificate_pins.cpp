// certificate_pins.cpp: the certificate chain listing.
#include "core/http/certificate_pins.h"

#include <openssl/pem.h>

#include "core/http/http.h"
#include "core/http/pins.h"
#include "core/http/tor.h"
#include "core/http/transfer.h"
#include "core/http/url.h"

namespace halyx {
namespace {

// Counts and drops the body, still under the size cap.
size_t discardBody(char*, size_t size, size_t count, void* userData) {
  auto* received = static_cast<size_t*>(userData);
  // `userData` is the byte count owned by fetchCertificatePins. Returning 0 for a non-empty chunk
  // makes libcurl end with a write error, so a body over kMaxResponseBody fails the whole listing.
  if (*received + size * count > kMaxResponseBody) return 0;
  *received += size * count;
  return size * count;
}

std::string pinOfPem(const std::string& pem) {
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = text ? PEM_read_bio_X509(text, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(text);
  if (certificate == nullptr) return "";
  // The "sha256//" prefix makes the value ready to paste into a pin configuration, where
  // parsePinList strips it again.
  const std::string pin = "sha256//" + spkiPin(certificate);
  X509_free(certificate);
  return pin;
}

CertificatePin readCertificate(const curl_slist* lines) {
  CertificatePin out;
  for (const curl_slist* line = lines; line != nullptr; line = line->next) {
    const std::string text = line->data;
    // libcurl reports each certificate as "Name:value" lines; substr(8) and substr(5) cut exactly
    // "Subject:" and "Cert:". A later line with the same name overwrites the earlier one.
    if (text.starts_with("Subject:")) out.subject = text.substr(8);
    if (text.starts_with("Cert:")) out.pin = pinOfPem(text.substr(5));
  }
  return out;
}

}  // namespace

std::vector<CertificatePin> fetchCertificatePins(const std::string& url, const std::string& proxy,
                                                 const std::string& proxyUser,
                                                 const std::string& proxyPassword,
                                                 const std::string& caFile, std::string& errorOut) {
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    errorOut = "curl init failed";
    return {};
  }
  TransferState state;
  // No pins are passed, so the listing still works when configured pins no longer match the
  // server.
  const TransferTarget target{url, proxy, proxyUser, proxyPassword, caFile, {}};
  if (auto error = configureTransfer(handle.get(), target, state); !error.empty()) {
    errorOut = error;
    return {};
  }
  size_t received = 0;
  // CERTINFO must be set before the transfer so the chain is kept for reading afterwards.
  curl_easy_setopt(handle.get(), CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discardBody);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &received);
  const CURLcode result = curl_easy_perform(handle.get());
  if (result != CURLE_OK) {
    errorOut = curl_easy_strerror(result);
    return {};
  }
  curl_certinfo* chain = nullptr;
  // A successful transfer can still leave no chain, for instance over plain http, and that is
  // reported as an error.
  if (curl_easy_getinfo(handle.get(), CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr ||
      chain->num_of_certs <= 0) {
    errorOut = "no certificate info";
    return {};
  }
  std::vector<CertificatePin> pins;
  // Order follows the chain as libcurl returns it, so index 0 is the server's own certificate.
  for (int i = 0; i < chain->num_of_certs; ++i) pins.push_back(readCertificate(chain->certinfo[i]));
  return pins;
}

std::vector<CertificatePin> listRelayPins(RelayEndpoint& endpoint, std::string& errorOut) {
  // A loopback URL could be reached without Tor, so it is refused first. ensureTor may start Tor
  // and fills the proxy fields that are passed on next.
  if (isLoopbackUrl(endpoint.url)) {
    errorOut = "certificate pins are only fetched through Tor";
    return {};
  }
  if (!ensureTor(endpoint)) {
    errorOut = "Tor did not start. Halyx DM will not connect directly.";
    return {};
  }
  return fetchCertificatePins(endpoint.url, endpoint.proxy, endpoint.proxyUser,
                              endpoint.proxyPassword, endpoint.caFile, errorOut);
}

std::string certificatePinsText(const std::vector<CertificatePin>& pins, const std::string& error) {
  // An error wins over any pins, and an empty list with no error still prints an error line.
  if (!error.empty() || pins.empty()) {
    return "error: " + (error.empty() ? std::string("the server presented no certificate") : error) + "\n";
  }
  std::string text;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    text += "[" + std::to_string(i) + "] " + pins[i].subject + "\n    " + pins[i].pin + "\n";
  }
  return text;
}

}  // namespace halyx
