// run_service.cpp: start-up and shutdown of a service.
#include "server/common/run_service.h"

#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/crypto/encoding.h"
#include "core/crypto/init.h"
#include "server/common/data_dir.h"
#include "server/common/service.h"
#include "server/common/sqlite_store.h"

namespace halyx {
namespace {

// The outer body limit handed to the listener equals the tunnel's largest body.
constexpr std::size_t kMaxOuterBody = kTunnelMaxBody;

// Wall-clock milliseconds since the Unix epoch, the unit that the key ring and serveOuter are
// given here.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Copies the listener settings from the options. largeBody and threads are not set, so they keep
// the defaults from ListenerOptions.
ListenerOptions listenerOptions(const ServiceOptions& options) {
  ListenerOptions listener;
  listener.host = options.host;
  listener.port = options.port;
  listener.plainHttp = options.plainHttp;
  listener.certificatePem = options.certificatePem;
  listener.privateKeyPem = options.privateKeyPem;
  listener.maxBody = kMaxOuterBody;
  listener.maxConnections = options.maxConnections;
  listener.maxLargeBodies = options.maxLargeBodies;
  listener.minUploadRate = options.minUploadRate;
  listener.headerTimeout = std::chrono::seconds(options.headerTimeoutSeconds);
  listener.idleTimeout = std::chrono::seconds(options.idleTimeoutSeconds);
  listener.bodyTimeout = std::chrono::seconds(options.bodyTimeoutSeconds);
  return listener;
}

// What the operator reads of the reports: one compact JSON object a line, oldest first.
void printReports(Store& store) {
  for (const StoredReport& report : store.reports()) {
    std::cout << nlohmann::json{{"reason", report.reason},
                                {"reported", report.reported},
                                {"reporter", report.reporter},
                                {"time", report.time}}
                     .dump()
              << "\n";
  }
  std::cout << std::flush;
}

// Crypto is initialised before the signing key is loaded or created, and the data folder is
// prepared before the key file and the store are opened. --print-signing-key returns before the
// store is opened, and --list-reports returns before the key ring is built, so neither mode starts
// serving.
int serve(const ServiceOptions& options, const ApiFactory& makeApi) {
  initCrypto();
  prepareDataDir(options.dataDir);
  const Ed25519KeyPair signingKey = loadOrCreateSigningKey(options.dataDir);
  if (options.printSigningKey) {
    std::cout << base64Encode(signingKey.publicKey) << std::endl;
    return 0;
  }
  SqliteStore store(options.dataDir / "store.sqlite");
  if (options.listReports) {
    printReports(store);
    return 0;
  }
  // The options are in seconds and the ring takes milliseconds: the default rotation of one day
  // becomes 86400000.
  TunnelKeyRing keys(store, {options.keyRotationSeconds * 1000, options.keyOverlapSeconds * 1000});
  keys.published(nowMs());
  ServiceContext context{options.publicAuthority, signingKey, keys, store, makeApi(options, store, signingKey)};
  std::cout << "signing key " << base64Encode(signingKey.publicKey) << std::endl;
  // Blocks until SIGTERM or SIGINT. The lambda holds context by reference, and context lives until
  // serve returns, which happens only after runListener has returned.
  runListener(
      listenerOptions(options),
      [&context](const OuterRequest& request) { return serveOuter(context, request, nowMs()); }, std::cout);
  std::cout << "stopped" << std::endl;
  return 0;
}

}  // namespace

// argv[0] is skipped. A parse error prints the reason and the usage and returns 2; any exception
// during start-up or serving prints the reason and returns 1.
int runService(const std::string& program, int argc, char** argv, const ApiFactory& makeApi) {
  ServiceOptions options;
  try {
    options = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n" << serviceUsage(program);
    return 2;
  }
  try {
    return serve(options, makeApi);
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace halyx
