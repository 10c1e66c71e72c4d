// halyx_file.cpp: reading, creating, opening and saving the halyx file, and the body encryption.
#include "core/vault/halyx_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "core/crypto/aead.h"
#include "core/crypto/encoding.h"
#include "core/crypto/error.h"
#include "core/crypto/kdf.h"
#include "core/crypto/random.h"
#include "core/vault/secret_json.h"
#include "platform/atomic_file.h"

namespace halyx {
namespace {

using nlohmann::json;

constexpr const char* kBodyKeyInfo = "HalyxDM_halyx_body_v1";
constexpr const char* kBodyLabel = "HalyxDM:halyx-body:v1";
constexpr std::size_t kHalyxKeySize = 32;
constexpr std::size_t kBodySaltSize = 32;
// The body is sealed and encoded in pieces of this size: a whole number of base64 groups.
constexpr std::size_t kSealPieceSize = 3 * 64 * 1024;
// Headers this program writes nest three levels deep. Copying and writing a parsed value recurses
// once per level, so a file nested far deeper could exhaust the stack; it is refused when read.
constexpr int kMaxHeaderDepth = 64;

// The whole file, or nothing when it cannot be opened or read (a folder, a read error).
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  try {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SecretBytes bodyKey(ByteView salt, ByteView halyxKey) {
  return hkdfSha256(salt, halyxKey, kBodyKeyInfo, kAesGcmKeySize);
}

SecretBytes openBody(const json& header, ByteView halyxKey) {
  const SecretBytes key = bodyKey(base64Member(header, "salt"), halyxKey);
  const Bytes iv = base64Member(header, "iv");
  const Bytes ct = base64Member(header, "ct");
  auto plain = aesGcmOpen(key, iv, ct, kBodyLabel);
  if (!plain) throw CryptoError("halyx body failed authentication (tampered or corrupted)");
  return std::move(*plain);
}

// The compact JSON text of the account state, held only in wiped memory.
SecretBytes stateText(const json& state) {
  std::string text = state.dump();
  SecretBytes bytes(text.begin(), text.end());
  wipeString(text);
  return bytes;
}

bool helloFlag(const json& record) {
  const auto hello = record.find("hello");
  return hello != record.end() && *hello == true;
}

}  // namespace

HalyxFile::HalyxFile(std::filesystem::path path, TpmConfig tpm)
    : path_(std::move(path)), tpm_(std::move(tpm)) {}

HalyxFile::~HalyxFile() { lock(); }

bool HalyxFile::exists() const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path_, error));
}

json HalyxFile::readHeader() const {
  const std::optional<std::string> text = readWholeFile(path_);
  if (!text) throw std::runtime_error("cannot read halyx file");
  json header = parseNestedJson(*text, kMaxHeaderDepth, "unsupported halyx version");
  const auto version = header.is_object() ? header.find("v") : header.end();
  if (version == header.end() || !version->is_number() || *version != 1) {
    throw std::runtime_error("unsupported halyx version");
  }
  return header;
}

bool HalyxFile::create(const json& state, const std::string& pin, bool hello,
                       const std::optional<VerifierRecord>& device) {
  if (exists()) throw std::runtime_error("an account already exists in this profile");
  key_ = randomSecretBytes(kHalyxKeySize);
  json header;
  try {
    header = json{{"v", 1}, {"key", wrapHalyxKey(key_, pin, hello, device, path_, tpm_)}};
  } catch (...) {
    lock();
    throw;
  }
  const auto identity = state.is_object() ? state.find("identity") : state.end();
  if (identity != state.end() && identity->is_object()) {
    const auto handle = identity->find("handle");
    if (handle != identity->end() && handle->is_string()) header["name"] = *handle;
  }
  header_ = std::move(header);
  try {
    return save(state);
  } catch (...) {
    lock();
    header_ = nullptr;
    throw;
  }
}

SecretBytes HalyxFile::open(const std::string& pin, const DeviceFunction& device) {
  try {
    json header = readHeader();
    json& record = header.at("key");
    SecretBytes key = unwrapHalyxKey(record, pin, device, tpm_);
    // Only a 32-byte key can be the halyx key; anything else is a damaged record, and an empty
    // one would leave the file "open" while counting as locked.
    if (key.size() != kHalyxKeySize) {
      throw CryptoError("halyx body failed authentication (tampered or corrupted)");
    }
    SecretBytes plain = openBody(header, key);
    if (!record.contains("tpm") && tpmAvailable(tpm_)) {
      // The upgrade only adds protection: when it cannot be made, the file still opens as it is
      // and the next open tries again.
      try {
        record = wrapHalyxKey(key, pin, helloFlag(record), verifierFromRecord(record), path_, tpm_);
      } catch (const std::exception&) {
      }
    }
    key_ = std::move(key);
    // The body members are written afresh by every save; keeping the old ones would only copy them.
    header.erase("ct");
    header.erase("iv");
    header.erase("salt");
    header_ = std::move(header);
    return plain;
  } catch (...) {
    lock();
    throw;
  }
}

