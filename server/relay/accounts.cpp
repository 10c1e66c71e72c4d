// accounts.cpp: publishing accounts (sign-up with its puzzle, and every later device list),
// reading them back with their prekey bundles, username checks and prekey uploads.
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/hash.h"
#include "core/crypto/puzzle.h"
#include "core/crypto/random.h"
#include "core/wire/device_list.h"
#include "core/wire/prekey_bundle.h"
#include "server/common/api.h"
#include "server/relay/record_shape.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kPuzzleLifetimeMs = 10 * 60 * 1000;
constexpr std::size_t kMaxOpenPuzzles = 100000;
constexpr std::size_t kMaxPuzzleAnswer = 16;

std::string blobJson(const SignedBlob& blob) {
  nlohmann::json json = blob;
  return json.dump();
}

// 22 characters of the puzzle seed alphabet from 16 random bytes.
std::string freshPuzzleSeed() {
  std::string seed = base64Encode(randomBytes(16));
  seed.erase(seed.find('='));
  std::replace(seed.begin(), seed.end(), '+', '-');
  std::replace(seed.begin(), seed.end(), '/', '_');
  return seed;
}

// The signed record in a body when it has the shape `shapeOf` accepts.
std::optional<SignedBlob> signedBlobIn(const std::string& body, bool (*shapeOf)(const nlohmann::json&)) {
  const auto json = parseJsonObject(body);
  if (!json || !shapeOf(*json)) return std::nullopt;
  return readSignedBlob(*json);
}

// Why a list may not replace what is stored, or nothing when it may.
std::optional<std::string> conflictWithStored(const DeviceList& list, const std::string& listJson,
                                              const StoredAccount& stored) {
  if (!constantTimeEqual(list.aik, stored.aik)) return "mailbox_taken";
  if (!stored.user.empty() && list.user != stored.user) return "name_locked";
  if (list.version < stored.version) return "stale_version";
  if (list.version == stored.version && listJson != stored.listJson) return "stale_version";
  return std::nullopt;
}

}  // namespace

// The forums' owner's username is taken once the operator names the owner's account; until then
// it reads as free, so that the owner can make the account whose mailbox the operator then names
// (its publication waits for that).
TunnelAnswer RelayApi::getName(const ApiRequest& request) {
  const std::string& user = request.params.at(0);
  if (!isUsernameText(user)) return errorAnswer(400, "invalid_username");
  const bool reserved = user == policy_.forums.ownerName && !policy_.forums.ownerMailbox.empty();
  return jsonAnswer(200, {{"taken", reserved || store_.mailboxOfUser(user).has_value()}});
}

TunnelAnswer RelayApi::signupPuzzle(std::int64_t now) {
  const std::string seed = freshPuzzleSeed();
  std::erase_if(puzzleSeeds_, [now](const auto& entry) { return entry.second <= now; });
  if (puzzleSeeds_.size() >= kMaxOpenPuzzles) return errorAnswer(429, "busy");
  puzzleSeeds_[seed] = now + kPuzzleLifetimeMs;
  return jsonAnswer(428, {{"error", "puzzle_required"}, {"seed", seed}, {"bits", policy_.signupBits}});
}

