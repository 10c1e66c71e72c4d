// http.cpp: one HTTP exchange under the transfer policy.
#include "core/http/http.h"

#include <openssl/ssl.h>

#include "core/crypto/secret.h"
#include "core/http/pins.h"
#include "core/http/transfer.h"
#include "core/http/url.h"

namespace halyx {
namespace {

// Gives receiveBody both the handle, for reading TLS details, and the response it fills. It lives
// on performHttpRequest's stack for the whole transfer.
struct Exchange {
  CURL* handle = nullptr;
  HttpResponse response;
};

std::string describeTls(CURL* handle) {
  curl_tlssessioninfo* session = nullptr;
  // Details come only from an OpenSSL backend; any other backend, or a missing session, gives an
  // empty result.
  if (curl_easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) {
    return "";
  }
  SSL* ssl = static_cast<SSL*>(session->internals);
  std::string info = SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
    info += std::string(" ") + SSL_CIPHER_get_name(cipher);
  }
  // The group is added only when known, giving for example "TLSv1.3 TLS_AES_256_GCM_SHA384
  // X25519MLKEM768".
  if (const std::string group = negotiatedGroupName(ssl); !group.empty()) info += " " + group;
  return info;
}

// Appends a body chunk; a chunk that would pass the cap ends the transfer with a write error.
size_t receiveBody(char* data, size_t size, size_t count, void* userData) {
  auto* exchange = static_cast<Exchange*>(userData);
  const size_t length = size * count;
  // Tried only while no body has arrived yet, so the TLS summary is read once, at the first chunk,
  // when the connection is up.
  if (exchange->response.body.empty() && exchange->response.tlsInfo.empty()) {
    exchange->response.tlsInfo = describeTls(exchange->handle);
  }
  // The total is checked before appending, so the body never passes the cap. For example, with 10
  // bytes of room left, a 16-byte chunk ends the transfer.
  if (exchange->response.body.size() + length > kMaxResponseBody) return 0;
  exchange->response.body.append(data, length);
  return length;
}

bool sendsContentType(const HttpRequest& request) {
  // POST and PUT state their type even when the body is empty.
  return !request.body.empty() || request.method == "POST" || request.method == "PUT";
}

// Builds the header list. A header given without a value removes one libcurl would add itself
// (its form Content-Type, its Expect: 100-continue).
curl_slist* requestHeaders(const HttpRequest& request) {
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  const std::string type = request.contentType.empty() ? "application/json" : request.contentType;
  headers = curl_slist_append(headers, sendsContentType(request) ? ("Content-Type: " + type).c_str()
                                                                 : "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  if (!request.bearerToken.empty()) {
    std::string authorization = "Authorization: Bearer " + request.bearerToken;
    headers = curl_slist_append(headers, authorization.c_str());
    // The temporary holding the token is wiped once curl_slist_append has copied it into the list.
    wipeString(authorization);
  }
  return headers;
}

// Frees the header list, zeroing the copy of the token that libcurl kept in it.
void freeHeaders(curl_slist* headers) {
  for (curl_slist* node = headers; node != nullptr; node = node->next) {
    secureWipe(node->data, std::char_traits<char>::length(node->data));
  }
  curl_slist_free_all(headers);
}

}  // namespace

HttpResponse performHttpRequest(const HttpRequest& request) {
  Exchange exchange;
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    exchange.response.error = "curl init failed";
    return exchange.response;
  }
  exchange.handle = handle.get();
  // Parsed before configureTransfer so the pins reach the TLS state. A non-empty pin text that
  // yields no pins is then refused, never sent unpinned.
  const auto pins = parsePinList(request.pins);
  TransferState state;
  const TransferTarget target{request.url,           request.proxy, request.proxyUser,
                              request.proxyPassword, request.caFile, pins};
  if (auto error = configureTransfer(handle.get(), target, state); !error.empty()) {
    exchange.response.error = error;
    return exchange.response;
  }
  if (!request.pins.empty() && pins.empty()) {
    exchange.response.error = "pin configuration invalid (expected sha256//<base64>[;sha256//...])";
    return exchange.response;
  }
  curl_slist* headers = requestHeaders(request);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
  // For anything but GET the body is attached with an explicit size, so bytes after a NUL are sent
  // too.
  curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method != "GET") {
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &exchange);
  // On failure libcurl writes a detailed message here, which is preferred over the generic text
  // for the code.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, errorBuffer);

  const CURLcode result = curl_easy_perform(handle.get());
  // Freed right after the transfer, before any return, so the token copy in the list is wiped on
  // every path past this point.
  freeHeaders(headers);

  if (result != CURLE_OK) {
    exchange.response.error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    // verifyPins sets pinMismatch, and this message replaces libcurl's generic verification error.
    if (state.pinMismatch) {
      exchange.response.error =
          "TLS public key pin mismatch: no certificate in the chain matches a configured pin";
    }
    return exchange.response;
  }
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &exchange.response.status);
  if (isLoopbackUrl(request.url) && request.url.starts_with("http://")) {
    // A cleartext loopback exchange has no TLS to describe, so this marker replaces the summary.
    exchange.response.tlsInfo = "loopback (no TLS)";
  }
  return exchange.response;
}

}  // namespace halyx
