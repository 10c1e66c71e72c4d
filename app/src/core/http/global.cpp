// global.cpp: the HTTP layer's process-wide state.
#include "core/http/global.h"

#include <curl/curl.h>

#include <atomic>
#include <stdexcept>

namespace halyx {
namespace {

// Written by the UI thread, read by transfers on the Worker thread.
std::atomic<bool> transfersAbortedFlag{false};

}  // namespace

void initHttpLibrary() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    throw std::runtime_error("the HTTP library could not be initialised");
  }
}

void abortAllTransfers() { transfersAbortedFlag.store(true); }

void clearTransferAbort() { transfersAbortedFlag.store(false); }

bool transfersAborted() { return transfersAbortedFlag.load(); }

}  // namespace halyx
