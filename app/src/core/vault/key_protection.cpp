// key_protection.cpp: wrapping and unwrapping the halyx key layer by layer.
#include "core/vault/key_protection.h"

#include <algorithm>
#include <stdexcept>

#include "core/crypto/aead.h"
#include "core/crypto/dh.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/hash.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/vault/secret_json.h"
#include "platform/account_seal.h"

namespace halyx {
namespace {

using nlohmann::json;

constexpr const char* kVerifierLabel = "HalyxDM:verifier:v1";
constexpr const char* kPinLabel = "HalyxDM:halyx-key:v1";
constexpr std::uint64_t kArgonOps = 3;
// New PIN layers use this cost; describeKeyRecord's text names the same 256 MiB figure.
constexpr std::size_t kArgonMemory = 268435456;  // 256 MiB
// The most a file may ask of an unlock: ten passes over 1 GiB already take several seconds, and
// a file asking for more is damaged or made to stall or exhaust this computer.
constexpr std::uint64_t kMaxArgonOps = 10;
constexpr std::uint64_t kMaxArgonMemory = 1073741824;  // 1 GiB
// These sizes are what isComplete demands of a device record before a device layer may be added.
constexpr std::size_t kKeyPublicSize = 32;
constexpr std::size_t kAccountIdSize = 32;
constexpr std::size_t kChipIdSize = 16;

// Exactly 32 lowercase hex characters; uppercase letters or any other length fail.
bool isAccountId(const std::string& id) {
  return id.size() == kAccountIdSize && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// All six fields must pass, otherwise wrapHalyxKey refuses to wrap at all rather than write a
// record that no device could open.
bool isComplete(const VerifierRecord& device) {
  return device.ed.size() == kKeyPublicSize && device.x.size() == kKeyPublicSize &&
         isAccountId(device.id1) && isAccountId(device.id2) && isAccountId(device.id3) &&
         device.chip.size() == kChipIdSize;
}

// The plain Bytes buffer is wiped after copying, so the secret does not linger in memory the
// wiping type does not own.
SecretBytes toSecret(Bytes&& bytes) {
  SecretBytes secret(bytes.begin(), bytes.end());
  secureWipe(bytes.data(), bytes.size());
  return secret;
}

SecretBytes decodeSecret(const std::string& text) { return toSecret(base64Decode(text)); }

// at() throws when the member is absent and get() throws when it is not a string; callers let
// either propagate.
std::string decodedText(const json& object, const char* member) {
  return object.at(member).get<std::string>();
}

// Argon2id costs must be whole non-negative numbers: a negative or fractional value would not
// convert to one.
std::uint64_t costMember(const json& object, const char* member) {
  const json& value = object.at(member);
  // For example, 3 passes, whether stored as an unsigned or signed integer, is accepted, while -1
  // or 2.5 is rejected.
  const bool whole = value.is_number_unsigned() ||
                     (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!whole) {
    // The error raised is the JSON library's own type_error 302, so a bad cost fails the same way
    // as any other mistyped member.
    throw json::type_error::create(302, std::string("type must be an unsigned number, but is ") +
                                            value.type_name(),
                                   static_cast<const json*>(nullptr));
  }
  return value.get<std::uint64_t>();
}

// Seals `inner` to the device's X25519 key through a fresh ephemeral key.
SecretBytes addDeviceLayer(const SecretBytes& inner, const VerifierRecord& device, json& record) {
  // A fresh ephemeral key per wrap; only its public half is stored as "eph", which openDeviceLayer
  // hands to the device to recompute the same shared secret.
  const X25519KeyPair eph = x25519Generate();
  const SecretBytes shared = x25519(eph.secretKey, device.x);
  const Bytes iv = randomBytes(kAesGcmNonceSize);
  SecretBytes outer = toSecret(aesGcmSeal(shared, iv, inner, kVerifierLabel));
  // The device's public keys and ids are kept beside the seal so verifierFromRecord can rebuild
  // the record, which rewrap uses to keep the device when the PIN changes.
  record["verifier"] = json{{"eph", base64Encode(eph.publicKey)}, {"iv", base64Encode(iv)},
                            {"ed", base64Encode(device.ed)},    {"x", base64Encode(device.x)},
                            {"id1", device.id1},                 {"id2", device.id2},
                            {"id3", device.id3},                 {"chip", device.chip}};
  return outer;
}

SecretBytes addPinLayer(const SecretBytes& inner, const std::string& pin, json& record) {
  const Bytes salt = randomBytes(kArgon2SaltSize);
  const SecretBytes kek = argon2id(pin, salt, kArgonOps, kArgonMemory);
  const Bytes iv = randomBytes(kAesGcmNonceSize);
  SecretBytes outer = toSecret(aesGcmSeal(kek, iv, inner, kPinLabel));
  // The costs are written into the record, so an unlock uses the costs the file states, bounded by
  // the maximums checked in openPinLayer.
  record["argon"] = json{{"salt", base64Encode(salt)},
                         {"ops", kArgonOps},
                         {"mem", kArgonMemory},
                         {"iv", base64Encode(iv)}};
  return outer;
}

SecretBytes addTpmLayer(const SecretBytes& inner, const std::filesystem::path& halyxPath,
                        const TpmConfig& tpm, json& record) {
  // The TPM key is named after the file's path, and the OAEP hash the seal reports is stored for
  // unsealing and for describeKeyRecord.
  const std::string name = tpmKeyName(halyxPath);
  TpmSealed sealed = tpmSeal(tpm, name, inner);
  record["tpm"] = json{{"key", name}, {"oaep", sealed.oaep}};
  return toSecret(std::move(sealed.ciphertext));
}

SecretBytes openOuterSeal(const json& record) {
  if (record.contains("dpapi")) throw CryptoError("This halyx is sealed to a Windows account.");
  if (!record.contains("bound")) throw CryptoError("halyx key seal is missing");
  // The base64 text is wiped once decoded, since it encodes the sealed key.
  std::string text = decodedText(record, "bound");
  SecretBytes inner = decodeSecret(text);
  wipeString(text);
  return inner;
}

std::string storedOaep(const json& tpmLayer) {
  // Records without an "oaep" member are read as SHA256.
  return tpmLayer.contains("oaep") ? decodedText(tpmLayer, "oaep") : "SHA256";
}

SecretBytes openTpmLayer(const json& record, const SecretBytes& outer, const TpmConfig& tpm) {
  if (!record.contains("tpm")) {
    // A configuration that requires a TPM refuses a record with no TPM layer instead of opening it
    // without one.
    if (tpm.required) throw CryptoError("This halyx has no TPM seal.");
    return outer;
  }
  const json& layer = record.at("tpm");
  return tpmUnseal(tpm, decodedText(layer, "key"), outer, storedOaep(layer));
}

SecretBytes openPinLayer(const json& record, const SecretBytes& outer, const std::string& pin) {
  if (!record.contains("argon")) return outer;
  const json& layer = record.at("argon");
  const std::uint64_t ops = costMember(layer, "ops");
  const std::uint64_t memory = costMember(layer, "mem");
  // Checked before Argon2id runs, so an oversized cost is refused without spending the time or
  // memory.
  if (ops > kMaxArgonOps || memory > kMaxArgonMemory) {
    throw std::runtime_error("halyx file asks for unreasonable PIN hashing costs");
  }
  // Memory is at most 1 GiB after the check above, so the conversion to size_t keeps its value.
  const SecretBytes kek = argon2id(pin, base64Member(layer, "salt"), ops, static_cast<std::size_t>(memory));
  auto inner = aesGcmOpen(kek, base64Member(layer, "iv"), outer, kPinLabel);
  if (!inner) throw CryptoError("wrong PIN");
  return std::move(*inner);
}

SecretBytes openDeviceLayer(const json& record, const SecretBytes& outer, const DeviceFunction& device) {
  if (!record.contains("verifier")) return outer;
  // A bound record cannot be opened without a device function to answer for the ephemeral key.
  if (!device) throw std::runtime_error("insert verification device");
  const json& layer = record.at("verifier");
  const SecretBytes shared = device(base64Member(layer, "eph"));
  auto inner = aesGcmOpen(shared, base64Member(layer, "iv"), outer, kVerifierLabel);
  if (!inner) throw CryptoError("verification device could not open this halyx");
  return std::move(*inner);
}

}  // namespace

std::string tpmKeyName(const std::filesystem::path& halyxPath) {
  // Normalizing first makes "dir/./halyx.json" and "dir/halyx.json" map to one key, while moving
  // the file changes the name.
  const std::string absolute = std::filesystem::absolute(halyxPath).lexically_normal().string();
  const Bytes digest = sha256(absolute);
  // The first 8 digest bytes become 16 hex characters after the fixed prefix.
  return "HalyxDM-halyx-" + hexEncode(ByteView(digest.data(), 8));
}

json wrapHalyxKey(ByteView key, const std::string& pin, bool hello,
                  const std::optional<VerifierRecord>& device, const std::filesystem::path& halyxPath,
                  const TpmConfig& tpm) {
  if (device && !isComplete(*device)) {
    throw std::runtime_error("verification device record is incomplete");
  }
  // Layers go from inside out: device, then PIN when the PIN is non-empty, then TPM; "bound" holds
  // whatever came out last.
  json record = {{"hello", hello}};
  SecretBytes k(key.begin(), key.end());
  if (device) k = addDeviceLayer(k, *device, record);
  if (!pin.empty()) k = addPinLayer(k, pin, record);
  // An available TPM is always used; a required but absent TPM aborts the wrap.
  if (tpmAvailable(tpm)) {
    k = addTpmLayer(k, halyxPath, tpm, record);
  } else if (tpm.required) {
    throw CryptoError("No TPM is available through the Linux TPM driver.");
  }
  record["bound"] = base64Encode(k);
  return record;
}

SecretBytes unwrapHalyxKey(const json& record, const std::string& pin, const DeviceFunction& device,
                           const TpmConfig& tpm) {
  // Layers are removed in the reverse of wrapHalyxKey's order: TPM, then PIN, then device, each
  // passing its input through when its member is absent.
  const SecretBytes sealed = openOuterSeal(record);
  const SecretBytes belowTpm = openTpmLayer(record, sealed, tpm);
  const SecretBytes belowPin = openPinLayer(record, belowTpm, pin);
  return openDeviceLayer(record, belowPin, device);
}

std::optional<VerifierRecord> verifierFromRecord(const json& record) {
  // A missing or mistyped member inside "verifier" throws rather than giving a partial record.
  if (!record.contains("verifier")) return std::nullopt;
  const json& layer = record.at("verifier");
  return VerifierRecord{base64Member(layer, "ed"),   base64Member(layer, "x"),
                        decodedText(layer, "id1"),   decodedText(layer, "id2"),
                        decodedText(layer, "id3"),   decodedText(layer, "chip")};
}

std::string describeKeyRecord(const json& record) {
  std::string text;
  if (record.contains("verifier")) text += "verification device + ";
  if (record.contains("argon")) text += "PIN (Argon2id 256 MiB) + ";
  if (record.contains("tpm")) {
    text += "TPM 2.0 key (RSA-OAEP-" + storedOaep(record.at("tpm")) + ", non-exportable) + ";
  }
  // The account seal label is always added, after any layers present; the Hello gate only when
  // "hello" is the boolean true.
  text += accountSealLabel();
  const auto hello = record.find("hello");
  if (hello != record.end() && *hello == true) text += " + Windows Hello gate";
  return text;
}

}  // namespace halyx
