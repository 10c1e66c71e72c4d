// main.cpp: halyx-mail, the mail store service: the shared TLS listener, key list and tunnel
// with its own keys. Its e-mail calls are not served yet, so every call inside the tunnel is
// answered 404.
#include "server/common/run_service.h"

int main(int argc, char** argv) {
  return halyx::runService("halyx-mail", argc, argv, [](const halyx::ServiceOptions&, halyx::Store&) {
    return halyx::ApiHandler(
        [](const halyx::TunnelCall&, std::int64_t) { return halyx::errorAnswer(404, "not_found"); });
  });
}
