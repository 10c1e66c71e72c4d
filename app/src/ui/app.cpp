// app.cpp: building the App and sending its jobs.
#include "ui/app.h"

#include <cstring>
#include <utility>

#include "core/crypto/secret.h"
#include "ui/widgets.h"

namespace halyx {

App::App(const AppConfig& config, std::string profile, Clock& clock)
    : worker_(config, std::move(profile), clock),
      findBootDrive_(bootDriveFinder(config.board.emulatorDrive)),
      forumOwner_(config.forumOwner) {
  constexpr char kDeviceName[] = "Linux PC";
  std::memcpy(deviceName_.data(), kDeviceName, sizeof kDeviceName);
}

// Input buffers that may still hold a PIN, a code or an address are wiped before they go.
App::~App() {
  secureWipe(pin_.data(), pin_.size());
  secureWipe(pinConfirm_.data(), pinConfirm_.size());
  secureWipe(emailCode_.data(), emailCode_.size());
  secureWipe(enrolCode_.data(), enrolCode_.size());
  secureWipe(email_.data(), email_.size());
}

void App::post(std::string label, std::function<void(Core&)> run) {
  if (poster_) {
    poster_(std::move(label), std::move(run));
    return;
  }
  worker_.postJob(std::move(label), std::move(run));
}

void App::requestLogout() {
  loggingOut_ = true;
  worker_.requestLogout();
}

void App::wipePin() {
  secureWipe(pin_.data(), pin_.size());
  secureWipe(pinConfirm_.data(), pinConfirm_.size());
  wipeTextInputCopy();
}

}  // namespace halyx
