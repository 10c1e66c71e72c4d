// profile.cpp: the profile name from the command line.
#include "core/profile.h"

#include <algorithm>

namespace halyx {
namespace {

// Drops every byte of 128 or more, so "café" in UTF-8 becomes "caf".
std::string asciiOnly(const std::string& text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return static_cast<unsigned char>(c) < 128; });
  return out;
}

bool isProfileChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string profileFromCommandLine(const std::vector<std::string>& args) {
  std::string profile = "default";
  // The i + 1 bound ignores a final "--profile" with no value after it, and each later match
  // overwrites the earlier one.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--profile") profile = asciiOnly(args[i + 1]);
  }
  return profile;
}

bool isValidProfileName(const std::string& name) {
  // An argument that asciiOnly stripped to nothing fails here as empty.
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), isProfileChar);
}

}  // namespace halyx
