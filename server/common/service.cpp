// service.cpp: the outer routes and the tunnel's server side.
#include "server/common/service.h"

#include <cstdlib>

#include "core/crypto/error.h"
#include "core/wire/relay_key_list.h"

namespace halyx {
namespace {

OuterAnswer plain(int status, std::string text) { return {status, std::move(text), "text/plain"}; }

OuterAnswer relayKey(ServiceContext& service, std::int64_t now) {
  const RelayKeyList list{service.publicAuthority, service.keys.published(now)};
  const nlohmann::json answer = makeRelayKeyAnswer(list, service.signingKey.secretKey);
  return {200, answer.dump(), "application/json"};
}

bool withinClockSkew(std::int64_t ts, std::int64_t now) {
  return ts >= now - kMaxClockSkewMs && ts <= now + kMaxClockSkewMs;
}

OuterAnswer sealed(const OpenedTunnelRequest& opened, const TunnelAnswer& answer) {
  const Bytes body = sealTunnelAnswer(opened.enc, opened.exported, answer);
  return {200, std::string(body.begin(), body.end()), "application/octet-stream", answer.status};
}

OuterAnswer tunnel(ServiceContext& service, const OuterRequest& request, std::int64_t now) {
  const auto body = readTunnelBody(request.body);
  if (!body) return plain(400, "bad request");
  const auto key = service.keys.key(body->keyId, now);
  if (!key) return plain(409, "unknown key");
  const TunnelOpenResult opened = openTunnelRequest(key->secretKey, key->publicKey, *body);
  if (!opened.request) return plain(400, "bad request");
  // A call outside the clock window is refused before anything is stored, so far-off "ts" values
  // cannot make the replay records outlive the window. Answering it again changes nothing.
  const std::int64_t ts = opened.request->call.ts;
  if (!withinClockSkew(ts, now)) return sealed(*opened.request, errorAnswer(400, "clock_skew"));
  // A call is remembered for as long as its "ts" would still pass the clock check: at most twice
  // the window, and the sum cannot overflow once the check has passed.
  if (!service.store.recordTunnelCall(opened.request->enc, ts + kMaxClockSkewMs, now)) return plain(400, "bad request");
  return sealed(*opened.request, service.api(opened.request->call, now));
}

}  // namespace

OuterAnswer serveOuter(ServiceContext& service, const OuterRequest& request, std::int64_t now) {
  try {
    if (request.target == "/healthz") {
      return request.method == "GET" ? plain(200, "ok") : plain(405, "method not allowed");
    }
    if (request.target == "/v1/relay-key") {
      return request.method == "GET" ? relayKey(service, now) : plain(405, "method not allowed");
    }
    if (request.target == "/v1/tunnel") {
      return request.method == "POST" ? tunnel(service, request, now) : plain(405, "method not allowed");
    }
    return plain(404, "not found");
  } catch (const std::exception&) {
    return plain(500, "internal error");
  }
}

}  // namespace halyx
