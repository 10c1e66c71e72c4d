// certificate_pins.h: listing the certificates a server presents with their pins, so a user can
// copy pins into the configuration.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"

namespace halyx {

struct CertificatePin {
  std::string subject;  // as the TLS library prints it
  std::string pin;      // "sha256//<base64>"; empty when the certificate could not be read
};

// Connects once under the transfer policy (no pins) and lists every certificate presented, in
// order. On failure returns nothing and sets `errorOut`.
std::vector<CertificatePin> fetchCertificatePins(const std::string& url, const std::string& proxy,
                                                 const std::string& proxyUser,
                                                 const std::string& proxyPassword,
                                                 const std::string& caFile, std::string& errorOut);

// The listing for a relay endpoint: only ever through Tor, never to a loopback URL.
std::vector<CertificatePin> listRelayPins(RelayEndpoint& endpoint, std::string& errorOut);

// The listing as the settings show it: per certificate i from 0, "[i] <subject>" and under it
// "    <pin>"; on failure "error: <error>". Every line ends in "\n".
std::string certificatePinsText(const std::vector<CertificatePin>& pins, const std::string& error);

}  // namespace halyx
