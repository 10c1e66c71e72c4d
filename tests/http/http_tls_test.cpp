// Exchanges with a real TLS 1.3 server made from a throw-away PKI, directly and through the
// SOCKS stand-in for Tor.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/http/certificate_pins.h"
#include "core/http/global.h"
#include "core/http/http.h"
#include "support/https_server.h"
#include "support/pki.h"
#include "support/socks_proxy.h"
#include "support/temp_dir.h"

namespace halyx {
namespace {

using namespace std::chrono_literals;

class HttpTls : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::TestPki pki = test::makeTestPki(dir.path());
  test::HttpsTestServer server{pki};

  HttpRequest get(const std::string& path) const {
    HttpRequest request;
    request.method = "GET";
    request.url = server.url() + path;
    request.caFile = pki.rootPem.string();
    return request;
  }
};

TEST_F(HttpTls, TrustsTheCaFileThroughTheSocksProxy) {
  test::SocksProxy proxy;
  HttpRequest request = get("/v1/relay-key");
  request.proxy = proxy.address();
  const HttpResponse response = performHttpRequest(request);
  ASSERT_EQ(response.error, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  EXPECT_TRUE(response.tlsInfo.starts_with("TLSv1.3 TLS_AES_256_GCM_SHA384 ")) << response.tlsInfo;
  EXPECT_EQ(response.tlsInfo.substr(response.tlsInfo.rfind(' ') + 1), server.lastGroup());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/relay-key");
  EXPECT_EQ(requests[0].headers.count("user-agent"), 0u) << "nothing about the client through Tor";

  request.caFile.clear();
  const HttpResponse untrusted = performHttpRequest(request);
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;
  EXPECT_EQ(server.requests().size(), 1u) << "nothing reaches an unverified server";
}

// The CA file is read by the first request that names it and shared by every later one: a change
// to the file, or a file that appears later, takes effect only at the next start.
TEST_F(HttpTls, TheCaFileIsReadOncePerProcess) {
  const auto ca = dir.path() / "ca-copy.pem";
  std::filesystem::copy_file(pki.rootPem, ca);
  HttpRequest request = get("/");
  request.caFile = ca.string();
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(performHttpRequest(request).status, 200) << call;
    std::ofstream(ca, std::ios::trunc) << "not a certificate\n";
  }

  const auto later = dir.path() / "later.pem";
  request.caFile = later.string();
  const std::string missing = "cannot use the CA file " + later.string() + " (HALYX_CA_FILE): it cannot be read";
  EXPECT_EQ(performHttpRequest(request).error, missing);
  std::filesystem::copy_file(pki.rootPem, later);
  EXPECT_EQ(performHttpRequest(request).error, missing);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpTls, OneCertificateOfTheChainMustCarryAPin) {
  const test::TestPki other = test::makeTestPki(dir.path() / "other");
  const std::string mismatch =
      "TLS public key pin mismatch: no certificate in the chain matches a configured pin";
  struct Case {
    std::string pins;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"sha256//" + pki.leafPin, ""},
      {"sha256//" + pki.intermediatePin, ""},
      {"sha256//" + pki.rootPin, ""},
      {" sha256//" + other.leafPin + " ; junk ; sha256//" + pki.intermediatePin + " ", ""},
      {"sha256//" + other.leafPin, mismatch},
      {"sha256//" + other.rootPin + ";sha256//" + other.intermediatePin, mismatch},
      {"sha256//", mismatch},
  };
  for (const auto& c : cases) {
    HttpRequest request = get("/pinned");
    request.pins = c.pins;
    const HttpResponse response = performHttpRequest(request);
    EXPECT_EQ(response.error, c.error) << c.pins;
    EXPECT_EQ(response.status, c.error.empty() ? 200 : 0) << c.pins;
  }
}

TEST_F(HttpTls, PinsDoNotReplaceChainVerification) {
  HttpRequest request = get("/pinned");
  request.caFile.clear();
  request.pins = "sha256//" + pki.leafPin;
  const HttpResponse response = performHttpRequest(request);
  EXPECT_EQ(response.status, 0);
  EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
  EXPECT_EQ(response.error.find("pin mismatch"), std::string::npos) << response.error;
}

