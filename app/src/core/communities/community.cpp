// community.cpp: the name rule and lookups of the community list.
#include "core/communities/community.h"

#include <algorithm>

namespace halyx {
namespace {

bool isNameCharacter(char c) {
  // ASCII only. The plain space is the only whitespace allowed, so a tab fails.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ' ';
}

// Only these four are trimmed; other whitespace, such as a form feed, stays.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool isValidCommunityName(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  if (!std::all_of(name.begin(), name.end(), isNameCharacter)) return false;
  // A single leading or trailing space passes this check, e.g. " ab". The create paths therefore
  // call trimSpace before checking.
  return name.find("  ") == std::string_view::npos;
}

std::string trimSpace(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Community* findCommunity(std::vector<Community>& communities, const std::string& id) {
  const auto found = std::find_if(communities.begin(), communities.end(),
                                  [&](const Community& community) { return community.id == id; });
  // The pointer points into the vector. It becomes invalid once the vector is reassigned, as
  // refreshCommunities does with the whole list.
  return found == communities.end() ? nullptr : &*found;
}

Channel* findChannel(Community& community, const std::string& id) {
  const auto found = std::find_if(community.channels.begin(), community.channels.end(),
                                  [&](const Channel& channel) { return channel.id == id; });
  return found == community.channels.end() ? nullptr : &*found;
}

}  // namespace halyx
