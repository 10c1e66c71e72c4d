// http_client.cpp: the client's CPU time for one relay request, measured on the calling thread
// (the TLS server runs on threads of its own in the same process and is not counted). Every
// request opens a fresh TLS 1.3 connection to a local test server, as the program does.
// (a) performHttpRequest with the shared trust store (the system's anchors and the test CA file,
//     loaded once per process).
// (b) The same policy as it ran before the store was shared: a fresh libcurl handle that loads the
//     system's bundle and folder for every request and adds the CA file in the TLS context.
// Baseline: a fresh libcurl handle trusting only the test root (given as a blob), with the same
// TLS 1.3 connection and request: the floor of one request on a fresh connection.
// Run it inside a loopback-only network namespace: unshare --net sh -c 'ip link set lo up; ...'.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/http/global.h"
#include "core/http/http.h"
#include "support/file_text.h"
#include "support/https_server.h"
#include "support/pki.h"
#include "support/ratio.h"

namespace {

using namespace halyx;

struct Server {
  Server() {
    char folder[] = "/tmp/halyx-bench-http-XXXXXX";
    root = mkdtemp(folder);
    pki = test::makeTestPki(root);
    server = std::make_unique<test::HttpsTestServer>(pki, "127.0.0.2");
    rootPem = test::readFileText(pki.rootPem);
  }
  ~Server() {
    server.reset();
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
  test::TestPki pki;
  std::unique_ptr<test::HttpsTestServer> server;
  std::string rootPem;
};

Server& server() {
  static Server instance;
  return instance;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `request` once per iteration and reports its CPU time on this thread as the iteration's.
template <typename Request>
void measureCpu(benchmark::State& state, Request request) {
  for (auto _ : state) {
    const double before = threadCpuSeconds();
    if (!request()) {
      state.SkipWithError("the request failed");
      return;
    }
    state.SetIterationTime(threadCpuSeconds() - before);
  }
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A fresh handle with TLS 1.3 and verification on, answering whether the GET returned 200.
bool plainCurlGet(const std::function<void(CURL*)>& trust) {
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, (server().server->url() + "/").c_str());
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  trust(handle);
  long status = 0;
  const bool ok = curl_easy_perform(handle) == CURLE_OK &&
                  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_easy_cleanup(handle);
  return ok;
}

void BM_RequestWithSharedTrust(benchmark::State& state) {
  HttpRequest request;
  request.method = "GET";
  request.url = server().server->url() + "/";
  request.caFile = server().pki.rootPem.string();
  measureCpu(state, [&] { return performHttpRequest(request).status == 200; });
}
BENCHMARK(BM_RequestWithSharedTrust)->UseManualTime()->Unit(benchmark::kMillisecond);

CURLcode addTestRoot(CURL*, void* context, void*) {
  BIO* file = BIO_new_file(server().pki.rootPem.c_str(), "r");
  X509* root = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
  BIO_free(file);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context)), root);
  X509_free(root);
  return CURLE_OK;
}

void BM_RequestLoadingTheSystemBundle(benchmark::State& state) {
  measureCpu(state, [] {
    return plainCurlGet([](CURL* handle) {
      curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addTestRoot);
    });
  });
}
BENCHMARK(BM_RequestLoadingTheSystemBundle)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FreshConnectionFloor(benchmark::State& state) {
  measureCpu(state, [] {
    return plainCurlGet([](CURL* handle) {
      curl_blob blob{server().rootPem.data(), server().rootPem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    });
  });
}
BENCHMARK(BM_FreshConnectionFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  initHttpLibrary();
  const std::string floor =
      "a fresh libcurl handle trusting only the test root (a PEM blob), one TLS 1.3 connection and GET; "
      "CPU time of the calling thread";
  return halyx::bench::runWithRatios(argc, argv,
                                     {{"BM_RequestWithSharedTrust/manual_time", "BM_FreshConnectionFloor/manual_time",
                                       floor},
                                      {"BM_RequestLoadingTheSystemBundle/manual_time",
                                       "BM_FreshConnectionFloor/manual_time", floor}});
}
