// settings.cpp: the env file and setting lookup.
#include "core/settings.h"

#include <cstdio>
#include <memory>

namespace halyx {
namespace {

std::string_view trimSetting(std::string_view text) {
  // Double quotes are trimmed along with blanks, so a line such as KEY="a b" gives the value a b.
  constexpr std::string_view kTrimmed = " \t\r\n\"";
  const auto first = text.find_first_not_of(kTrimmed);
  // If the text is only trimmed characters, the result is an empty view and not a view of one
  // character.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kTrimmed);
  return text.substr(first, last - first + 1);
}

void readEnvLine(std::string_view line, EnvFile& out) {
  line = trimSetting(line);
  // The "#" check runs after trimming, so an indented comment line is skipped too.
  if (line.empty() || line.front() == '#') return;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return;
  // The line is split at the first "=", so A=b=c gives key A and value b=c. operator[] makes a
  // later line with the same key replace the earlier one.
  out[std::string(trimSetting(line.substr(0, equals)))] =
      std::string(trimSetting(line.substr(equals + 1)));
}

}  // namespace

EnvFile parseEnvText(std::string_view text) {
  EnvFile out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    readEnvLine(text.substr(0, end), out);
    // The last line may have no newline: substr with npos takes the rest of the text, and the loop
    // stops here.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

EnvFile readEnvFile(const std::filesystem::path& path) {
  // Plain C reads: a folder or an unreadable file reads as nothing instead of throwing.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {};
  std::string text;
  char buffer[16384];
  // fread returns 0 at end of file or on a read error, which ends the loop. Any bytes read before
  // an error are still parsed.
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) {
    text.append(buffer, got);
  }
  return parseEnvText(text);
}

std::string readSetting(const EnvFile& file, const std::string& name, const std::string& fallback,
                        const Environment& env) {
  // An environment variable that is set but empty counts as unset and falls through to the file.
  if (auto value = env(name); !value.empty()) return value;
  if (const auto found = file.find(name); found != file.end() && !found->second.empty()) {
    return found->second;
  }
  return fallback;
}

}  // namespace halyx
