// print_config.cpp: --print-config's text.
#include "main/print_config.h"

#include <sstream>

namespace halyx {
namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// Pins and the signing key are only reported as present or absent, so their contents never reach
// the output.
const char* setOrNot(const std::string& value) { return value.empty() ? "not set" : "set"; }

void describeEndpoint(std::ostringstream& out, const std::string& title,
                      const RelayEndpoint& endpoint) {
  // The url and the Tor status are printed as they stand, with a placeholder when empty.
  out << title << "\n"
      << "  url: " << (endpoint.url.empty() ? "(not set)" : endpoint.url) << "\n"
      << "  enabled: " << yesNo(endpoint.enabled) << "\n"
      << "  pins: " << setOrNot(endpoint.pins) << "\n"
      << "  signing key: " << setOrNot(endpoint.signingKey) << "\n"
      << "  tor: " << (endpoint.torStatus.empty() ? "not checked" : endpoint.torStatus) << "\n";
}

}  // namespace

std::string describeConfig(const std::string& profile, const AppConfig& config) {
  std::ostringstream out;
  out << "profile: " << profile << "\n"
      << "data directory: " << config.dataDir.string() << "\n";
  // One block per relay kind in kRelayKinds order, then the mail store last, all in the same
  // layout.
  for (const RelayKind kind : kRelayKinds) {
    describeEndpoint(out, "relay " + relayLabel(kind) + ":", config.relay(kind));
  }
  describeEndpoint(out, "mail store:", config.mail);
  return out.str();
}

}  // namespace halyx
