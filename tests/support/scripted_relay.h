// scripted_relay.h: a tunnel relay inside the test process. It publishes a real signed key list,
// opens each tunnel request with its real tunnel key and answers the inner call with whatever
// the test scripts, so client tests can meet answers a correct relay never gives on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto/dh.h"
#include "core/crypto/sign.h"
#include "core/wire/relay_key_list.h"
#include "core/wire/tunnel.h"
#include "support/https_server.h"

namespace halyx::test {

using TunnelScript = std::function<TunnelAnswer(const TunnelCall&)>;
// Changes the key list before it is signed (keys added, reordered, re-dated; another host).
using KeyListEdit = std::function<void(RelayKeyList&)>;
// Replaces or alters the outer answer the relay would give to a request.
using OuterEdit = std::function<CannedResponse(const RecordedRequest&, CannedResponse)>;

// Logs devices in (the challenge nonce "n-42", each token a new one: "tok-1", "tok-2" ...) and
// answers every other call with `other`.
TunnelScript loginThen(TunnelScript other, std::int64_t expiresIn = 3600);

class ScriptedTunnelRelay {
 public:
  // Listens over TLS 1.3 with `pki` on a free port of `host`. Until scripted, every inner call
  // is answered 200 with "{}".
  explicit ScriptedTunnelRelay(const TestPki& pki, std::string host = "127.0.0.2");

  void script(TunnelScript answer);

  // Replaces the tunnel key with a new one under a new id; requests sealed to the old id get 409.
  void rotateKey();

  // Every later key list goes through `edit` before it is signed. The genuine list holds the one
  // current key, usable for an hour.
  void editKeyList(KeyListEdit edit);

  // Every later outer answer goes through `edit`, after the inner call was opened and scripted.
  void editOuter(OuterEdit edit);

  // The current tunnel key as the genuine list publishes it.
  RelayTunnelKey currentKey() const;

  std::string url() const;
  std::string signingKey() const;  // base64 of the Ed25519 public key, what a client pins
  std::int32_t keyId() const;
  std::vector<TunnelCall> calls() const;  // every inner call opened so far, in order
  int keyFetches() const;                 // how many times GET /v1/relay-key was asked
  std::vector<RecordedRequest> outerRequests() const;  // every outer request, in order

 private:
  CannedResponse answer(const RecordedRequest& request);
  CannedResponse genuineAnswer(const RecordedRequest& request);

  Ed25519KeyPair signing_;
  mutable std::mutex mutex_;
  X25519KeyPair tunnelKey_;
  std::int32_t keyId_ = 1;
  TunnelScript script_;
  KeyListEdit keyListEdit_;
  OuterEdit outerEdit_;
  std::vector<TunnelCall> calls_;
  int keyFetches_ = 0;
  std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace halyx::test
