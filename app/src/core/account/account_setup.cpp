// account_setup.cpp: signing up, unlocking, changing the PIN, accepting the terms and setting an
// old halyx file aside to start over.
#include "core/account/account_setup.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/account/names.h"
#include "core/account/pin_check.h"
#include "core/board/board_setup.h"
#include "core/core.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/messaging/signed_prekeys.h"
#include "core/vault/secret_json.h"
#include "core/wire/device_list.h"

namespace halyx {
namespace {

// The PIN as the halyx file's text interface takes it, wiped when it goes.
class PinText {
 public:
  // The halyx file takes the PIN as text, so the bytes are copied into a string that is wiped when
  // this goes.
  explicit PinText(ByteView pin) : text_(pin.begin(), pin.end()) {}
  ~PinText() { wipeString(text_); }
  PinText(const PinText&) = delete;
  PinText& operator=(const PinText&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The model's body as JSON for a new file; its strings are wiped when it goes.
class BodyJson {
 public:
  // Parses the serialized state; text that is not JSON makes nlohmann::json throw its parse error.
  explicit BodyJson(const SecretBytes& text) : json_(nlohmann::json::parse(text.begin(), text.end())) {}
  ~BodyJson() { wipeJson(json_); }
  BodyJson(const BodyJson&) = delete;
  BodyJson& operator=(const BodyJson&) = delete;
  const nlohmann::json& json() const { return json_; }

 private:
  nlohmann::json json_;
};

// 100-nanosecond ticks since 1 January 1970.
std::int64_t ticksSinceEpoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100: 1.5 seconds after the epoch gives 15,000,000 ticks.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

}  // namespace

// The username is checked before the PIN, so a bad name is reported even when the PIN is too short
// as well.
void checkNewAccountInput(const std::string& username, ByteView pin) {
  if (!isValidUsername(username)) throw std::runtime_error("name must be 3-24 chars: a-z, 0-9, _");
  if (pin.size() < kMinPinSize) throw std::runtime_error("PIN must be at least 8 characters");
}

std::string deviceNameFor(std::string_view name) {
  if (name.empty()) return std::string(kThisDeviceName);
  if (name.size() <= kMaxDeviceNameSize) return std::string(name);
  // name[end] exists because name is longer than the limit. Bytes of the form 10xxxxxx continue a
  // UTF-8 character, so end moves back to that character's first byte: when the limit falls on the
  // second byte of a two-byte character, that whole character is left out.
  std::size_t end = kMaxDeviceNameSize;
  // A cut inside a UTF-8 sequence would leave text the device list cannot carry.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

// Every check (input, no existing file, the name free on each enabled relay) runs before any key
// is made or the state is reset. After that it fills in the identity, makes the first signed
// prekey and the signed device list, then the PIN check and the halyx file, and finally saves.
void Core::createAccount(const std::string& username, const std::string& deviceName, const SecretBytes& pin,
                         bool hello, const std::optional<VerifierRecord>& device) {
  checkNewAccountInput(username, pin);
  if (halyxFileExists()) throw std::runtime_error("an account already exists in this profile");
  for (const RelayKind kind : kRelayKinds) {
    if (config_.relay(kind).enabled) ensureUsernameFree(kind, username);
  }
  Ed25519KeyPair aik = ed25519Generate();
  Ed25519KeyPair dsk = ed25519Generate();
  resetState();
  Identity& identity = state_.identity;
  identity.handle = username;
  // With a verification device the mailbox is taken from its record's id1; otherwise it is random.
  identity.mailbox = device ? device->id1 : randomHex(16);
  if (!isValidMailboxCode(identity.mailbox)) throw std::runtime_error("mailbox id is invalid");
  if (device) recordBoard(identity, *device);
  const std::int64_t now = nowMillis();
  identity.aikPub = aik.publicKey;
  identity.aikPriv = std::move(aik.secretKey);
  identity.dskPub = dsk.publicKey;
  identity.dskPriv = std::move(dsk.secretKey);
  // The device id is the hex of the first 16 bytes of the SHA-256 of the device's signing public
  // key, so it is 32 hex characters.
  identity.deviceId = hexEncode(ByteView(sha256(identity.dskPub).data(), 16));
  identity.deviceName = deviceNameFor(deviceName);
  identity.spks.clear();
  identity.spks.push_back(makeSignedPrekey(1, now));
  state_.currentSpkId = 1;
  state_.currentSpkCreated = now;
  // The account's first device list holds this device as its only entry and is signed with
  // identity.aikPriv.
  const DeviceList list{identity.mailbox, identity.aikPub, 1, now,
                        {DeviceEntry{identity.deviceId, identity.dskPub, identity.deviceName, now}}, username};
  identity.myList = makeDeviceList(list, identity.aikPriv);
  // A PIN check that cannot be made does not stop the sign-up; it becomes a "warn" alert.
  try {
    makePinCheck(identity, pin);
  } catch (const std::exception& error) {
    addAlert("warn", std::string("PIN check was not prepared: ") + error.what());
  }
  // When this throws, the state has already been reset and the file locked, and the exception
  // leaves createAccount before any alert is added or anything is saved.
  createHalyxFile(pin, hello, device);
  if (anyRelayEnabled(config_)) {
    addAlert("info", "Account @" + username +
                         " created. The relay stores a PIN check next to this name. The halyx key stays on this PC.");
  } else {
    addAlert("info", "Account @" + username + " created. The halyx key stays on this PC.");
  }
  save();
  deleteSessionFile();
}

// Any failure locks the file and resets the state before rethrowing, so no half-made account is
// left open in memory.
void Core::createHalyxFile(const SecretBytes& pin, bool hello, const std::optional<VerifierRecord>& device) {
  try {
    const PinText pinText(pin);
    const BodyJson body(serializeState());
    // The save that every caller makes next syncs the folder again; its outcome is the one reported.
    halyxFile_.create(body.json(), pinText.text(), hello, device);
  } catch (...) {
    halyxFile_.lock();
    resetState();
    throw;
  }
}

// Two paths. With a verifier the given and saved names must both be non-empty and equal, the file
// must have a PIN at least kMinPinSize long, and the device record must answer before it supplies
// the shared secret. Without one, the name and PIN are checked only when the file has a PIN, and
// an empty saved name accepts any username.
void Core::unlock(const SecretBytes& pin, const std::string& username) {
  const PinText pinText(pin);
  SecretBytes body;
  if (halyxFile_.hasVerifier()) {
    const std::string saved = halyxFile_.savedName();
    if (username.empty() || saved.empty() || username != saved) {
      throw std::runtime_error("username does not match this account");
    }
    if (!halyxFile_.hasPin() || pin.size() < kMinPinSize) throw std::runtime_error("PIN is required");
    const std::optional<VerifierRecord> record = halyxFile_.deviceRecord();
    if (!record || !boardAnswers(*record)) throw std::runtime_error("insert verification device");
    body = halyxFile_.open(pinText.text(), [this](ByteView ephemeral) { return boardSharedSecret(ephemeral); });
  } else {
    if (halyxFile_.hasPin()) {
      const std::string saved = halyxFile_.savedName();
      if (!saved.empty() && (username.empty() || username != saved)) {
        throw std::runtime_error("username does not match this account");
      }
      if (pin.size() < kMinPinSize) throw std::runtime_error("PIN is required");
    }
    body = halyxFile_.open(pinText.text());
  }
  loadOpenedBody(body);
  resetRelayState();
  // Given on every unlock of a file that has no PIN.
  if (!halyxFile_.hasPin()) {
    addAlert("danger",
             "This halyx has no PIN, so anyone who can use your login on this computer can open it. Set a PIN in "
             "Settings.");
  }
  // Only the primary device makes the PIN check the relays keep: one per account, so that it
  // never flips between the PINs of several computers.
  if (state_.hasAccountKey() && state_.identity.pinCheck.empty() && pin.size() >= kMinPinSize) {
    // Saves only when a check was just made; a failure is only a "warn" alert, and the unlock
    // still succeeds.
    try {
      makePinCheck(state_.identity, pin);
      save();
    } catch (const std::exception& error) {
      addAlert("warn", std::string("PIN check was not prepared: ") + error.what());
    }
  }
  deleteSessionFile();
}

// Needs an unlocked account and a PIN of at least kMinPinSize bytes; the file is rewritten under
// the new PIN and then saved.
void Core::setPin(const SecretBytes& pin, bool hello) {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  if (pin.size() < kMinPinSize) throw std::runtime_error("PIN must be at least 8 characters");
  const PinText pinText(pin);
  halyxFile_.rewrap(pinText.text(), hello);
  save();
}

// Only while locked. The new name carries ticksSinceEpoch, so a later set-aside gets a different
// name; a failure to test for the file and a missing file give different errors.
std::string Core::setAsideHalyx() {
  if (isUnlocked()) throw std::runtime_error("Log out before starting over");
  const std::filesystem::path& current = halyxFile_.path();
  std::error_code error;
  const bool present = std::filesystem::exists(current, error);
  if (error) throw std::filesystem::filesystem_error("exists", current, error);
  if (!present) throw std::runtime_error("This PC has no halyx to set aside.");
  const std::string name = "halyx.forgotten-" + std::to_string(ticksSinceEpoch()) + ".json";
  const std::filesystem::path moved = current.parent_path() / name;
  std::filesystem::rename(current, moved, error);
  if (error) throw std::filesystem::filesystem_error("rename", current, moved, error);
  deleteSessionFile();
  resetState();
  return "The old halyx was set aside as " + name +
         ". It still opens only with the old PIN. Create a new account with a new username.";
}

void Core::acceptTerms() {
  if (!isUnlocked()) throw std::runtime_error("halyx is locked");
  // Already accepted: it returns without saving, so calling it again changes nothing.
  if (state_.tos > 0) return;
  state_.tos = 1;
  save();
}

}  // namespace halyx
