// environment.h: reading the process environment. Functions that depend on it take an
// Environment so tests can hand them a made-up one.
#pragma once

#include <functional>
#include <string>

namespace halyx {

// Looks up one variable; an unset variable reads as the empty text.
using Environment = std::function<std::string(const std::string& name)>;

// The real process environment.
std::string processEnvironment(const std::string& name);

}  // namespace halyx
