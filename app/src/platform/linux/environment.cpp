// environment.cpp: the process environment on Linux.
#include "platform/environment.h"

#include <cstdlib>

namespace halyx {

std::string processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace halyx
