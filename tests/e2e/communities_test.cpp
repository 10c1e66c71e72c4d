// Three people's computers in one community on the real relay: channel keys reach each reader's
// devices, a hidden channel stays with its role, a lost role locks the channel until a manager
// rotates its key, and a newly linked device receives the current key from the account's
// other device.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/communities/channel_crypto.h"
#include "core/core.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/thrown.h"

namespace halyx::test {
namespace {

const Community& communityOf(const Core& core, const std::string& id) {
  const auto& list = core.communities();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Community& c) { return c.id == id; });
  if (found == list.end()) throw std::runtime_error("no community " + id);
  return *found;
}

const Channel* channelNamed(const Core& core, const std::string& communityId, const std::string& name) {
  const auto& channels = communityOf(core, communityId).channels;
  const auto found = std::find_if(channels.begin(), channels.end(), [&](const Channel& c) { return c.name == name; });
  return found == channels.end() ? nullptr : &*found;
}

std::string roleNamed(const Core& core, const std::string& communityId, const std::string& name) {
  for (const CommunityRole& role : communityOf(core, communityId).roles) {
    if (role.name == name) return role.id;
  }
  throw std::runtime_error("no role " + name);
}

// The texts of a channel as `core` last fetched it; unreadable ones as "?".
std::vector<std::string> textsIn(const Core& core, const std::string& communityId, const std::string& channelId) {
  std::vector<std::string> texts;
  for (const Channel& channel : communityOf(core, communityId).channels) {
    if (channel.id != channelId) continue;
    for (const ChannelMessage& message : channel.messages) texts.push_back(message.unreadable ? "?" : message.text);
  }
  return texts;
}

std::vector<std::string> channelNames(const Core& core, const std::string& communityId) {
  std::vector<std::string> names;
  for (const Channel& channel : communityOf(core, communityId).channels) names.push_back(channel.name);
  return names;
}

TEST(CommunitiesEndToEnd, AHiddenChannelFollowsItsRoleThroughRotationAndReachesALinkedDevice) {
  LocalStack stack;
  auto alice = signedUp(stack, "alice");
  auto bob = signedUp(stack, "bob");
  auto carol = signedUp(stack, "carol");

  const std::string id = alice->createCommunity("  Harbour Crew ");
  EXPECT_EQ(communityOf(*alice, id).name, "Harbour Crew");
  EXPECT_EQ(bob->joinCommunity(alice->createInvite(id)), id);
  EXPECT_EQ(carol->joinCommunity(" " + alice->createInvite(id) + "\n"), id);
  EXPECT_FALSE(communityOf(*alice, id).inviteCode.empty());

  // The first channel's key reaches the members who joined through alice's next refresh.
  alice->refreshCommunities(false);
  const std::string general = channelNamed(*alice, id, "general")->id;
  bob->refreshCommunities(false);
  bob->openChannel(general);  // takes the wrap alice made for bob's device
  bob->sendChannelMessage(id, general, "hello all");
  carol->openChannel(general);
  EXPECT_EQ(textsIn(*carol, id, general), std::vector<std::string>{"hello all"});

  alice->createRole(id, "Deckhands", kManageChannels);
  alice->createRole(id, "Stewards", kManageRoles);
  const std::string deckhands = roleNamed(*alice, id, "Deckhands");
  const std::string everyone = communityOf(*alice, id).roles.front().id;
  ASSERT_TRUE(communityOf(*alice, id).roles.front().everyone);
  alice->setMemberRole(id, "bob", deckhands, true);
  alice->setMemberRole(id, "carol", roleNamed(*alice, id, "Stewards"), true);

  const std::string crew = alice->createChannel(id, "crew");
  EXPECT_EQ(alice->selectedChannel(), crew);
  alice->setChannelAccess(id, crew, {{everyone, false, false}, {deckhands, true, true}});
  const Channel* hidden = channelNamed(*alice, id, "crew");
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->hidden);
  EXPECT_FALSE(hidden->stale) << "the access change was followed by a rotation";
  EXPECT_EQ(hidden->gen, 2);

  bob->refreshCommunities(false);
  bob->openChannel(crew);
  bob->sendChannelMessage(id, crew, "bob on deck");
  alice->openChannel(crew);
  EXPECT_EQ(textsIn(*alice, id, crew), std::vector<std::string>{"bob on deck"});

  carol->refreshCommunities(false);
  const std::vector<std::string> carolSees = channelNames(*carol, id);
  EXPECT_EQ(std::count(carolSees.begin(), carolSees.end(), "crew"), 0);
  EXPECT_EQ(thrownMessage([&] { carol->fetchChannelMessages(id, crew); }), "That channel is hidden from this account.");

  // carol may manage roles but not channels: taking bob's role locks the channel, which she
  // cannot rotate herself.
  carol->setMemberRole(id, "bob", deckhands, false);
  alice->refreshCommunities(false);
  ASSERT_TRUE(channelNamed(*alice, id, "crew")->stale);
  EXPECT_EQ(thrownMessage([&] { alice->sendChannelMessage(id, crew, "too soon"); }),
            "This channel is locked until a manager resets the key.");

  // "Reset channel key": the same access again, which rotates.
  const std::vector<RoleAccess> unchanged = channelNamed(*alice, id, "crew")->access;
  alice->setChannelAccess(id, crew, unchanged);
  EXPECT_EQ(channelNamed(*alice, id, "crew")->gen, 3);
  alice->sendChannelMessage(id, crew, "after bob");
  EXPECT_EQ(textsIn(*alice, id, crew), (std::vector<std::string>{"bob on deck", "after bob"}));
  EXPECT_EQ(thrownMessage([&] { bob->fetchChannelMessages(id, crew); }), "That channel is hidden from this account.");
  EXPECT_EQ(channelKey(bob->state().channelKeys, crew, 3), nullptr) << "bob never received the new key";
  carol->refreshCommunities(false);
  EXPECT_EQ(channelNames(*carol, id), carolSees);
  carol->openChannel(general);
  EXPECT_EQ(textsIn(*carol, id, general), std::vector<std::string>{"hello all"});

  // alice's new laptop sees the channel but cannot read it until her first computer hands the
  // current key to it.
  auto laptop = linkedDevice(stack, *alice, "alice-laptop");
  laptop->refreshCommunities(false);
  laptop->openChannel(crew);
  EXPECT_EQ(textsIn(*laptop, id, crew), (std::vector<std::string>{"?", "?"}));
  alice->refreshCommunities(false);
  laptop->openChannel(crew);
  EXPECT_EQ(textsIn(*laptop, id, crew), (std::vector<std::string>{"?", "after bob"}))
      << "the key of generation 3 only; bob's message was written under generation 2";
  laptop->sendChannelMessage(id, crew, "from the laptop");
  alice->openChannel(crew);
  EXPECT_EQ(textsIn(*alice, id, crew).back(), "from the laptop");
  for (const Alert& alert : alice->state().alerts) {
    EXPECT_EQ(alert.text.find("No channel key was sent"), std::string::npos) << "every listed device checked out";
  }
}

}  // namespace
}  // namespace halyx::test
