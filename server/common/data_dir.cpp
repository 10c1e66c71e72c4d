// data_dir.cpp: the data folder and the signing key file.
#include "server/common/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/crypto/encoding.h"
#include "core/crypto/error.h"

namespace halyx {
namespace {

constexpr const char* kSigningKeyFile = "signing.key";
constexpr std::size_t kSeedSize = 32;

// O_EXCL makes creation fail when the file already exists, so a key file is never overwritten. The
// fsync runs before close so that the key is on disk before it is used. A short write or a failed
// sync throws only after the descriptor is closed.
void writeNewPrivateFile(const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !synced) throw std::runtime_error("cannot write " + file.string());
}

std::string readPrivateFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void prepareDataDir(const std::filesystem::path& dir) {
  std::error_code error;
  // create_directories reports no error for a folder that already exists, so chmod also narrows
  // the mode of an existing folder.
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot create the data folder " + dir.string() + ": " + error.message());
  if (::chmod(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + dir.string() + " owner-only");
}

Ed25519KeyPair loadOrCreateSigningKey(const std::filesystem::path& dir) {
  const auto file = dir / kSigningKeyFile;
  if (!std::filesystem::exists(file)) {
    Ed25519KeyPair fresh = ed25519Generate();
    // Only the first kSeedSize bytes of the secret key are stored, and a later load rebuilds the
    // whole pair from them with ed25519FromSeed.
    std::string text = base64Encode(ByteView(fresh.secretKey.data(), kSeedSize)) + "\n";
    writeNewPrivateFile(file, text);
    wipeString(text);
    return fresh;
  }
  std::string text = readPrivateFile(file);
  ::chmod(file.c_str(), 0600);
  // Drops the one newline that creation appends.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  try {
    Bytes seed = base64Decode(text);
    wipeString(text);
    if (seed.size() != kSeedSize) throw std::runtime_error("damaged signing key in " + file.string());
    Ed25519KeyPair pair = ed25519FromSeed(seed);
    secureWipe(seed.data(), seed.size());
    return pair;
  } catch (const CryptoError&) {
    wipeString(text);
    throw std::runtime_error("damaged signing key in " + file.string());
  }
}

}  // namespace halyx
