// Requests the policy refuses before anything is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/http/certificate_pins.h"
#include "core/http/http.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

TEST(HttpPolicy, RefusesBeforeConnecting) {
  test::TempDir dir;
  const std::string missingCa = (dir.path() / "missing.pem").string();
  struct Case {
    std::string url;
    std::string pins;
    std::string caFile;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a url", "", "", "invalid URL"},
      {"", "", "", "invalid URL"},
      {std::string("https://127.0.0.2\0/", 19), "", "", "invalid URL"},
      {"ftp://127.0.0.2/x", "", "", "unsupported URL scheme"},
      {"file:///etc/passwd", "", "", "unsupported URL scheme"},
      {"http://127.0.0.2:8080/", "", "", "refusing cleartext http:// to a non-loopback host"},
      {"http://relay.example/", "", "", "refusing cleartext http:// to a non-loopback host"},
      {"https://127.0.0.2:9/", ";", "",
       "pin configuration invalid (expected sha256//<base64>[;sha256//...])"},
      {"https://127.0.0.2:9/", "md5//abc", "",
       "pin configuration invalid (expected sha256//<base64>[;sha256//...])"},
      {"https://127.0.0.2:9/", "", missingCa,
       "cannot use the CA file " + missingCa + " (HALYX_CA_FILE): it cannot be read"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = "GET";
    request.url = c.url;
    request.pins = c.pins;
    request.caFile = c.caFile;
    const HttpResponse response = performHttpRequest(request);
    EXPECT_EQ(response.error, c.error) << c.url;
    EXPECT_EQ(response.status, 0) << c.url;
  }
}

// A CA file that can be read but holds no certificate is refused with its own message, unlike the
// missing file above.
TEST(HttpPolicy, CaFileWithoutCertificatesIsAnError) {
  test::TempDir dir;
  const auto empty = dir.path() / "empty.pem";
  std::ofstream(empty) << "not a certificate\n";
  HttpRequest request;
  request.method = "GET";
  request.url = "https://127.0.0.2:9/";
  request.caFile = empty.string();
  EXPECT_EQ(performHttpRequest(request).error,
            "cannot use the CA file " + empty.string() + " (HALYX_CA_FILE): it holds no certificate");
}

TEST(RelayPins, OnlyFetchedThroughTor) {
  RelayEndpoint loopback;
  loopback.url = "https://127.0.0.1:8443";
  std::string error;
  EXPECT_TRUE(listRelayPins(loopback, error).empty());
  EXPECT_EQ(error, "certificate pins are only fetched through Tor");

  RelayEndpoint noTor;
  noTor.url = "https://127.0.0.2:8443";
  noTor.torReady = false;
  noTor.torSocks = "127.0.0.1:1";  // nothing listens there, and nothing is started
  error.clear();
  EXPECT_TRUE(listRelayPins(noTor, error).empty());
  EXPECT_EQ(error, "Tor did not start. Halyx DM will not connect directly.");
}

}  // namespace
}  // namespace halyx
