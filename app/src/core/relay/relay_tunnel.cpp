// relay_tunnel.cpp: sealing, posting and opening tunnel exchanges.
#include "core/relay/relay_tunnel.h"

#include <functional>
#include <optional>
#include <utility>

#include "core/crypto/error.h"
#include "core/relay/relay_http.h"
#include "core/relay/relay_keys.h"
#include "core/state/alerts.h"
#include "core/wire/tunnel.h"

namespace halyx {
namespace {

// How one side of the tunnel (a relay or the mail store) is reached and how it words failures.
struct TunnelEnd {
  // `key` returns the cached tunnel key, or a newly fetched one when passed true. `post` sends
  // sealed bytes, and `recordError` reports a failure into the end's status. The three texts are
  // the messages openAnswer uses for each way opening fails.
  std::function<RelayTunnelKey(bool forceRefresh)> key;
  std::function<HttpResponse(const std::string& body)> post;
  std::function<void(const std::string& text)> recordError;
  const char* tooShort;
  const char* unauthenticated;
  const char* malformed;
};

// Every tunnel-level failure passes through recordError, so for a relay it also becomes the
// status's lastError.
HttpResponse failure(const TunnelEnd& end, std::string text) {
  end.recordError(text);
  HttpResponse response;
  response.error = std::move(text);
  return response;
}

// The answer is opened with the enc and exported values kept from sealing this request. Each
// failure kind maps to one of the end's texts.
HttpResponse openAnswer(const TunnelEnd& end, const SealedTunnelRequest& sealed, const HttpResponse& outer) {
  TunnelAnswerResult opened = openTunnelAnswer(sealed.enc, sealed.exported, outer.body);
  switch (opened.failure) {
    case TunnelAnswerFailure::None:
      break;
    case TunnelAnswerFailure::TooShort:
      return failure(end, end.tooShort);
    case TunnelAnswerFailure::Authentication:
      return failure(end, end.unauthenticated);
    case TunnelAnswerFailure::Plaintext:
      return failure(end, end.malformed);
  }
  // The inner status and body replace the outer ones. Only tlsInfo is carried over, and error
  // stays empty.
  HttpResponse inner;
  inner.status = opened.answer->status;
  inner.body = std::move(opened.answer->body);
  inner.tlsInfo = outer.tlsInfo;
  return inner;
}

// Seals and posts `call`; on a 409 the key is fetched again and the call sealed and posted once
// more. The token inside `call` is wiped before returning.
HttpResponse exchange(const TunnelEnd& end, TunnelCall call) {
  HttpResponse outer;
  std::optional<SealedTunnelRequest> sealed;
  // The first pass uses the cached key, and the pass after a 409 forces a new one. The timestamp
  // is set again before each seal, so a resent call carries a new time.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      const RelayTunnelKey key = end.key(pass > 0);
      call.ts = nowMillis();
      sealed = sealTunnelRequest(key.id, key.publicKey, call);
    } catch (const std::exception& error) {
      wipeString(call.token);
      return failure(end, error.what());
    }
    outer = end.post(std::string(sealed->body.begin(), sealed->body.end()));
    if (outer.status != 409) break;
  }
  wipeString(call.token);
  // A transport error or any outer status other than 200, such as a second 409 or a 502, is
  // returned unopened.
  if (!outer.error.empty() || outer.status != 200) return outer;
  return openAnswer(end, *sealed, outer);
}

// For example, "POST /v1/tunnel  request 512 B, response 64 B (opaque)": only sizes, which is what
// the TLS front can see.
std::string summaryOf(std::size_t sent, std::size_t received) {
  return "POST /v1/tunnel  request " + std::to_string(sent) + " B, response " + std::to_string(received) +
         " B (opaque)";
}

}  // namespace

HttpResponse tunnelRequest(Core& core, RelayKind kind, const std::string& method, const std::string& path,
                           const std::string& bodyText, const std::string& token) {
  RelayStatus& status = core.relays().statuses[static_cast<std::size_t>(kind)];
  // The lambdas hold core and status by reference, which holds only because `end` does not outlive
  // this call.
  const TunnelEnd end{
      [&core, kind](bool forceRefresh) { return getRelayTunnelKey(core, kind, forceRefresh); },
      [&core, kind, &status](const std::string& body) {
        HttpResponse outer = relayHttp(core, kind, "POST", "/v1/tunnel", body, "application/octet-stream");
        // The summary is overwritten on every post, failed ones included, and the edge entry of
        // relayCall's wire log reads it.
        status.tunnelSummary = summaryOf(body.size(), outer.body.size());
        return outer;
      },
      [&status](const std::string& text) { status.lastError = text; },
      "tunnel response too short",
      "tunnel response failed authentication (not from the pinned relay?)",
      "tunnel response is malformed",
  };
  // The 0 timestamp is replaced in exchange before every seal.
  return exchange(end, TunnelCall{method, path, bodyText, token, 0});
}

HttpResponse mailTunnelRequest(Core& core, const std::string& method, const std::string& path,
                               const std::string& bodyText) {
  const TunnelEnd end{
      [&core](bool forceRefresh) { return getMailTunnelKey(core, forceRefresh); },
      [&core](const std::string& body) {
        return mailHttp(core, "POST", "/v1/tunnel", body, "application/octet-stream");
      },
      [](const std::string&) {},
      "email store tunnel response too short",
      "email store tunnel response failed authentication",
      "email store tunnel response is malformed",
  };
  // Mail calls never carry a token, and their tunnel failures are recorded nowhere but the
  // returned error.
  return exchange(end, TunnelCall{method, path, bodyText, "", 0});
}

}  // namespace halyx
