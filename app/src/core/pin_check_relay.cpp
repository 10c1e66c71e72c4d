// pin_check_relay.cpp: proving knowledge of an account's PIN to the relay from a computer that
// has no halyx file for it.
#include <stdexcept>

#include "core/account_setup.h"
#include "core/core.h"

namespace halyx {

PinCheckResult Core::checkPinOnRelay(const std::string& username, const SecretBytes& pin) {
  checkNewAccountInput(username, pin);
  throw std::runtime_error("no relay is configured");
}

}  // namespace halyx
