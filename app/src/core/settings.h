// settings.h: the program's settings: the optional "halyxdm.env" file beside the executable and
// the environment, which takes precedence over it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace halyx {

using EnvFile = std::map<std::string, std::string>;

// Reads KEY=VALUE lines. Lines are trimmed of blanks, tabs, CR, LF and double quotes at both
// ends, as are the key and the value around the first "="; empty lines, lines starting with "#"
// and lines without "=" are skipped; a later key replaces an earlier one. Never fails.
EnvFile parseEnvText(std::string_view text);

// parseEnvText of the file's bytes; a missing or unreadable file gives an empty map.
EnvFile readEnvFile(const std::filesystem::path& path);

// The environment variable when set and not empty, else the file's value when not empty, else
// `fallback`.
std::string readSetting(const EnvFile& file, const std::string& name, const std::string& fallback,
                        const Environment& env = processEnvironment);

}  // namespace halyx
