// file_modes.cpp: dropping the file-mode overrides on one thread.
#include "support/file_modes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace halyx::test {
namespace {

// Capabilities are per thread on Linux: the raw system call changes only the calling one (the C
// library's wrappers would change them for the whole process).
void dropFileModeOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
  }
  if (syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

void withFileModesEnforced(const std::function<void()>& action) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      dropFileModeOverrides();
      action();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace halyx::test
