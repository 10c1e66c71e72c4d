// board_call.cpp: the board's relay calls.
#include "core/forums/board_call.h"

#include "core/relay/relay_call.h"
#include "core/relay/relay_registration.h"

namespace halyx {

// Thrown as a std::runtime_error, so callers catching std::exception also catch it.
void refuseBoard(const char* text) { throw std::runtime_error(text); }

void requireBoardAccount(const Core& core) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
}

void requireWritingDevice(const Core& core) {
  requireBoardAccount(core);
  if (core.isRevoked()) throw std::runtime_error("This device was revoked");
}

HttpResponse boardCall(Core& core, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body) {
  // The switch is checked first, so a disabled relay is never contacted, not even to register.
  if (!relayStatusOf(core.relays().statuses, RelayKind::Duz).enabled) {
    throw std::runtime_error("no relay is configured");
  }
  // A registration failure propagates, so no board request is sent from a device that is not
  // registered.
  if (!core.isRegistered(RelayKind::Duz)) registerOnRelay(core, RelayKind::Duz);
  return relayCall(core, RelayKind::Duz, method, path, body);
}

// A non-empty transport error gives 0, so checks such as == 403 or == 404 never fire on an
// exchange that failed.
long answerStatus(const HttpResponse& answer) { return answer.error.empty() ? answer.status : 0; }

}  // namespace halyx
