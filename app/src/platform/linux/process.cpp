// process.cpp: process hardening on Linux.
#include "platform/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace halyx {

void hardenProcess() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace halyx