TEST_F(HttpTls, BodyIsCappedAtEightMebibytes) {
  server.respond([](const test::RecordedRequest& request) {
    test::CannedResponse response;
    response.body.assign(kMaxResponseBody + (request.target == "/over" ? 1 : 0), 'b');
    return response;
  });
  const HttpResponse exact = performHttpRequest(get("/exact"));
  EXPECT_EQ(exact.error, "");
  EXPECT_EQ(exact.body.size(), kMaxResponseBody);
  const HttpResponse over = performHttpRequest(get("/over"));
  EXPECT_NE(over.error, "");
  EXPECT_EQ(over.status, 0);
}

TEST_F(HttpTls, SendsTheHeadersAndBodyOfEachMethod) {
  struct Case {
    std::string method;
    std::string body;
    std::string contentType;
    std::string sentType;  // "-" = no Content-Type header
  };
  const std::vector<Case> cases = {
      {"GET", "", "", "-"},
      {"DELETE", "", "", "-"},
      {"POST", "", "", "application/json"},
      {"PUT", "", "", "application/json"},
      {"POST", "{\"a\":1}", "", "application/json"},
      {"PATCH", std::string("\0\1binary\0", 9), "application/octet-stream", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    HttpRequest request = get("/v1/call");
    request.method = c.method;
    request.body = c.body;
    request.contentType = c.contentType;
    request.bearerToken = "token-123";
    ASSERT_EQ(performHttpRequest(request).error, "") << c.method;
    const auto received = server.requests().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.body, c.method == "GET" ? "" : c.body) << c.method;
    const auto type = received.headers.find("content-type");
    EXPECT_EQ(type == received.headers.end() ? "-" : type->second, c.sentType) << c.method;
    EXPECT_EQ(received.headers.at("accept"), "application/json") << c.method;
    EXPECT_EQ(received.headers.at("authorization"), "Bearer token-123") << c.method;
    EXPECT_EQ(received.headers.at("user-agent"), "HalyxDM/0.1") << c.method;
    EXPECT_EQ(received.headers.count("expect"), 0u) << c.method;
  }
}

TEST_F(HttpTls, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  server.respond([](const test::RecordedRequest& request) {
    test::CannedResponse response;
    response.status = request.target == "/moved" ? 302 : 500;
    response.headers["Location"] = "/elsewhere";
    response.body = "{}";
    return response;
  });
  const HttpResponse moved = performHttpRequest(get("/moved"));
  EXPECT_EQ(moved.error, "");
  EXPECT_EQ(moved.status, 302);
  const HttpResponse failed = performHttpRequest(get("/failing"));
  EXPECT_EQ(failed.error, "");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(server.requests().size(), 2u) << "the redirect was followed";
}

TEST_F(HttpTls, AbortFlagEndsASlowTransfer) {
  server.respond([](const test::RecordedRequest&) {
    test::CannedResponse response;
    response.body.assign(200, 's');
    response.dripInterval = 100ms;  // 20 seconds for the whole body
    return response;
  });
  std::thread logout([] {
    std::this_thread::sleep_for(300ms);
    abortAllTransfers();
  });
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse response = performHttpRequest(get("/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  logout.join();
  clearTransferAbort();
  EXPECT_EQ(response.status, 0);
  EXPECT_NE(response.error.find("aborted"), std::string::npos) << response.error;
  EXPECT_LT(took, 10s) << "the transfer ran on instead of stopping";
}

TEST_F(HttpTls, ListsEveryCertificateWithItsPin) {
  std::string error;
  const auto pins = fetchCertificatePins(server.url(), "", "", "", pki.rootPem.string(), error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].pin, "sha256//" + pki.leafPin);
  EXPECT_EQ(pins[1].pin, "sha256//" + pki.intermediatePin);
  EXPECT_FALSE(pins[0].subject.empty());
  EXPECT_NE(pins[0].subject, pins[1].subject);

  const auto untrusted = fetchCertificatePins(server.url(), "", "", "", "", error);
  EXPECT_TRUE(untrusted.empty());
  EXPECT_NE(error, "");
}

TEST(HttpCleartext, AllowedOnlyToLoopbackAndSaysSo) {
  test::HttpsTestServer server(std::nullopt, "127.0.0.1");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    HttpRequest request;
    request.method = "GET";
    request.url = "http://" + host + ":" + std::to_string(server.port()) + "/healthz";
    const HttpResponse response = performHttpRequest(request);
    EXPECT_EQ(response.error, "") << host;
    EXPECT_EQ(response.status, 200) << host;
    EXPECT_EQ(response.tlsInfo, "loopback (no TLS)") << host;
  }
}

}  // namespace
}  // namespace halyx