bool HalyxFile::save(const json& state) { return saveText(stateText(state)); }

bool HalyxFile::saveText(ByteView text) {
  if (key_.empty()) throw std::runtime_error("halyx locked");
  if (!header_.is_object() || !header_.contains("v")) throw std::runtime_error("halyx header is missing");
  const Bytes salt = randomBytes(kBodySaltSize);
  const Bytes iv = randomBytes(kAesGcmNonceSize);
  json file = header_;
  file["salt"] = base64Encode(salt);
  file["iv"] = base64Encode(iv);
  // The body can be tens of megabytes: rather than have the JSON writer scan its base64 text for
  // characters to escape (there are none), a unique marker stands in for it, and the file is
  // written as the text before the marker, the base64 and the text after it. The ciphertext is
  // made, encoded and written a piece at a time, so neither it nor its base64 is ever held whole.
  const std::string marker = randomHex(16);
  file["ct"] = marker;
  const std::string frame = file.dump();
  const std::size_t at = frame.find(marker);
  const SecretBytes key = bodyKey(salt, key_);
  return writeFileAtomically(path_, [&](const FilePieceWriter& write) {
    if (!write(ByteView(std::string_view(frame).substr(0, at)))) return false;
    Bytes carry;  // the last bytes of a piece that do not fill a group of three
    const auto encodePiece = [&](ByteView piece) {
      if (carry.empty() && piece.size() % 3 == 0) return write(ByteView(base64EncodePublic(piece)));
      carry.insert(carry.end(), piece.begin(), piece.end());
      const std::size_t whole = carry.size() - carry.size() % 3;
      const bool written = write(ByteView(base64EncodePublic(ByteView(carry.data(), whole))));
      carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole));
      return written;
    };
    return aesGcmSealInPieces(key, iv, text, kBodyLabel, kSealPieceSize, encodePiece) &&
           write(ByteView(base64EncodePublic(carry))) &&
           write(ByteView(std::string_view(frame).substr(at + marker.size())));
  });
}

void HalyxFile::lock() {
  secureWipe(key_.data(), key_.size());
  SecretBytes().swap(key_);
}

std::string HalyxFile::savedName() const {
  if (!exists()) return "";
  const json header = readHeader();
  return header.contains("name") ? header.at("name").get<std::string>() : "";
}

bool HalyxFile::needsHello() const { return readHeader().at("key").at("hello").get<bool>(); }

bool HalyxFile::hasPin() const { return readHeader().at("key").contains("argon"); }

bool HalyxFile::hasVerifier() const {
  return exists() && readHeader().at("key").contains("verifier");
}

std::optional<VerifierRecord> HalyxFile::deviceRecord() const {
  if (!exists()) return std::nullopt;
  return verifierFromRecord(readHeader().at("key"));
}

HalyxFileFacts HalyxFile::lockedFacts() {
  const auto stamp = fileStamp(path_);
  if (!stamp) return {};
  if (stamp != factsStamp_) {
    facts_ = readFacts();
    factsStamp_ = stamp;
  }
  return facts_;
}

// One parse for all the facts; a fact that cannot be read keeps its default, as do the ones after it.
HalyxFileFacts HalyxFile::readFacts() const {
  HalyxFileFacts facts;
  try {
    const json header = readHeader();
    const json& record = header.at("key");
    facts.hasPin = record.contains("argon");
    facts.needsHello = record.at("hello").get<bool>();
    facts.hasVerifier = record.contains("verifier");
    if (header.contains("name")) facts.savedName = header.at("name").get<std::string>();
    facts.verifier = verifierFromRecord(record);
  } catch (const std::exception&) {
  }
  return facts;
}

void HalyxFile::rewrap(const std::string& pin, bool hello) {
  if (key_.empty()) throw std::runtime_error("halyx locked");
  header_["key"] = wrapHalyxKey(key_, pin, hello, deviceRecord(), path_, tpm_);
}

std::string HalyxFile::describeProtection() const {
  if (key_.empty()) return "";
  return describeKeyRecord(header_.at("key"));
}

}  // namespace halyx
