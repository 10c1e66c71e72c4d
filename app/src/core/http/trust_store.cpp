// trust_store.cpp: building the shared certificate store once per CA file.
#include "core/http/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace halyx {
namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A built store and what callers see of it; the store is freed when the process ends.
struct CachedStore {
  StorePtr owner;
  TrustStore view;
};

// Where this libcurl looks for the system's authorities when a transfer names none.
struct SystemAnchors {
  std::string bundle;
  std::string folder;
};

SystemAnchors systemAnchors() {
  SystemAnchors anchors;
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return anchors;
  char* bundle = nullptr;
  char* folder = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) anchors.bundle = bundle;
  if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr) anchors.folder = folder;
  curl_easy_cleanup(probe);
  return anchors;
}

// Adds every certificate of a PEM file; a missing, unreadable or empty file is an error, never a
// silent fall-back to the system's anchors alone.
std::string addCaFile(X509_STORE* store, const std::string& caFile) {
  const std::string problem = "cannot use the CA file " + caFile + " (HALYX_CA_FILE)";
  BIO* file = BIO_new_file(caFile.c_str(), "r");
  if (file == nullptr) {
    ERR_clear_error();
    return problem + ": it cannot be read";
  }
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  BIO_free(file);
  ERR_clear_error();  // the read that ends the loop leaves an error behind
  if (added == 0) return problem + ": it holds no certificate";
  return "";
}

CachedStore failed(std::string error) { return {nullptr, {nullptr, std::move(error)}}; }

CachedStore buildStore(const std::string& caFile) {
  StorePtr store(X509_STORE_new());
  if (!store) return failed("cannot build the certificate store");
  // The flags libcurl sets on a store it builds: the trusted issuer is preferred over one the
  // server sends, and an anchor may be an intermediate.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  const SystemAnchors system = systemAnchors();
  if (!system.bundle.empty() && X509_STORE_load_file(store.get(), system.bundle.c_str()) != 1) {
    ERR_clear_error();
    return failed("error setting certificate file: " + system.bundle);
  }
  if (!system.folder.empty() && X509_STORE_load_path(store.get(), system.folder.c_str()) != 1) {
    ERR_clear_error();
    return failed("error setting certificate path: " + system.folder);
  }
  if (!caFile.empty()) {
    if (std::string error = addCaFile(store.get(), caFile); !error.empty()) return failed(std::move(error));
  }
  X509_STORE* view = store.get();
  return {std::move(store), {view, ""}};
}

}  // namespace

const TrustStore& sharedTrustStore(const std::string& caFile) {
  // Stores live until the process ends; a process uses one CA file, so this holds one or two.
  static std::mutex lock;
  static std::map<std::string, CachedStore> stores;
  const std::lock_guard<std::mutex> guard(lock);
  auto found = stores.find(caFile);
  if (found == stores.end()) found = stores.emplace(caFile, buildStore(caFile)).first;
  return found->second.view;
}

}  // namespace halyx
