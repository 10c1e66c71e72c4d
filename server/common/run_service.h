// run_service.h: the whole life of a service process: options, data folder, signing key, store,
// tunnel keys and the listener, with the service's own API plugged in.
#pragma once

#include <functional>
#include <string>

#include "core/crypto/sign.h"
#include "server/common/api.h"
#include "server/common/options.h"
#include "server/common/store.h"

namespace halyx {

// Builds the service's inner API from its options, store and signing key; the store outlives it.
using ApiFactory =
    std::function<ApiHandler(const ServiceOptions& options, Store& store, const Ed25519KeyPair& signingKey)>;

// Runs the service until SIGTERM or SIGINT and returns the exit code: 0 after a clean stop or
// --print-signing-key, 2 for a bad command line, 1 for any other failure (reason on stderr).
int runService(const std::string& program, int argc, char** argv, const ApiFactory& makeApi);

}  // namespace halyx
