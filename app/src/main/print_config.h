// print_config.h: the human-readable account of a configuration that --print-config shows. It
// says which settings are set but never prints a secret.
#pragma once

#include <string>

#include "core/config.h"

namespace halyx {

std::string describeConfig(const std::string& profile, const AppConfig& config);

}  // namespace halyx
