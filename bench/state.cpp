// state.cpp: what the account model costs as its history grows. An account with 20 contacts and
// 100,000 stored messages of about 200 bytes: one Snapshot copy of the model, one save after
// appending a message, and the locked lock-screen query of the halyx file, each against the floor
// of any save of that account: AES-256-GCM over the body's bytes plus writing and fsyncing a file
// of that size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/crypto/aead.h"
#include "core/crypto/init.h"
#include "core/crypto/random.h"
#include "core/crypto/sign.h"
#include "core/wire/device_list.h"
#include "support/ratio.h"

namespace {

using namespace halyx;

constexpr int kContacts = 20;
constexpr int kMessages = 100000;

AccountState largeAccount() {
  const Ed25519KeyPair aik = ed25519Generate();
  const Ed25519KeyPair dsk = ed25519Generate();
  AccountState state;
  state.identity.handle = "alice";
  state.identity.aikPub = aik.publicKey;
  state.identity.aikPriv = aik.secretKey;
  state.identity.dskPub = dsk.publicKey;
  state.identity.dskPriv = dsk.secretKey;
  state.identity.deviceId = deviceIdFromKey(dsk.publicKey);
  state.identity.deviceName = "Linux PC";
  SignedPrekey spk;
  spk.id = 1;
  spk.publicKey = randomBytes(32);
  spk.secretKey = randomSecretBytes(32);
  state.identity.spks.push_back(std::move(spk));
  DeviceList list;
  list.mailbox = "00112233445566778899aabbccddeeff";
  list.aik = aik.publicKey;
  list.version = 1;
  list.devices.push_back(DeviceEntry{state.identity.deviceId, dsk.publicKey, "Linux PC", 1});
  state.identity.myList = makeDeviceList(list, aik.secretKey);
  const std::string text(170, 'm');
  for (int c = 0; c < kContacts; ++c) {
    Contact contact;
    contact.handle = "contact_" + std::to_string(c);
    contact.aik = randomBytes(32);
    state.contacts.push_back(contact);
    std::vector<StoredMessage> messages;
    for (int m = 0; m < kMessages / kContacts; ++m) {
      messages.push_back(StoredMessage{std::to_string(c) + "-" + std::to_string(m), 1700000000000 + m,
                                       m % 2 == 0, text, "Skyhold", "0123456789abcdef0123456789abcdef"});
    }
    state.conversations[contact.handle] = Conversation::fromMessages(std::move(messages));
  }
  return state;
}

// A profile whose halyx file holds the large account, opened (no PIN) in a Core.
struct LargeProfile {
  LargeProfile() {
    char folder[] = "/tmp/halyx-bench-state-XXXXXX";
    root = mkdtemp(folder);
    config.dataDir = root / "profile";
    config.relay(RelayKind::Local).enabled = false;
    config.relay(RelayKind::Duz).enabled = false;
    core = std::make_unique<Core>(config);
    const SecretBytes body = serializeState(largeAccount());
    bodySize = body.size();
    core->halyxFile().create(nlohmann::json::parse(body.begin(), body.end()), "", false, std::nullopt);
    core->halyxFile().lock();
    core->loadOpenedBody(core->halyxFile().open(""));
  }
  ~LargeProfile() {
    core.reset();
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
  AppConfig config;
  std::unique_ptr<Core> core;
  std::size_t bodySize = 0;
};

LargeProfile& profile() {
  static LargeProfile large;
  return large;
}

void BM_SnapshotCopy(benchmark::State& state) {
  Core& core = *profile().core;
  for (auto _ : state) {
    AccountState copy = core.state();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMicrosecond);

void BM_SaveAfterAppend(benchmark::State& state) {
  Core& core = *profile().core;
  std::int64_t ts = 1800000000000;
  for (auto _ : state) {
    core.state().conversations["contact_3"].insert(
        StoredMessage{"new-" + std::to_string(ts), ts, true, std::string(170, 'n'), "Skyhold", "d"});
    ++ts;
    core.save();
  }
  state.counters["body_MiB"] = static_cast<double>(profile().bodySize) / (1 << 20);
}
BENCHMARK(BM_SaveAfterAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a locked Snapshot reads from disk: whether the file exists and its lock-screen facts.
void BM_LockedFileQuery(benchmark::State& state) {
  HalyxFile file(profile().core->halyxPath(), TpmConfig{});
  file.lockedFacts();  // the first query after a change reads the file; later ones see the stamp
  for (auto _ : state) {
    benchmark::DoNotOptimize(file.exists());
    benchmark::DoNotOptimize(file.lockedFacts());
  }
}
BENCHMARK(BM_LockedFileQuery)->Unit(benchmark::kMicrosecond);

void BM_SealAndFsyncBaseline(benchmark::State& state) {
  const std::size_t size = profile().bodySize;
  const SecretBytes key = randomSecretBytes(32);
  const Bytes nonce = randomBytes(12);
  const Bytes plain(size, 'x');
  const auto path = profile().root / "baseline.bin";
  for (auto _ : state) {
    const Bytes sealed = aesGcmSeal(key, nonce, plain, {});
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, sealed.data(), sealed.size()) != static_cast<ssize_t>(sealed.size())) std::abort();
    fsync(fd);
    close(fd);
  }
}
BENCHMARK(BM_SealAndFsyncBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  halyx::initCrypto();
  return halyx::bench::runWithRatios(argc, argv,
                                     {{"BM_SnapshotCopy", "BM_SealAndFsyncBaseline/real_time"},
                                      {"BM_SaveAfterAppend/real_time", "BM_SealAndFsyncBaseline/real_time"},
                                      {"BM_LockedFileQuery", "BM_SealAndFsyncBaseline/real_time"}});
}
