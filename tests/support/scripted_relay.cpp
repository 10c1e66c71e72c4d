// scripted_relay.cpp: the in-process scripted tunnel relay.
#include "support/scripted_relay.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/http/url.h"
#include "core/wire/relay_key_list.h"
#include "support/tunnel_client.h"

namespace halyx::test {

// `issued` is shared by every copy of the returned function. Tokens are therefore numbered across
// all copies in the order they are issued. The atomic keeps two tokens distinct even when scripts
// run at the same time, since genuineAnswer calls the script after unlocking.
TunnelScript loginThen(TunnelScript other, std::int64_t expiresIn) {
  auto issued = std::make_shared<std::atomic<int>>(0);
  return [other, expiresIn, issued](const TunnelCall& call) {
    // Only the path is matched, so any method on these paths gets the login answers.
    if (call.path == "/v1/auth/challenge") return TunnelAnswer{200, R"({"nonce":"n-42"})"};
    if (call.path == "/v1/auth/token") {
      const std::string token = "tok-" + std::to_string(++*issued);
      return TunnelAnswer{200, nlohmann::json{{"token", token}, {"expires_in", expiresIn}}.dump()};
    }
    return other(call);
  };
}

// `server_` is the last member, so it is built after every field that answer() reads. It is also
// destroyed before them.
ScriptedTunnelRelay::ScriptedTunnelRelay(const TestPki& pki, std::string host)
    : signing_(ed25519Generate()),
      tunnelKey_(x25519Generate()),
      script_([](const TunnelCall&) { return TunnelAnswer{200, "{}"}; }),
      server_(std::make_unique<HttpsTestServer>(pki, std::move(host))) {
  server_->respond([this](const RecordedRequest& request) { return answer(request); });
}

// A call already past the copy in genuineAnswer still runs the script it copied. The new script
// applies from the next opened call.
void ScriptedTunnelRelay::script(TunnelScript answer) {
  std::lock_guard lock(mutex_);
  script_ = std::move(answer);
}

// The old secret key is dropped, so a body sealed to the old id gets 409 before any decryption.
// Ids count up from 1.
void ScriptedTunnelRelay::rotateKey() {
  std::lock_guard lock(mutex_);
  tunnelKey_ = x25519Generate();
  ++keyId_;
}

void ScriptedTunnelRelay::editKeyList(KeyListEdit edit) {
  std::lock_guard lock(mutex_);
  keyListEdit_ = std::move(edit);
}

void ScriptedTunnelRelay::editOuter(OuterEdit edit) {
  std::lock_guard lock(mutex_);
  outerEdit_ = std::move(edit);
}

// The expiry is recomputed on each call as now plus one hour, the same way the genuine list
// computes it. Two calls can therefore differ in expiry.
RelayTunnelKey ScriptedTunnelRelay::currentKey() const {
  std::lock_guard lock(mutex_);
  return {keyId_, tunnelKey_.publicKey, nowMs() + 3600 * 1000};
}

std::vector<RecordedRequest> ScriptedTunnelRelay::outerRequests() const { return server_->requests(); }

std::string ScriptedTunnelRelay::url() const { return server_->url(); }

std::string ScriptedTunnelRelay::signingKey() const { return base64Encode(signing_.publicKey); }

std::int32_t ScriptedTunnelRelay::keyId() const {
  std::lock_guard lock(mutex_);
  return keyId_;
}

std::vector<TunnelCall> ScriptedTunnelRelay::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int ScriptedTunnelRelay::keyFetches() const {
  std::lock_guard lock(mutex_);
  return keyFetches_;
}

// The genuine answer is always computed first. Its effects (a recorded call, a key fetch count, a
// script run) happen even when the edit replaces the response. The edit is copied under the lock
// and run outside it, so it may call this relay's locking methods.
CannedResponse ScriptedTunnelRelay::answer(const RecordedRequest& request) {
  CannedResponse genuine = genuineAnswer(request);
  OuterEdit edit;
  {
    std::lock_guard lock(mutex_);
    edit = outerEdit_;
  }
  return edit ? edit(request, std::move(genuine)) : genuine;
}

CannedResponse ScriptedTunnelRelay::genuineAnswer(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  if (request.method == "GET" && request.target == "/v1/relay-key") {
    ++keyFetches_;
    RelayKeyList list{urlAuthority(server_->url()), {{keyId_, tunnelKey_.publicKey, nowMs() + 3600 * 1000}}};
    // The edit runs while `mutex_` is held. Calling a locking method of this relay from inside it
    // would lock the non-recursive mutex again on the same thread.
    if (keyListEdit_) keyListEdit_(list);
    return {200, makeRelayKeyAnswer(list, signing_.secretKey).dump(), {}};
  }
  // Checks run in order: anything else gets 404, an unreadable body 400, a stale key id 409, and a
  // body that does not open 400.
  if (request.method != "POST" || request.target != "/v1/tunnel") return {404, "not found", {}};
  const auto body = readTunnelBody(request.body);
  if (!body) return {400, "bad request", {}};
  if (body->keyId != keyId_) return {409, "unknown key", {}};
  TunnelOpenResult opened = openTunnelRequest(tunnelKey_.secretKey, *body);
  if (!opened.request) return {400, "bad request", {}};
  calls_.push_back(opened.request->call);
  // The script is copied and the lock released before it runs. A script may then call calls() or
  // rotateKey() without locking `mutex_` twice.
  const TunnelScript script = script_;
  lock.unlock();
  const TunnelAnswer scripted = script(opened.request->call);
  // The answer is sealed with the `enc` and exported secret of this request, not with any relay
  // member.
  const Bytes sealed = sealTunnelAnswer(opened.request->enc, opened.request->exported, scripted);
  return {200, std::string(sealed.begin(), sealed.end()), {{"Content-Type", "application/octet-stream"}}};
}

}  // namespace halyx::test
