// held_messages.h: messages from a contact whose safety number changed. They are kept sealed in
// the account, a bounded number per contact, until the user adopts the new key (then they are read
// like new arrivals) or declines or blocks the contact (then they are dropped).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/crypto/secret.h"
#include "core/state/account_state.h"

namespace halyx {

class Core;

constexpr std::size_t kMaxHeldPerContact = 100;

// Thrown when a message is refused until the user has verified a contact's new safety number.
class HeldMessage : public std::runtime_error {
 public:
  HeldMessage(std::string handle, const std::string& text) : std::runtime_error(text), handle_(std::move(handle)) {}
  const std::string& handle() const { return handle_; }

 private:
  std::string handle_;
};

// Keeps `sealed` for the contact `handle`; beyond kMaxHeldPerContact the oldest is dropped with a
// "warn" alert. The caller saves.
void holdMessage(Core& core, const std::string& handle, RelayKind kind, Bytes sealed);

// Forgets what was held for `handle` (a decline or a block). The caller saves.
void dropHeldMessages(AccountState& state, const std::string& handle);

// Opens and reads what was held for `handle`, in arrival order; each refusal becomes the alert a
// new arrival's would. The caller saves.
void releaseHeldMessages(Core& core, const std::string& handle);

// Opens a sealed envelope with this device's key and reads it; what a refusal says becomes a
// "warn" alert "Rejected a message via <label>: <reason>", and a held message is kept.
void receiveSealed(Core& core, RelayKind kind, const Bytes& sealed);

}  // namespace halyx
