// transfer.cpp: the shared transfer policy.
#include "core/http/transfer.h"

#include <openssl/ssl.h>

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/http/global.h"
#include "core/http/pins.h"
#include "core/http/trust_store.h"
#include "core/http/url.h"

namespace halyx {
namespace {

constexpr const char* kPreferredGroups[] = {"X25519MLKEM768", "X25519", "P-256"};
constexpr const char* kTls13Ciphers =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

// The preferred groups this TLS library knows, in order: an unknown name would make the whole
// list fail, and the same code then picks up the hybrid group wherever the library has it.
const std::string& knownGroups() {
  static const std::string groups = [] {
    std::string list;
    SSL_CTX* probe = SSL_CTX_new(TLS_method());
    for (const char* group : kPreferredGroups) {
      if (probe == nullptr || SSL_CTX_set1_groups_list(probe, group) != 1) continue;
      if (!list.empty()) list += ":";
      list += group;
    }
    SSL_CTX_free(probe);
    return list;
  }();
  return groups;
}

int transferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Runs inside certificate verification. At the leaf, once the ordinary checks of the chain have
// passed, one certificate of the verified chain must carry a configured pin.
int verifyPins(int ok, X509_STORE_CTX* store) {
  if (ok != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  auto* state = static_cast<TransferState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndex()));
  if (state == nullptr) return 0;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    const std::string pin = spkiPin(sk_X509_value(chain, i));
    if (std::find(state->pins.begin(), state->pins.end(), pin) != state->pins.end()) return 1;
  }
  state->pinMismatch = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

CURLcode prepareTlsContext(CURL*, void* sslContext, void* userData) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  auto* state = static_cast<TransferState*>(userData);
  // The context gets the shared store in place of the empty one libcurl made (no CA file or
  // folder is named to it); the context holds its own reference.
  SSL_CTX_set1_cert_store(context, state->trust);
  if (state->pins.empty()) return CURLE_OK;
  if (SSL_CTX_set_ex_data(context, transferIndex(), state) != 1) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyPins);
  return CURLE_OK;
}

int abortWhenAsked(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return transfersAborted() ? 1 : 0;
}

std::string checkScheme(CURL* handle, const std::string& url) {
  const std::string scheme = urlScheme(url);
  if (scheme.empty()) return "invalid URL";
  if (scheme == "http") {
    if (!isLoopbackUrl(url)) return "refusing cleartext http:// to a non-loopback host";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    return "";
  }
  if (scheme != "https") return "unsupported URL scheme";
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  return "";
}

void configureTls(CURL* handle, TransferState& state) {
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_3);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_SSL_EC_CURVES, knownGroups().c_str());
  curl_easy_setopt(handle, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  // Every connection runs the whole verification, pins included: no resumed sessions. The
  // authorities come from the shared store alone, so libcurl is told of no bundle or folder.
  curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, prepareTlsContext);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &state);
}

void configureRoute(CURL* handle, const TransferTarget& target) {
  const bool proxied = !target.proxy.empty();
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, proxied ? 30L : 8L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, proxied ? 60L : 20L);
  if (!proxied) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // no proxy from the environment either
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "HalyxDM/0.1");
    return;
  }
  // The proxy resolves the host name: the program never looks up a relay's name itself.
  curl_easy_setopt(handle, CURLOPT_PROXY, target.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYTYPE, CURLPROXY_SOCKS5_HOSTNAME);
  if (!target.proxyUser.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, target.proxyUser.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, target.proxyPassword.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "");
}

}  // namespace

std::string negotiatedGroupName(const SSL* ssl) {
  const char* name = SSL_group_to_name(const_cast<SSL*>(ssl), SSL_get_negotiated_group(const_cast<SSL*>(ssl)));
  if (name == nullptr) return "";
  for (const char* group : kPreferredGroups) {
    if (strcasecmp(name, group) == 0) return group;
  }
  return strcmp(name, "secp256r1") == 0 ? "P-256" : name;
}

std::string configureTransfer(CURL* handle, const TransferTarget& target, TransferState& state) {
  if (auto error = checkScheme(handle, target.url); !error.empty()) return error;
  const TrustStore& trust = sharedTrustStore(target.caFile);
  if (!trust.error.empty()) return trust.error;
  state.trust = trust.store;
  state.pins = target.pins;
  curl_easy_setopt(handle, CURLOPT_URL, target.url.c_str());
  configureTls(handle, state);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenAsked);
  configureRoute(handle, target);
  return "";
}

}  // namespace halyx
