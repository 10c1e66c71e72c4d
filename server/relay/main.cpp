// main.cpp: halyx-relay, the relay service: the shared TLS listener, key list and tunnel, with
// the relay's API inside the tunnel.
#include <iostream>
#include <memory>

#include "server/common/run_service.h"
#include "server/relay/relay_api.h"

namespace {

// An account that took the owner's username before it was kept for the owner keeps it; clients
// that know the owner by that name would then take that account for the owner.
void warnOfHeldOwnerName(halyx::Store& store, const halyx::ForumPolicy& forums) {
  const auto holder = store.mailboxOfUser(forums.ownerName);
  if (!holder || *holder == forums.ownerMailbox) return;
  std::cerr << "halyx-relay: warning: the forum owner's username " << forums.ownerName
            << " belongs to another account; choose another with --board-owner-name" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  return halyx::runService("halyx-relay", argc, argv, [](const halyx::ServiceOptions& options, halyx::Store& store,
                                                         const halyx::Ed25519KeyPair& signingKey) {
    halyx::RelayPolicy policy{options.publicAuthority, options.signupBits, options.tokenLifetimeSeconds * 1000,
                              options.anonymousCallsPerMinute, options.pinTries,
                              options.pinTryWindowSeconds * 1000,
                              options.queueMessages,
                              options.queueBytes,
                              options.messageRetentionDays * 24 * 3600 * 1000,
                              options.userLookupsPerMinute,
                              {options.boardOwnerMailbox, options.boardOwnerName, options.boardPosts,
                               options.boardReplies, options.boardWritesPerMinute, options.boardReportsPerMinute}};
    warnOfHeldOwnerName(store, policy.forums);
    policy.communities = {options.communityMembers,      options.communityChannels,
                          options.communityRoles,        options.communitiesPerAccount,
                          options.channelMessageBytes,   options.inviteLifetimeSeconds * 1000,
                          options.inviteUses};
    auto api = std::make_shared<halyx::RelayApi>(store, policy, signingKey);
    return halyx::ApiHandler([api](const halyx::TunnelCall& call, std::int64_t now) { return api->handle(call, now); });
  });
}
