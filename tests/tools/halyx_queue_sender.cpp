// halyx_queue_sender.cpp: a program that opens a profile and writes one message, for the test
// that kills a sender in the middle of its send. Arguments: profile folder, relay URL, relay
// signing key, CA file, SOCKS address, username, PIN, contact, text.
#include <cstdio>
#include <exception>
#include <string>

#include "core/core.h"
#include "support/client_core.h"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: %s DIR URL KEY CA SOCKS USER PIN CONTACT TEXT\n", argv[0]);
    return 2;
  }
  try {
    const halyx::test::ServiceSettings relay{argv[2], argv[3], argv[4], argv[5]};
    halyx::Core core(halyx::test::clientConfig(argv[1], relay));
    const std::string pin = argv[7];
    core.unlock(halyx::SecretBytes(pin.begin(), pin.end()), argv[6]);
    core.queueMessage(halyx::RelayKind::Duz, argv[8], argv[9]);
    return core.state().outbox.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
