// tpm.cpp: the TPM layer on Linux through tpm2-tss (ESYS over the TCTI loader). No resource
// manager can be assumed (swtpm has none), so every transient handle is flushed before the
// connection closes, and the storage primary is recreated from the same template on every use.
#include "platform/tpm.h"

#include <tss2/tss2_esys.h>
#include <tss2/tss2_mu.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/crypto/error.h"
#include "platform/atomic_file.h"
#include "platform/profile_folder.h"

namespace halyx {
namespace {

constexpr const char* kKeyNamePrefix = "HalyxDM-halyx-";
constexpr std::size_t kKeyNameHexDigits = 16;
constexpr std::size_t kMaxBlobFileSize = sizeof(TPM2B_PUBLIC) + sizeof(TPM2B_PRIVATE);

// An open ESYS connection and the transient objects loaded through it; all are released when it
// goes, the objects first.
struct TpmSession {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* esys = nullptr;
  std::vector<ESYS_TR> loaded;

  TpmSession() = default;
  TpmSession(const TpmSession&) = delete;
  TpmSession& operator=(const TpmSession&) = delete;
  ~TpmSession() {
    for (const ESYS_TR handle : loaded) Esys_FlushContext(esys, handle);
    if (esys != nullptr) Esys_Finalize(&esys);
    if (tcti != nullptr) Tss2_TctiLdr_Finalize(&tcti);
  }
};

bool isSwitchedOff(const std::string& tcti) { return tcti.empty() || tcti == "none"; }

CryptoError unreachable(const std::string& tcti, const std::string& cause) {
  return CryptoError("The TPM could not be reached through " + tcti + " (" + cause + ").");
}

std::string systemCause(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A device node that is missing or not ours to open is named by its own cause; the loader would
// only say "IO failure".
std::optional<std::string> deviceProblem(const std::string& tcti) {
  if (!tcti.starts_with("device:")) return std::nullopt;
  const std::string node = tcti.substr(7);
  if (access(node.c_str(), R_OK | W_OK) == 0) return std::nullopt;
  return systemCause(errno);
}

// Opens the TCTI and ESYS and checks that the TPM answers a harmless query.
void connect(const TpmConfig& config, TpmSession& session) {
  if (isSwitchedOff(config.tcti)) throw unreachable("none", "switched off by HALYX_TPM_TCTI");
  if (const auto problem = deviceProblem(config.tcti)) throw unreachable(config.tcti, *problem);
  TSS2_RC rc = Tss2_TctiLdr_Initialize(config.tcti.c_str(), &session.tcti);
  if (rc != TSS2_RC_SUCCESS) throw unreachable(config.tcti, Tss2_RC_Decode(rc));
  rc = Esys_Initialize(&session.esys, session.tcti, nullptr);
  if (rc != TSS2_RC_SUCCESS) throw unreachable(config.tcti, Tss2_RC_Decode(rc));
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  rc = Esys_GetCapability(session.esys, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                          TPM2_CAP_TPM_PROPERTIES, TPM2_PT_MANUFACTURER, 1, &more, &data);
  Esys_Free(data);
  if (rc != TSS2_RC_SUCCESS) throw unreachable(config.tcti, Tss2_RC_Decode(rc));
}

// The owner hierarchy's ECC P-256 storage primary. The same template gives the same key on the
// same TPM, so nothing about it needs to be stored.
std::optional<ESYS_TR> createPrimary(TpmSession& session) {
  TPM2B_SENSITIVE_CREATE sensitive{};
  TPM2B_PUBLIC templ{};
  TPMT_PUBLIC& area = templ.publicArea;
  area.type = TPM2_ALG_ECC;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM |
                          TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN |
                          TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_NODA;
  area.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_AES;
  area.parameters.eccDetail.symmetric.keyBits.aes = 128;
  area.parameters.eccDetail.symmetric.mode.aes = TPM2_ALG_CFB;
  area.parameters.eccDetail.scheme.scheme = TPM2_ALG_NULL;
  area.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  area.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION pcrs{};
  ESYS_TR primary = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_CreatePrimary(session.esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                        ESYS_TR_NONE, &sensitive, &templ, &outside, &pcrs, &primary,
                                        nullptr, nullptr, nullptr, nullptr);
  if (rc != TSS2_RC_SUCCESS) return std::nullopt;
  session.loaded.push_back(primary);
  return primary;
}

// An RSA-2048 key that can only decrypt and never leaves this TPM. No padding scheme is fixed in
// the key, so each operation chooses its OAEP hash.
TPM2B_PUBLIC halyxKeyTemplate() {
  TPM2B_PUBLIC templ{};
  TPMT_PUBLIC& area = templ.publicArea;
  area.type = TPM2_ALG_RSA;
  area.nameAlg = TPM2_ALG_SHA256;
  area.objectAttributes = TPMA_OBJECT_DECRYPT | TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                          TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                          TPMA_OBJECT_NODA;
  area.parameters.rsaDetail.symmetric.algorithm = TPM2_ALG_NULL;
  area.parameters.rsaDetail.scheme.scheme = TPM2_ALG_NULL;
  area.parameters.rsaDetail.keyBits = 2048;
  area.parameters.rsaDetail.exponent = 0;
  return templ;
}

// The key's TPM-wrapped halves, as stored in its blob file.
struct KeyBlob {
  TPM2B_PUBLIC publicPart{};
  TPM2B_PRIVATE privatePart{};
};

bool isValidKeyName(const std::string& name) {
  const std::string prefix = kKeyNamePrefix;
  if (name.size() != prefix.size() + kKeyNameHexDigits || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::filesystem::path blobPath(const TpmConfig& config, const std::string& name) {
  return config.keyDir / (name + ".key");
}

Bytes marshalBlob(const KeyBlob& blob) {
  Bytes bytes(kMaxBlobFileSize);
  size_t offset = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Marshal(&blob.publicPart, bytes.data(), bytes.size(), &offset) != 0 ||
      Tss2_MU_TPM2B_PRIVATE_Marshal(&blob.privatePart, bytes.data(), bytes.size(), &offset) != 0) {
    throw CryptoError("TPM key unavailable");
  }
  bytes.resize(offset);
  return bytes;
}

// The blob stored for `name`, or nothing when the file is missing, too large or not exactly one
// public part followed by one private part.
std::optional<KeyBlob> readBlob(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes;
  std::array<char, 1024> chunk{};
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
    if (bytes.size() > kMaxBlobFileSize) return std::nullopt;
  }
  KeyBlob blob;
  size_t offset = 0;
  if (Tss2_MU_TPM2B_PUBLIC_Unmarshal(bytes.data(), bytes.size(), &offset, &blob.publicPart) != 0 ||
      Tss2_MU_TPM2B_PRIVATE_Unmarshal(bytes.data(), bytes.size(), &offset, &blob.privatePart) != 0 ||
      offset != bytes.size()) {
    return std::nullopt;
  }
  return blob;
}

std::optional<ESYS_TR> loadBlob(TpmSession& session, ESYS_TR primary, const KeyBlob& blob) {
  ESYS_TR key = ESYS_TR_NONE;
  const TSS2_RC rc = Esys_Load(session.esys, primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                               &blob.privatePart, &blob.publicPart, &key);
  if (rc != TSS2_RC_SUCCESS) return std::nullopt;
  session.loaded.push_back(key);
  return key;
}

std::optional<KeyBlob> createKey(TpmSession& session, ESYS_TR primary) {
  TPM2B_SENSITIVE_CREATE sensitive{};
  const TPM2B_PUBLIC templ = halyxKeyTemplate();
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION pcrs{};
  TPM2B_PRIVATE* privatePart = nullptr;
  TPM2B_PUBLIC* publicPart = nullptr;
  const TSS2_RC rc = Esys_Create(session.esys, primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                 &sensitive, &templ, &outside, &pcrs, &privatePart, &publicPart,
                                 nullptr, nullptr, nullptr);
  std::optional<KeyBlob> blob;
  if (rc == TSS2_RC_SUCCESS) blob = KeyBlob{*publicPart, *privatePart};
  Esys_Free(privatePart);
  Esys_Free(publicPart);
  return blob;
}

// Loads the key `name`, creating it and storing its blob first when none exists. The blob reaches
// the disk before any halyx file can name it. An existing blob is never replaced: another halyx
// file (a set-aside one) may still name it.
ESYS_TR loadOrCreateKey(TpmSession& session, ESYS_TR primary, const TpmConfig& config,
                        const std::string& name) {
  const auto path = blobPath(config, name);
  std::optional<KeyBlob> blob = readBlob(path);
  if (!blob && !std::filesystem::exists(path)) {
    blob = createKey(session, primary);
    if (!blob) throw CryptoError("TPM key unavailable");
    try {
      createPrivateDirectories(config.keyDir);
      if (!createFileAtomically(path, marshalBlob(*blob))) blob = readBlob(path);
    } catch (const std::runtime_error&) {
      throw CryptoError("TPM key unavailable");
    }
  }
  const auto key = blob ? loadBlob(session, primary, *blob) : std::nullopt;
  if (!key) throw CryptoError("TPM key unavailable");
  return *key;
}

TPMT_RSA_DECRYPT oaepScheme(TPMI_ALG_HASH hash) {
  TPMT_RSA_DECRYPT scheme{};
  scheme.scheme = TPM2_ALG_OAEP;
  scheme.details.oaep.hashAlg = hash;
  return scheme;
}

std::optional<Bytes> encrypt(TpmSession& session, ESYS_TR key, ByteView data, TPMI_ALG_HASH hash) {
  TPM2B_PUBLIC_KEY_RSA message{};
  if (data.size() > sizeof message.buffer) return std::nullopt;
  message.size = static_cast<UINT16>(data.size());
  std::copy(data.begin(), data.end(), message.buffer);
  const TPMT_RSA_DECRYPT scheme = oaepScheme(hash);
  TPM2B_DATA label{};
  TPM2B_PUBLIC_KEY_RSA* cipher = nullptr;
  const TSS2_RC rc = Esys_RSA_Encrypt(session.esys, key, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                      &message, &scheme, &label, &cipher);
  secureWipe(message.buffer, sizeof message.buffer);
  std::optional<Bytes> out;
  if (rc == TSS2_RC_SUCCESS) out = Bytes(cipher->buffer, cipher->buffer + cipher->size);
  Esys_Free(cipher);
  return out;
}

}  // namespace

std::string defaultTpmTcti() {
  return access("/dev/tpmrm0", F_OK) == 0 ? "device:/dev/tpmrm0" : "none";
}

bool tpmAvailable(const TpmConfig& config) {
  if (isSwitchedOff(config.tcti)) return false;
  try {
    TpmSession session;
    connect(config, session);
    return true;
  } catch (const CryptoError&) {
    return false;
  }
}

TpmSealed tpmSeal(const TpmConfig& config, const std::string& name, ByteView data) {
  if (!isValidKeyName(name)) throw CryptoError("TPM key unavailable");
  TpmSession session;
  connect(config, session);
  const auto primary = createPrimary(session);
  if (!primary) throw CryptoError("TPM key unavailable");
  const ESYS_TR key = loadOrCreateKey(session, *primary, config, name);
  if (auto sealed = encrypt(session, key, data, TPM2_ALG_SHA256)) return {std::move(*sealed), "SHA256"};
  if (auto sealed = encrypt(session, key, data, TPM2_ALG_SHA1)) return {std::move(*sealed), "SHA1"};
  throw CryptoError("TPM encrypt failed");
}

SecretBytes tpmUnseal(const TpmConfig& config, const std::string& name, ByteView ciphertext,
                      const std::string& oaep) {
  TpmSession session;
  connect(config, session);
  // The name comes from the halyx file: only names of our own form may become a file name.
  const auto blob = isValidKeyName(name) ? readBlob(blobPath(config, name)) : std::nullopt;
  const auto primary = blob ? createPrimary(session) : std::nullopt;
  const auto key = primary ? loadBlob(session, *primary, *blob) : std::nullopt;
  if (!key) throw CryptoError("TPM key not found (halyx belongs to a different PC or user)");
  TPM2B_PUBLIC_KEY_RSA cipher{};
  if (ciphertext.size() > sizeof cipher.buffer) throw CryptoError("TPM decrypt failed");
  cipher.size = static_cast<UINT16>(ciphertext.size());
  std::copy(ciphertext.begin(), ciphertext.end(), cipher.buffer);
  const TPMT_RSA_DECRYPT scheme = oaepScheme(oaep == "SHA1" ? TPM2_ALG_SHA1 : TPM2_ALG_SHA256);
  TPM2B_DATA label{};
  TPM2B_PUBLIC_KEY_RSA* message = nullptr;
  const TSS2_RC rc = Esys_RSA_Decrypt(session.esys, *key, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                      &cipher, &scheme, &label, &message);
  if (rc != TSS2_RC_SUCCESS) {
    Esys_Free(message);
    throw CryptoError("TPM decrypt failed");
  }
  SecretBytes plain(message->buffer, message->buffer + message->size);
  secureWipe(message->buffer, sizeof message->buffer);
  Esys_Free(message);
  return plain;
}

}  // namespace halyx
