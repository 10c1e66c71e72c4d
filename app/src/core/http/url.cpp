// url.cpp: URL facts through libcurl's URL API.
#include "core/http/url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

namespace halyx {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when the URL does not name one
};

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> urlPart(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<UrlParts> parseUrl(const std::string& url) {
  // The parser reads a C string: a NUL would hide the rest of the URL from it.
  if (url.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return UrlParts{urlPart(handle.get(), CURLUPART_SCHEME).value_or(""),
                  urlPart(handle.get(), CURLUPART_HOST).value_or(""),
                  urlPart(handle.get(), CURLUPART_PORT).value_or("")};
}

}  // namespace

bool isLoopbackUrl(const std::string& url) {
  const auto parts = parseUrl(url);
  if (!parts || parts->host.empty()) return false;
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

std::string urlAuthority(const std::string& url) {
  const auto parts = parseUrl(url);
  if (!parts || parts->host.empty()) return "";
  if (parts->port.empty()) return parts->host;
  return parts->host + ":" + parts->port;
}

}  // namespace halyx

namespace halyx {

std::string urlScheme(const std::string& url) {
  const auto parts = parseUrl(url);
  return parts ? parts->scheme : "";
}

}  // namespace halyx
