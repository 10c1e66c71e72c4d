// email_enroll.cpp: the e-mail step that stands between a new account and the main layout until
// a code from the bound address was confirmed, and the code part of the remote login check.
#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>

#include "appearance/appearance.h"
#include "core/crypto/secret.h"
#include "core/email/email_address.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

constexpr std::size_t kCodeLength = 8;

// Lets only the digits 0-9 into a code field.
int digitsOnly(ImGuiInputTextCallbackData* data) {
  return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
}

template <std::size_t N>
bool holdsCode(const std::array<char, N>& buffer) {
  return std::strlen(buffer.data()) == kCodeLength;
}

// The code as the job's own copy; the field is emptied right after posting.
template <std::size_t N>
std::shared_ptr<std::string> takeCode(std::array<char, N>& buffer) {
  auto code = std::make_shared<std::string>(buffer.data());
  secureWipe(buffer.data(), buffer.size());
  wipeTextInputCopy();
  return code;
}

// A full-width field "id" for an 8-digit code.
void codeField(const char* id, std::array<char, 16>& buffer) {
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint(id, "8 digits", buffer.data(), buffer.size(), ImGuiInputTextFlags_CallbackCharFilter,
                           digitsOnly);
}

// A plain button that is drawn disabled unless `enabled`; true when clicked.
bool plainButton(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  return clicked;
}

// Wipes a job's copy of a code or an address when the job ends, whichever way it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipeString(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace

void App::drawEmailEnroll(const Snapshot& snapshot) {
  const Identity& identity = snapshot.state.identity;
  const bool idle = snapshot.busy.empty();
  beginPanel("email", 520, 460);
  panelHeading(4, "Email check", "Duz keeps an id. The address is stored as emailid:address somewhere else.");
  if (identity.emailBound) {
    ImGui::TextWrapped("Enter the code from your email. This does not open old messages.");
    mutedText("Code");
    codeField("##enrolcode", enrolCode_);
    if (primaryButton("Confirm code", holdsCode(enrolCode_) && idle)) postCodeCheck(identity.emailId, enrolCode_, false);
    if (plainButton("Send the code again", idle)) postCodeResend(identity.emailId);
    if (plainButton("Use a different email", idle)) post("Email", [](Core& core) { core.resetEmailBinding(); });
  } else {
    mutedText("Email");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##enrollemail", "name@example.org", email_.data(), email_.size(),
                             ImGuiInputTextFlags_CharsNoBlank);
    if (primaryButton("Send code", isValidEmail(email_.data()) && idle)) postBindEmail();
  }
  if (!snapshot.onboardingMessage.empty()) wrappedColored(kGoodColor, snapshot.onboardingMessage);
  if (!snapshot.notice.empty()) wrappedColored(kDangerColor, snapshot.notice);
  endPanel();
}

void App::drawRemoteEmailCode(const Snapshot& snapshot) {
  if (snapshot.pendingEmailId.empty()) return;
  const bool idle = snapshot.busy.empty();
  mutedText("Email code");
  codeField("##emailcode", emailCode_);
  if (primaryButton("Confirm code", holdsCode(emailCode_) && idle)) {
    postCodeCheck(snapshot.pendingEmailId, emailCode_, true);
  }
  if (plainButton("Send the code again", idle)) postCodeResend(snapshot.pendingEmailId);
}

void App::postBindEmail() {
  auto address = std::make_shared<std::string>(email_.data());
  Worker* worker = &worker_;
  post("Sending code", [worker, address](Core& core) {
    const WipeOnExit wipe(*address);
    worker->results().onboardingMessage = core.bindEmail(*address).text;
  });
}

void App::postCodeCheck(const std::string& emailId, std::array<char, 16>& buffer, bool remote) {
  auto code = takeCode(buffer);
  Worker* worker = &worker_;
  post("Checking code", [worker, emailId, code, remote](Core& core) {
    const WipeOnExit wipe(*code);
    const std::string text = core.verifyEmailCode(emailId, *code);
    if (!remote) return;
    worker->results().onboardingMessage = text;
    worker->results().pendingEmailId.clear();
  });
}

void App::postCodeResend(const std::string& emailId) {
  post("Sending code", [emailId](Core& core) { core.sendEmailCode(emailId); });
}

}  // namespace halyx
