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

TunnelAnswer answerCall(ServiceContext& service, const OpenedTunnelRequest& opened, std::int64_t now) {
  const std::int64_t ts = opened.call.ts;
  if (ts < now - kMaxClockSkewMs || ts > now + kMaxClockSkewMs) return errorAnswer(400, "clock_skew");
  return service.api(opened.call, now);
}

OuterAnswer tunnel(ServiceContext& service, const OuterRequest& request, std::int64_t now) {
  const auto body = readTunnelBody(request.body);
  if (!body) return plain(400, "bad request");
  const auto secret = service.keys.secretKey(body->keyId, now);
  if (!secret) return plain(409, "unknown key");
  const TunnelOpenResult opened = openTunnelRequest(*secret, *body);
  if (!opened.request) return plain(400, "bad request");
  const std::int64_t ts = opened.request->call.ts;
  // A call is remembered for as long as its "ts" would still pass the clock check.
  const std::int64_t keepUntil = std::max(ts, now) + kMaxClockSkewMs;
  if (!service.store.recordTunnelCall(opened.request->enc, keepUntil, now)) return plain(400, "bad request");
  const TunnelAnswer answer = answerCall(service, *opened.request, now);
  const Bytes sealed = sealTunnelAnswer(opened.request->enc, opened.request->exported, answer);
  return {200, std::string(sealed.begin(), sealed.end()), "application/octet-stream"};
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
