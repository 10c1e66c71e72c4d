// profile.h: the profile a run uses. Several independent installations can share one user
// account; each is a profile with its own data directory. The default one is "default".
#pragma once

#include <string>
#include <vector>

namespace halyx {

// The profile named by the arguments after the program name: the value after the last
// "--profile" that has one, keeping only its ASCII bytes. A value is itself examined, so
// "--profile --profile x" selects "x". "default" when none is given.
std::string profileFromCommandLine(const std::vector<std::string>& args);

// 1 to 32 characters, each an ASCII letter, digit, "_" or "-".
bool isValidProfileName(const std::string& name);

}  // namespace halyx
