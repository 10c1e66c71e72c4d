// community_list_fuzz.cpp: parseCommunities on an arbitrary JSON text as a relay might answer the
// community list, read twice so the second read carries invite codes and messages over. What it
// keeps must follow the list's rules (valid ids, owners and names; 32-byte viewer keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/account/names.h"
#include "core/communities/community_list.h"
#include "core/crypto/init.h"

namespace {

void checkRules(const std::vector<halyx::Community>& list) {
  for (const halyx::Community& community : list) {
    if (!halyx::isValidMailboxCode(community.id) || !halyx::isValidUsername(community.owner) ||
        !halyx::isValidCommunityName(community.name)) {
      std::abort();
    }
    for (const halyx::Channel& channel : community.channels) {
      if (!halyx::isValidMailboxCode(channel.id) || !halyx::isValidCommunityName(channel.name) || channel.gen < 1) {
        std::abort();
      }
      for (const halyx::ChannelViewer& viewer : channel.viewers) {
        if (!halyx::isValidUsername(viewer.user)) std::abort();
        for (const halyx::ViewerDevice& device : viewer.devices) {
          if (device.dsk.size() != 32 || !halyx::isValidMailboxCode(device.id)) std::abort();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (halyx::initCrypto(), true);
  (void)started;
  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  auto first = halyx::parseCommunities(json, {});
  checkRules(first);
  for (halyx::Community& community : first) {
    community.inviteCode = "abcdefgh12345678";
    for (halyx::Channel& channel : community.channels) channel.messages.push_back({"id", "by", "text", 1, false, false});
  }
  const auto second = halyx::parseCommunities(json, first);
  checkRules(second);
  if (second.size() != first.size()) std::abort();
  for (std::size_t at = 0; at < second.size(); ++at) {
    if (second[at].inviteCode != "abcdefgh12345678") std::abort();
  }
  return 0;
}
