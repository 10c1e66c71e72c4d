// pin_enrolment.cpp: the signed PIN check and board records sent to a relay.
#include "core/account/pin_enrolment.h"

#include <stdexcept>

#include "core/crypto/encoding.h"
#include "core/crypto/sign.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/vault/secret_json.h"
#include "core/wire/pin_records.h"

namespace halyx {
namespace {

// Success, or a 409: the relay already holds this very record.
bool stored(const HttpResponse& response) {
  // A 409 counts as stored only when the request itself got through without a transport error.
  return relaySucceeded(response) || (response.error.empty() && response.status == 409);
}

// Sends the PIN check; returns the reason it was not stored, empty when it was.
std::string sendPinCheck(Core& core, RelayKind kind) {
  const Identity& identity = core.state().identity;
  // The check is kept as secret bytes of base64 text; it is copied to a string only for the signed
  // record and the body, and that copy is wiped once both are built.
  std::string check(identity.pinCheck.begin(), identity.pinCheck.end());
  std::string record = pinRecordText(identity.mailbox, identity.handle, identity.pinSalt, check);
  // The signature covers the record text, so the salt, the check and the ids in the body must be
  // the same strings that went into it.
  const Bytes sig = ed25519Sign(identity.dskPriv, record);
  wipeString(record);
  nlohmann::json body = {{"mailbox", identity.mailbox}, {"user", identity.handle}, {"salt", identity.pinSalt},
                         {"verifier", check}, {"device", identity.deviceId}, {"sig", base64Encode(sig)}};
  wipeString(check);
  HttpResponse response;
  // A relay call that throws becomes the returned reason. The body, which still holds the check,
  // is wiped on both paths.
  try {
    response = relayCall(core, kind, "POST", "/v1/pin", body);
  } catch (const std::exception& error) {
    wipeJson(body);
    return error.what();
  }
  wipeJson(body);
  return stored(response) ? std::string() : describeRelayError(response);
}

}  // namespace

void publishPinCheck(Core& core, RelayKind kind) {
  const Identity& identity = core.state().identity;
  // Either field being empty means no check was made, so no request is sent.
  if (identity.pinSalt.empty() || identity.pinCheck.empty()) return;
  const std::string failure = sendPinCheck(core, kind);
  if (failure.empty()) return;
  // Only a failure is alerted and saved; a stored or already-held check changes nothing.
  core.addAlert("warn", relayLabel(kind) + " PIN check: " + failure);
  core.save();
}

void publishVerifier(Core& core, RelayKind kind) {
  const Identity& identity = core.state().identity;
  // Only the Ed25519 key is tested as the board marker; the X key is sent as it is.
  if (identity.verifierEd.empty()) return;
  const std::string ed = base64Encode(identity.verifierEd);
  const std::string x = base64Encode(identity.verifierX);
  const Bytes sig = ed25519Sign(identity.dskPriv, verifierRecordText(identity.mailbox, identity.verifierId2,
                                                                     identity.verifierId3, identity.verifierChip, ed, x));
  const nlohmann::json body = {{"mailbox", identity.mailbox}, {"id2", identity.verifierId2},
                               {"id3", identity.verifierId3}, {"chip", identity.verifierChip},
                               {"ed", ed}, {"x", x}, {"device", identity.deviceId}, {"sig", base64Encode(sig)}};
  const HttpResponse response = relayCall(core, kind, "POST", "/v1/verifier", body);
  // Unlike the PIN check, this throws, and so does relayCall. In reregisterAfterPublish that skips
  // the PIN check and the e-mail steps.
  if (!stored(response)) throw std::runtime_error(relayLabel(kind) + " verifier: " + describeRelayError(response));
}

}  // namespace halyx
