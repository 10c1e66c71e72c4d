// smtp_sink.h: a small SMTP server for delivery tests: it offers STARTTLS (TLS with a test PKI)
// and AUTH PLAIN, accepts every message only after TLS, and keeps what it received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/pki.h"

namespace halyx::test {

struct SunkMessage {
  std::string mailFrom;  // the MAIL FROM path, without the angle brackets
  std::vector<std::string> recipients;
  std::string data;      // the message as sent, dot-stuffing undone
  std::string authPlain;  // the decoded AUTH PLAIN response ("\0user\0password"), empty without AUTH
  bool tls = false;       // the message came after STARTTLS
};

class SmtpSink {
 public:
  // Listens on a free port of 127.0.0.1 and serves one connection at a time until destroyed.
  explicit SmtpSink(const TestPki& pki);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  std::string url() const;  // "smtp://127.0.0.1:port"
  std::vector<SunkMessage> messages() const;

  // What the serving thread shares with the sink (smtp_sink.cpp).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace halyx::test
