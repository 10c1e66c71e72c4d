// swtpm.h: a software TPM 2.0 of its own for one test: swtpm on free loopback ports with a fresh
// state folder, stopped by its PID when the fixture goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace halyx::test {

class Swtpm {
 public:
  // Starts swtpm and waits until its command port answers. Throws std::runtime_error when it
  // cannot be started.
  Swtpm();
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  // The TCTI configuration that reaches this TPM.
  std::string tcti() const;

 private:
  TempDir state_;
  std::uint16_t port_ = 0;  // the command port; the control port is the next one
  std::unique_ptr<SpawnedProcess> process_;
};

}  // namespace halyx::test
