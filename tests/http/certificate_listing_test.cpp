// The certificate pin listing the settings show: its text for a chain and for a failure.
#include "core/http/certificate_pins.h"

#include <gtest/gtest.h>

namespace halyx {
namespace {

TEST(CertificateListing, NumbersEachCertificateWithItsPinUnderIt) {
  const std::vector<CertificatePin> chain = {{"CN=relay.example", "sha256//AAAA"},
                                             {"CN=Example CA", "sha256//BBBB"}};
  EXPECT_EQ(certificatePinsText(chain, ""),
            "[0] CN=relay.example\n    sha256//AAAA\n[1] CN=Example CA\n    sha256//BBBB\n");
}

TEST(CertificateListing, AFailureIsOneErrorLine) {
  struct Case {
    std::vector<CertificatePin> pins;
    std::string error;
    std::string text;
  };
  const Case cases[] = {
      {{}, "Could not resolve host", "error: Could not resolve host\n"},
      // A failure reported next to a partial chain still reads as a failure.
      {{{"CN=x", "sha256//A"}}, "timed out", "error: timed out\n"},
      // A chain with nothing in it is no listing at all.
      {{}, "", "error: the server presented no certificate\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(certificatePinsText(c.pins, c.error), c.text);
  }
}

// What the settings' pin job shows when the relay cannot be reached through Tor.
TEST(CertificateListing, ARelayThatIsNotReachedThroughTorListsAnError) {
  RelayEndpoint endpoint;
  endpoint.url = "https://127.0.0.1:1";
  std::string error;
  const std::vector<CertificatePin> pins = listRelayPins(endpoint, error);
  EXPECT_TRUE(certificatePinsText(pins, error).starts_with("error: "));
}

}  // namespace
}  // namespace halyx
