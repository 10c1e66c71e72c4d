// main.cpp: halyx-relay, the relay service: the shared TLS listener, key list and tunnel, with
// the relay's API inside the tunnel.
#include <memory>

#include "server/common/run_service.h"
#include "server/relay/relay_api.h"

int main(int argc, char** argv) {
  return halyx::runService("halyx-relay", argc, argv, [](const halyx::ServiceOptions& options, halyx::Store& store) {
    halyx::RelayPolicy policy{options.publicAuthority, options.signupBits, options.tokenLifetimeSeconds * 1000,
                              options.anonymousCallsPerMinute, options.pinTries,
                              options.pinTryWindowSeconds * 1000,
                              options.queueMessages,
                              options.queueBytes,
                              options.messageRetentionDays * 24 * 3600 * 1000,
                              options.userLookupsPerMinute};
    policy.communities = {options.communityMembers,      options.communityChannels,
                          options.communityRoles,        options.communitiesPerAccount,
                          options.channelMessageBytes,   options.inviteLifetimeSeconds * 1000,
                          options.inviteUses};
    auto api = std::make_shared<halyx::RelayApi>(store, policy);
    return halyx::ApiHandler([api](const halyx::TunnelCall& call, std::int64_t now) { return api->handle(call, now); });
  });
}