// True when the query is "pow=<seed>.<answer>" for a seed this relay handed out and has not yet
// taken back, and the answer meets the difficulty for this mailbox. The seed is used up either way.
bool RelayApi::solvedPuzzle(const std::string& query, const std::string& mailbox, std::int64_t now) {
  if (query.rfind("pow=", 0) != 0) return false;
  const std::string value = query.substr(4);
  const auto dot = value.find('.');
  if (dot == std::string::npos) return false;
  const std::string seed = value.substr(0, dot);
  const std::string answer = value.substr(dot + 1);
  const auto found = puzzleSeeds_.find(seed);
  if (found == puzzleSeeds_.end()) return false;
  const bool fresh = found->second > now;
  puzzleSeeds_.erase(found);
  if (!fresh || !isPuzzleSeedText(seed) || answer.empty() || answer.size() > kMaxPuzzleAnswer) return false;
  if (!std::all_of(answer.begin(), answer.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  const Bytes digest = sha256("HalyxDM:signup-pow:v1\n" + seed + "\n" + mailbox + "\n" + answer);
  return leadingZeroBits(digest.data()) >= policy_.signupBits;
}

TunnelAnswer RelayApi::postAccount(const ApiRequest& request) {
  const auto blob = signedBlobIn(request.body, hasDeviceListShape);
  const auto list = blob ? readDeviceList(*blob) : std::nullopt;
  if (!list) return errorAnswer(400, "invalid_device_list");
  const std::string listJson = blobJson(*blob);
  std::lock_guard lock(mutex_);
  const auto stored = store_.account(list->mailbox);
  if (stored) {
    if (auto conflict = conflictWithStored(*list, listJson, *stored)) return errorAnswer(409, *conflict);
    if (list->version == stored->version) return jsonAnswer(200, {{"mailbox", list->mailbox}, {"version", list->version}});
  }
  if (!list->user.empty()) {
    const auto holder = store_.mailboxOfUser(list->user);
    if (holder && *holder != list->mailbox) return errorAnswer(409, "name_taken");
    // Only the account the operator named as the forums' owner may take the owner's username.
    const bool reserved = list->user == policy_.forums.ownerName && list->mailbox != policy_.forums.ownerMailbox;
    if (!holder && reserved) return errorAnswer(409, "name_taken");
  }
  // Listing a key reserves nothing: only its owner keeps other accounts from listing it.
  for (const DeviceEntry& device : list->devices) {
    const auto owner = store_.deviceOwner(device.id);
    if (owner && *owner != list->mailbox) return errorAnswer(409, "device_taken");
  }
  if (!stored && policy_.signupBits > 0 && !solvedPuzzle(request.query, list->mailbox, request.now)) {
    return signupPuzzle(request.now);
  }
  StoredAccount account{list->mailbox, list->aik, list->version, list->user, listJson,
                        stored ? stored->verifierKey : Bytes(), {}};
  for (const DeviceEntry& device : list->devices) account.devices.push_back({device.id, device.dsk});
  store_.putAccount(account);
  return jsonAnswer(200, {{"mailbox", list->mailbox}, {"version", list->version}});
}

TunnelAnswer RelayApi::getAccount(const ApiRequest& request) {
  if (!isLowerHexText(request.params.at(0), 32)) return errorAnswer(400, "invalid_mailbox");
  const auto account = store_.account(request.params.at(0));
  if (!account) return errorAnswer(404, "not_found");
  nlohmann::json prekeys = nlohmann::json::object();
  for (const auto& entry : store_.prekeyBundles(account->mailbox)) {
    prekeys[entry.first] = nlohmann::json::parse(entry.second);
  }
  return jsonAnswer(200, {{"device_list", nlohmann::json::parse(account->listJson)}, {"prekeys", std::move(prekeys)}});
}

TunnelAnswer RelayApi::putPrekeys(const ApiRequest& request) {
  const StoredToken& caller = *request.caller;
  const auto account = store_.account(caller.mailbox);
  if (!account) return errorAnswer(401, "unauthorized");
  const auto device = std::find_if(account->devices.begin(), account->devices.end(),
                                   [&caller](const StoredDevice& d) { return d.id == caller.device; });
  if (device == account->devices.end()) return errorAnswer(401, "unauthorized");
  const auto blob = signedBlobIn(request.body, hasPrekeyBundleShape);
  if (!blob || !readPrekeyBundle(*blob, device->dsk, caller.device)) return errorAnswer(400, "invalid_prekey_bundle");
  store_.putPrekeyBundle(caller.mailbox, caller.device, blobJson(*blob));
  return jsonAnswer(200, nlohmann::json::object());
}

}  // namespace halyx
