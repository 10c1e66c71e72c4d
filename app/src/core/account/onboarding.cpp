// onboarding.cpp: the sign-up and unlock jobs.
#include "core/account/onboarding.h"

#include <stdexcept>

#include "core/account/account_setup.h"
#include "core/board/board_setup.h"
#include "core/hello/hello.h"

namespace halyx {
namespace {

// Wipes the secrets of a job when it ends, whichever way it ends.
class WipeOnExit {
 public:
  WipeOnExit(SecretBytes& pin, std::string* email) : pin_(pin), email_(email) {}
  ~WipeOnExit() {
    secureWipe(pin_.data(), pin_.size());
    pin_.clear();
    if (email_ != nullptr) wipeString(*email_);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  SecretBytes& pin_;
  std::string* email_;
};

}  // namespace

std::string createAccountJob(Core& core, SignUpRequest& request) {
  const WipeOnExit wipe(request.pin, &request.email);
  std::optional<VerifierRecord> board;
  if (request.useBoard) board = preparedBoardRecord(core);
  core.createAccount(request.username, std::string(kThisDeviceName), request.pin, false, board);
  core.acceptTerms();
  secureWipe(request.pin.data(), request.pin.size());
  // The command line's sign-up asks for no address; the window's always has one without a board.
  if (request.useBoard || request.email.empty()) return "";
  return core.bindEmail(request.email).text;
}

void unlockJob(Core& core, const std::string& username, SecretBytes& pin, bool fileHasHello) {
  const WipeOnExit wipe(pin, nullptr);
  if (fileHasHello && !helloVerify("Unlock Halyx DM")) throw std::runtime_error("Windows Hello verification failed");
  core.unlock(pin, username);
}

}  // namespace halyx
