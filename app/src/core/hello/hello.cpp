// hello.cpp: the presence check on Linux, where none exists yet.
#include "core/hello/hello.h"

namespace halyx {

bool helloVerify(const std::string& /*message*/) { return false; }

}  // namespace halyx
