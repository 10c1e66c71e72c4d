// relay_communities_test.cpp: the relay's community rules, driven in-process on a real SQLite
// store with a clock the test moves: each permission bit refused without it and allowed with it,
// the owner's own rights, invites that expire or run out, leaving and removing, hidden channels,
// stale channels and rotation, key wraps, channel messages, names and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "in_process_relay.h"
#include "support/temp_dir.h"

namespace halyx::test {
namespace {

// The invite lifetime. The invite test moves the clock by exactly this much to show the boundary
// counts as expired.
constexpr std::int64_t kInviteLifetimeMs = 3600 * 1000;

// Limits small enough for the tests to reach. A new community already holds two channels and three
// roles; the tests look up everyone, Member and Announcer. So two more channels and three more
// roles fill it.
RelayPolicy communitiesPolicy() {
  // The third member is the token lifetime, a day here, so the hour the invite test skips leaves
  // the tokens alive. The anonymous budget is set far above what the tests use.
  RelayPolicy policy{kAuthority, 2, 24 * 3600 * 1000LL, 100000};
  policy.communities.members = 4;
  policy.communities.channels = 4;
  policy.communities.roles = 6;
  policy.communities.perAccount = 30;
  policy.communities.messageBytes = 256;
  policy.communities.inviteLifetimeMs = kInviteLifetimeMs;
  // Three joins per invite. A join by an account that is already a member spends none.
  policy.communities.inviteUses = 3;
  return policy;
}

// A wrap as a client would upload it: 80 bytes of (here random) sealed key.
nlohmann::json wrapFor(const TestAccount& account, int device) {
  // 80 bytes is a size the relay accepts; the wrap test shows 79 is refused with 400.
  return {{"user", account.user}, {"device", account.deviceId(device)}, {"blob", base64Encode(randomBytes(80))}};
}

// A 12-byte iv and ctSize bytes of ciphertext, 40 by default. The message tests show an 11-byte iv
// and a ct under 16 bytes are refused.
nlohmann::json messageBody(std::int64_t gen, std::size_t ctSize = 40) {
  return {{"iv", base64Encode(randomBytes(12))}, {"ct", base64Encode(randomBytes(ctSize))}, {"gen", gen}};
}

// Device ids as the relay lists them: in order.
nlohmann::json sortedIds(std::vector<std::string> ids) {
  // The relay's "wrapped" arrays come back sorted, so the expected ids are sorted before
  // comparing.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The member `name` of an array of objects (its "name" or "user"), null when none.
nlohmann::json named(const nlohmann::json& list, const std::string& name) {
  // value() with a default keeps entries lacking "name" or "user" from throwing. The first entry
  // matching either field wins.
  for (const auto& entry : list) {
    if (entry.value("name", "") == name || entry.value("user", "") == name) return entry;
  }
  return nullptr;
}

class RelayCommunities : public InProcessRelay {
 protected:
  RelayCommunities() : InProcessRelay(communitiesPolicy()) {}

  // Runs before each test: alice, bob and carol each sign up and keep their token. Alice has two
  // devices.
  void SetUp() override {
    aliceToken = signUp(alice);
    bobToken = signUp(bob);
    carolToken = signUp(carol);
  }

  TunnelAnswer call(const std::string& method, const std::string& path, const nlohmann::json& body,
                    const std::string& token) {
    // A null body is sent as an empty string, so passing nullptr means "no body" rather than the
    // JSON text null.
    return inner()(method, path, body.is_null() ? "" : body.dump(), token);
  }
  // Creates a community owned by alice and returns its id.
  std::string create(const std::string& name = "Hikers") {
    const TunnelAnswer answer = call("POST", "/v1/communities", {{"name", name}}, aliceToken);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return field(answer, "id").get<std::string>();
  }
  std::string invite(const std::string& id, const std::string& token) {
    const TunnelAnswer answer = call("POST", "/v1/communities/" + id + "/invites", nullptr, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Falls back to an empty code when the answer has none, so a failed invite fails its EXPECT
    // here and the test continues.
    return field(answer, "code").is_string() ? field(answer, "code").get<std::string>() : "";
  }
  TunnelAnswer join(const std::string& code, const std::string& token) {
    return call("POST", "/v1/communities/join", {{"code", code}}, token);
  }
  // Alice's community with bob and carol joined by an invite.
  std::string communityWithMembers() {
    // One invite serves both joins: two of its three uses.
    const std::string id = create();
    const std::string code = invite(id, aliceToken);
    EXPECT_EQ(join(code, bobToken).status, 200);
    EXPECT_EQ(join(code, carolToken).status, 200);
    return id;
  }
  // The community as `token`'s account reads it, null when it does not.
  nlohmann::json read(const std::string& id, const std::string& token) {
    // Searches the caller's own community list. A null result means the caller is not a member or
    // the community is gone.
    const TunnelAnswer answer = call("GET", "/v1/communities", nullptr, token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    for (const auto& community : field(answer, "communities")) {
      if (community.at("id") == id) return community;
    }
    return nullptr;
  }
  std::string roleId(const std::string& id, const std::string& name) {
    // Looks ids up through alice, the owner, whose view includes hidden channels. named() gives
    // null on no match, so at() throws if the name is missing.
    return named(read(id, aliceToken).at("roles"), name).at("id").get<std::string>();
  }
  std::string channelId(const std::string& id, const std::string& name) {
    return named(read(id, aliceToken).at("channels"), name).at("id").get<std::string>();
  }
  // Alice gives `user` a new role carrying `perms`.
  void grant(const std::string& id, const std::string& user, int perms, const std::string& roleName) {
    // Each call creates a new role and adds it to the member. Calling twice leaves the member
    // holding both roles, which counts against the role limit of six.
    const TunnelAnswer role =
        call("POST", "/v1/communities/" + id + "/roles", {{"name", roleName}, {"perms", perms}}, aliceToken);
    ASSERT_EQ(role.status, 200) << role.body;
    const TunnelAnswer held = call("POST", "/v1/communities/" + id + "/members/" + user + "/roles",
                                   {{"role", field(role, "id")}}, aliceToken);
    ASSERT_EQ(held.status, 200) << held.body;
  }
  TunnelAnswer post(const std::string& id, const std::string& channel, const nlohmann::json& body,
                    const std::string& token) {
    return call("POST", "/v1/communities/" + id + "/channels/" + channel + "/messages", body, token);
  }
  TunnelAnswer fetch(const std::string& id, const std::string& channel, const std::string& token) {
    return call("GET", "/v1/communities/" + id + "/channels/" + channel + "/messages", nullptr, token);
  }
  // rotate moves a channel to generation `gen` with a fresh set of wraps. keys adds wraps to the
  // current generation without moving it.
  TunnelAnswer rotate(const std::string& id, const std::string& channel, std::int64_t gen,
                      const std::vector<nlohmann::json>& wraps, const std::string& token) {
    return call("POST", "/v1/communities/" + id + "/channels/" + channel + "/rotate", {{"gen", gen}, {"wraps", wraps}},
                token);
  }
  TunnelAnswer keys(const std::string& id, const std::string& channel, std::int64_t gen,
                    const std::vector<nlohmann::json>& wraps, const std::string& token) {
    return call("POST", "/v1/communities/" + id + "/channels/" + channel + "/keys", {{"gen", gen}, {"wraps", wraps}},
                token);
  }

  const TestAccount alice{"alice", 2};
  const TestAccount bob{"bob", 1};
  const TestAccount carol{"carol", 1};
  std::string aliceToken, bobToken, carolToken;
};

TEST_F(RelayCommunities, ANewCommunityStartsWithTwoChannelsForItsOwnersDevices) {
  const TunnelAnswer created = call("POST", "/v1/communities", {{"name", "Hikers"}}, aliceToken);
  ASSERT_EQ(created.status, 200) << created.body;
  const auto channels = field(created, "channels");
  ASSERT_EQ(channels.size(), 2u);
  // Each viewer lists every device of its account, with its id and its signing key in base64.
  const nlohmann::json ownerDevices = nlohmann::json::array(
      {nlohmann::json{{"id", alice.deviceId(0)}, {"dsk", base64Encode(alice.devices[0].publicKey)}},
       nlohmann::json{{"id", alice.deviceId(1)}, {"dsk", base64Encode(alice.devices[1].publicKey)}}});
  const nlohmann::json ownerViewers =
      nlohmann::json::array({nlohmann::json{{"user", "alice"}, {"devices", ownerDevices}}});
  for (const auto& channel : channels) {
    // Both starting channels begin at generation 1, with alice's two devices as the only viewers.
    EXPECT_EQ(channel.at("gen"), 1);
    EXPECT_EQ(channel.at("viewers"), ownerViewers);
  }

  const auto community = read(field(created, "id"), aliceToken);
  ASSERT_FALSE(community.is_null());
  EXPECT_EQ(community.at("name"), "Hikers");
  EXPECT_EQ(community.at("owner"), "alice");
  // 28 is 4 + 8 + 16, the three bits the permission test checks one by one.
  EXPECT_EQ(community.at("perms"), 28);
  // The clock only moves when a test moves it, so the creation time equals `now` exactly.
  EXPECT_EQ(community.at("ts"), now);
  EXPECT_EQ(named(community.at("roles"), "everyone").at("everyone"), true);
  EXPECT_EQ(named(community.at("members"), "alice").at("owner"), true);
  const auto general = named(community.at("channels"), "general");
  ASSERT_FALSE(general.is_null());
  // General is the first of the two channels the create call answers.
  EXPECT_EQ(general.at("id"), channels[0].at("id"));
  EXPECT_EQ(general.at("hidden"), false);
  EXPECT_EQ(general.at("stale"), false);
  EXPECT_EQ(general.at("send"), true);
  EXPECT_EQ(general.at("wrapped"), nlohmann::json::array());
  EXPECT_TRUE(read(field(created, "id"), bobToken).is_null()) << "bob is no member";
}

TEST_F(RelayCommunities, JoinersReadBothChannelsButTypeOnlyInGeneral) {
  const std::string id = communityWithMembers();
  const auto community = read(id, bobToken);
  ASSERT_FALSE(community.is_null());
  EXPECT_EQ(community.at("perms"), 0);
  EXPECT_EQ(community.at("owner"), "alice");
  EXPECT_EQ(named(community.at("channels"), "general").at("send"), true);
  EXPECT_EQ(named(community.at("channels"), "announcements").at("send"), false);
  // Three viewers, alice, bob and carol, because the default access lets everyone read general.
  EXPECT_EQ(named(community.at("channels"), "general").at("viewers").size(), 3u);
  EXPECT_EQ(post(id, channelId(id, "announcements"), messageBody(1), bobToken).status, 403);
  EXPECT_EQ(post(id, channelId(id, "general"), messageBody(1), bobToken).status, 200);
  // A join adds a reader, which does not make the channel stale.
  EXPECT_EQ(named(read(id, aliceToken).at("channels"), "general").at("stale"), false)
      << "a new reader gets the current key; nobody lost access";
}

// Re-exports protected helpers as public, because the GatedCall lambdas are not members and reach
// the fixture only through a reference.
class RelayCommunityBits : public RelayCommunities {
 public:
  using RelayCommunities::call;
  using RelayCommunities::channelId;
  using RelayCommunities::roleId;
  using RelayCommunities::rotate;
  std::string bobsToken() const { return bobToken; }
};

// One call that needs a permission bit, made by bob on alice's community with bob and carol in it.
struct GatedCall {
  const char* name;
  int bit;
  // Builds the gated call against a community id. It may read ids through the fixture first.
  std::function<TunnelAnswer(RelayCommunityBits&, const std::string& id)> make;
};

TEST_F(RelayCommunityBits, EachPermissionBitIsRefusedWithoutItAndAllowedWithIt) {
  // Bit 4 gates channel management and rotation, 8 gates roles, and 16 gates invites and removing
  // members.
  const std::vector<GatedCall> cases = {
      {"create channel", 4,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("POST", "/v1/communities/" + id + "/channels", {{"name", "extra"}}, self.bobsToken());
       }},
      {"delete channel", 4,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("DELETE", "/v1/communities/" + id + "/channels/" + self.channelId(id, "announcements"),
                          nullptr, self.bobsToken());
       }},
      {"channel access", 4,
       [](RelayCommunityBits& self, const std::string& id) {
         // An access list giving the everyone role both see and type on general.
         const nlohmann::json access = {{"access", {{{"role", self.roleId(id, "everyone")}, {"see", true}, {"type", true}}}}};
         return self.call("PUT", "/v1/communities/" + id + "/channels/" + self.channelId(id, "general") + "/access",
                          access, self.bobsToken());
       }},
      {"rotate", 4,
       [](RelayCommunityBits& self, const std::string& id) {
         // A rotation to generation 2 with no wraps at all. The allowed case shows that passes for
         // a holder of bit 4.
         return self.rotate(id, self.channelId(id, "general"), 2, {}, self.bobsToken());
       }},
      {"create role", 8,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("POST", "/v1/communities/" + id + "/roles", {{"name", "Mods"}, {"perms", 0}},
                          self.bobsToken());
       }},
      {"set role perms", 8,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("PUT", "/v1/communities/" + id + "/roles/" + self.roleId(id, "Announcer"), {{"perms", 4}},
                          self.bobsToken());
       }},
      {"add member role", 8,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("POST", "/v1/communities/" + id + "/members/carol/roles",
                          {{"role", self.roleId(id, "Announcer")}}, self.bobsToken());
       }},
      {"remove member role", 8,
       [](RelayCommunityBits& self, const std::string& id) {
         // Member is a role that joiners such as carol already hold, so this is a real removal.
         return self.call("DELETE", "/v1/communities/" + id + "/members/carol/roles/" + self.roleId(id, "Member"),
                          nullptr, self.bobsToken());
       }},
      {"create invite", 16,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("POST", "/v1/communities/" + id + "/invites", nullptr, self.bobsToken());
       }},
      {"remove member", 16,
       [](RelayCommunityBits& self, const std::string& id) {
         return self.call("DELETE", "/v1/communities/" + id + "/members/carol", nullptr, self.bobsToken());
       }},
  };
  for (const GatedCall& c : cases) {
    // A fresh community for each case, so the previous case's roles and deletions cannot affect
    // this one.
    const std::string id = communityWithMembers();
    // Every other bit is no substitute.
    grant(id, "bob", kAllCommunityPerms & ~c.bit, "Others");
    const TunnelAnswer refused = c.make(*this, id);
    EXPECT_EQ(refused.status, 403) << c.name << " " << refused.body;
    EXPECT_EQ(field(refused, "error"), "forbidden") << c.name;
    // Bob now holds both roles. The 200 shows a member's rights are the union of their roles'
    // bits.
    grant(id, "bob", c.bit, "Granted");
    const TunnelAnswer allowed = c.make(*this, id);
    EXPECT_EQ(allowed.status, 200) << c.name << " " << allowed.body;
  }
}

TEST_F(RelayCommunities, OnlyTheOwnerDeletesACommunityWithItsChannelsWrapsMessagesAndInvites) {
  const std::string id = communityWithMembers();
  const std::string general = channelId(id, "general");
  ASSERT_EQ(keys(id, general, 1, {wrapFor(bob, 0)}, aliceToken).status, 200);
  ASSERT_EQ(post(id, general, messageBody(1), bobToken).status, 200);
  const std::string code = invite(id, aliceToken);
  // Bob gets every bit, so the 403 below rests on ownership alone.
  grant(id, "bob", kAllCommunityPerms, "Admins");

  EXPECT_EQ(call("DELETE", "/v1/communities/" + id, nullptr, bobToken).status, 403) << "every bit is not ownership";
  EXPECT_EQ(call("DELETE", "/v1/communities/" + id, nullptr, aliceToken).status, 200);
  EXPECT_TRUE(read(id, bobToken).is_null());
  EXPECT_TRUE(read(id, aliceToken).is_null());
  // Deletion also removes stored messages, wraps and the invite, not just the community record.
  EXPECT_TRUE(store.channelMessages(general, 100).empty());
  EXPECT_TRUE(store.wrappedDevices(general, 1).empty());
  EXPECT_FALSE(store.community(id));
  const TestAccount dave("dave", 1);
  EXPECT_EQ(join(code, signUp(dave)).status, 404) << "its invites went with it";
  // A second delete of the same id finds nothing and answers 404.
  EXPECT_EQ(call("DELETE", "/v1/communities/" + id, nullptr, aliceToken).status, 404);
}

TEST_F(RelayCommunities, TheOwnerCannotBeRemovedAndAnyoneElseMayLeave) {
  const std::string id = communityWithMembers();
  // Bit 16 lets bob remove members, but not the owner.
  grant(id, "bob", 16, "Bouncers");
  EXPECT_EQ(call("DELETE", "/v1/communities/" + id + "/members/alice", nullptr, bobToken).status, 403);
  EXPECT_EQ(call("DELETE", "/v1/communities/" + id + "/members/alice", nullptr, aliceToken).status, 403)
      << "the owner deletes the community instead of leaving it";
  // An unknown member answers 404, not 403.
  EXPECT_EQ(call("DELETE", "/v1/communities/" + id + "/members/nobody", nullptr, bobToken).status, 404);

  // Carol holds no bit 16, yet may remove herself.
  ASSERT_EQ(call("DELETE", "/v1/communities/" + id + "/members/carol", nullptr, carolToken).status, 200) << "leaving";
  EXPECT_TRUE(read(id, carolToken).is_null());
  // After leaving, her fetch is 404 rather than 403, the same as for a community she never joined.
  EXPECT_EQ(fetch(id, channelId(id, "general"), carolToken).status, 404);
  EXPECT_EQ(named(read(id, aliceToken).at("members"), "carol"), nullptr);
  // A reader left general, so its key must be rotated before it is trusted again.
  EXPECT_EQ(named(read(id, aliceToken).at("channels"), "general").at("stale"), true) << "carol may not read on";
}

TEST_F(RelayCommunities, InvitesExpireRunOutAndNeverSpendAUseOnAMember) {
  const std::string id = create();
  const std::string code = invite(id, aliceToken);
  EXPECT_EQ(code.size(), 16u);
  // Sixteen characters of lower-case letters and digits, and a second invite gets a different
  // code.
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return std::islower(c) || std::isdigit(c); })) << code;
  EXPECT_NE(invite(id, aliceToken), code);

  ASSERT_EQ(join(code, bobToken).status, 200);
  // Joining again as a member, or as the owner, returns the id and spends no use. Only bob, carol
  // and dave spend the three uses.
  EXPECT_EQ(field(join(code, bobToken), "id"), id) << "a member joining again";
  EXPECT_EQ(field(join(code, aliceToken), "id"), id);
  ASSERT_EQ(join(code, carolToken).status, 200);
  const TestAccount dave("dave", 1), erin("erin", 1);
  const std::string daveToken = signUp(dave), erinToken = signUp(erin);
  ASSERT_EQ(join(code, daveToken).status, 200) << "the third use";
  const TunnelAnswer usedUp = join(code, erinToken);
  EXPECT_EQ(usedUp.status, 404);
  EXPECT_EQ(field(usedUp, "error"), "not_found");

  const std::string other = create("Climbers");
  const std::string late = invite(other, aliceToken);
  // Exactly one lifetime later the invite counts as expired.
  now += kInviteLifetimeMs;
  EXPECT_EQ(join(late, erinToken).status, 404) << "expired";
  EXPECT_EQ(join("0123456789abcdef", erinToken).status, 404) << "never handed out";
  // A fresh invite lets erin in, so her earlier refusals came from the codes and not from her
  // account.
  EXPECT_EQ(join(invite(other, aliceToken), erinToken).status, 200);
}

TEST_F(RelayCommunities, RefusalsForNamesLimitsAndAccountsWithoutAUsername) {
  const std::string id = create();
  struct Case {
    const char* name;
    std::string method, path;
    nlohmann::json body;
    int status;
    const char* error;
  };
  const std::string base = "/v1/communities/" + id;
  // Two and 33 characters are refused. Channel and role names clash regardless of case, "GENERAL"
  // against general and "Everyone" against everyone. A missing perms field is refused before the
  // name clash is checked.
  const std::vector<Case> cases = {
      {"two characters", "POST", "/v1/communities", {{"name", "ab"}}, 400, "bad_name"},
      {"33 characters", "POST", "/v1/communities", {{"name", std::string(33, 'a')}}, 400, "bad_name"},
      {"two spaces", "POST", base + "/channels", {{"name", "a  b"}}, 400, "bad_name"},
      {"underscore", "POST", base + "/channels", {{"name", "off_topic"}}, 400, "bad_name"},
      {"emoji", "POST", base + "/roles", {{"name", "Mods \xF0\x9F\x98\x80"}, {"perms", 0}}, 400, "bad_name"},
      {"no name", "POST", base + "/channels", {{"title", "x"}}, 400, "bad_request"},
      {"unknown bit", "POST", base + "/roles", {{"name", "Mods"}, {"perms", 2}}, 400, "bad_request"},
      {"channel name in other case", "POST", base + "/channels", {{"name", "GENERAL"}}, 409, "channel_taken"},
      {"no perms", "POST", base + "/roles", {{"name", "Everyone"}}, 400, "bad_request"},
      {"built-in role name", "POST", base + "/roles", {{"name", "Everyone"}, {"perms", 0}}, 409, "role_taken"},
      {"unknown community", "POST", "/v1/communities/" + std::string(32, 'f') + "/channels", {{"name", "x y z"}}, 404,
       "not_found"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call(c.method, c.path, c.body, aliceToken);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
    EXPECT_EQ(field(answer, "error"), c.error) << c.name;
  }

  // Two more channels and three more roles fit; then the community is full.
  for (const char* name : {"third", "fourth"}) ASSERT_EQ(call("POST", base + "/channels", {{"name", name}}, aliceToken).status, 200);
  EXPECT_EQ(field(call("POST", base + "/channels", {{"name", "fifth"}}, aliceToken), "error"), "community_full");
  // Three built-in roles plus these three reach the limit of six.
  for (const char* name : {"Mods", "Admins", "Guests"}) {
    ASSERT_EQ(call("POST", base + "/roles", {{"name", name}, {"perms", 0}}, aliceToken).status, 200);
  }
  EXPECT_EQ(field(call("POST", base + "/roles", {{"name", "Hosts"}, {"perms", 0}}, aliceToken), "error"),
            "community_full");
  const std::string code = invite(id, aliceToken);
  ASSERT_EQ(join(code, bobToken).status, 200);
  ASSERT_EQ(join(code, carolToken).status, 200);
  const TestAccount dave("dave", 1), erin("erin", 1);
  // Alice, bob, carol and dave make four members. Erin's join is refused with 409 community_full,
  // not 404.
  ASSERT_EQ(join(invite(id, aliceToken), signUp(dave)).status, 200) << "the fourth member";
  const TunnelAnswer full = join(invite(id, aliceToken), signUp(erin));
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(field(full, "error"), "community_full");

  // An account whose user name is empty may neither create nor join a community.
  const TestAccount nameless("", 1);
  const std::string namelessToken = signUp(nameless);
  EXPECT_EQ(field(call("POST", "/v1/communities", {{"name", "Quiet"}}, namelessToken), "error"), "no_username");
  EXPECT_EQ(field(join(invite(create("Loud"), aliceToken), namelessToken), "error"), "no_username");
}

TEST_F(RelayCommunities, AnAccountBelongsToABoundedNumberOfCommunities) {
  // Thirty creations reach the per-account limit; the thirty-first is refused.
  for (std::size_t i = 0; i < communitiesPolicy().communities.perAccount; ++i) create("Club " + std::to_string(i));
  const TunnelAnswer refused = call("POST", "/v1/communities", {{"name", "One more"}}, aliceToken);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(field(refused, "error"), "too_many_communities");
}

TEST_F(RelayCommunities, HiddenChannelsReachOnlyTheRolesTheirAccessNames) {
  const std::string id = communityWithMembers();
  const std::string base = "/v1/communities/" + id;
  // field() returns JSON. Assigning it to a string converts it, and throws if the id is missing.
  const std::string staff = field(call("POST", base + "/roles", {{"name", "Staff"}, {"perms", 0}}, aliceToken), "id");
  const std::string channel = field(call("POST", base + "/channels", {{"name", "backroom"}}, aliceToken), "id");
  // Everyone may neither see nor type; only Staff may do both.
  const nlohmann::json access = {
      {"access", {{{"role", roleId(id, "everyone")}, {"see", false}, {"type", false}}, {{"role", staff}, {"see", true}, {"type", true}}}}};
  const TunnelAnswer set = call("PUT", base + "/channels/" + channel + "/access", access, aliceToken);
  ASSERT_EQ(set.status, 200) << set.body;
  // Any access change answers stale, as the reset test shows even for an unchanged list.
  EXPECT_EQ(field(set, "stale"), true);

  // Bit 4 alone does not reveal the channel: listing, fetching and deleting all behave as if it
  // did not exist, answering 404.
  grant(id, "bob", 4, "Channel keepers");
  EXPECT_EQ(named(read(id, bobToken).at("channels"), "backroom"), nullptr);
  EXPECT_EQ(fetch(id, channel, bobToken).status, 404);
  EXPECT_EQ(call("DELETE", base + "/channels/" + channel, nullptr, bobToken).status, 404)
      << "managing channels does not reveal a hidden one";
  const auto seenByOwner = named(read(id, aliceToken).at("channels"), "backroom");
  EXPECT_EQ(seenByOwner.at("hidden"), true);
  // The owner's view lists the role ids that may see the channel.
  EXPECT_EQ(seenByOwner.at("see"), nlohmann::json::array({staff}));
  // The owner is a viewer without holding Staff.
  EXPECT_EQ(seenByOwner.at("viewers").size(), 1u) << "only the owner so far";

  // Granting Staff makes the channel visible to bob and sendable, while carol still cannot see it.
  ASSERT_EQ(call("POST", base + "/members/bob/roles", {{"role", staff}}, aliceToken).status, 200);
  const auto seenByBob = named(read(id, bobToken).at("channels"), "backroom");
  ASSERT_FALSE(seenByBob.is_null());
  EXPECT_EQ(seenByBob.at("send"), true);
  EXPECT_FALSE(named(seenByBob.at("viewers"), "bob").is_null());
  EXPECT_TRUE(named(seenByBob.at("viewers"), "carol").is_null());
  EXPECT_EQ(named(read(id, carolToken).at("channels"), "backroom"), nullptr);
}

TEST_F(RelayCommunities, LosingReadersMakesOnlyTheirChannelsStaleUntilARotation) {
  const std::string id = communityWithMembers();
  const std::string base = "/v1/communities/" + id;
  const std::string staff = field(call("POST", base + "/roles", {{"name", "Staff"}, {"perms", 0}}, aliceToken), "id");
  const std::string backroom = field(call("POST", base + "/channels", {{"name", "backroom"}}, aliceToken), "id");
  const nlohmann::json access = {{"access", {{{"role", staff}, {"see", true}, {"type", true}}}}};
  ASSERT_EQ(call("PUT", base + "/channels/" + backroom + "/access", access, aliceToken).status, 200);
  // The access change made backroom stale, so it is rotated to generation 2 before the reader test
  // begins.
  ASSERT_EQ(rotate(id, backroom, 2, {wrapFor(alice, 0)}, aliceToken).status, 200);
  ASSERT_EQ(call("POST", base + "/members/bob/roles", {{"role", staff}}, aliceToken).status, 200);
  EXPECT_EQ(named(read(id, aliceToken).at("channels"), "backroom").at("stale"), false) << "gaining a reader";

  // Taking Staff back removes bob's only route into backroom, while his everyone role still reads
  // general.
  ASSERT_EQ(call("DELETE", base + "/members/bob/roles/" + staff, nullptr, aliceToken).status, 200);
  auto channels = read(id, aliceToken).at("channels");
  EXPECT_EQ(named(channels, "backroom").at("stale"), true);
  EXPECT_EQ(named(channels, "general").at("stale"), false) << "bob still reads general";

  const TunnelAnswer refused = post(id, backroom, messageBody(2), aliceToken);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(field(refused, "error"), "stale");
  // A rotation must name exactly the current generation plus one: from 2 that is 3, so 2 and 4 are
  // refused.
  EXPECT_EQ(rotate(id, backroom, 2, {wrapFor(alice, 0)}, aliceToken).status, 409) << "not the next generation";
  EXPECT_EQ(rotate(id, backroom, 4, {wrapFor(alice, 0)}, aliceToken).status, 409);
  // A wrap for a device that no longer views the channel makes the whole rotation fail.
  EXPECT_EQ(rotate(id, backroom, 3, {wrapFor(bob, 0)}, aliceToken).status, 409) << "bob reads no more";
  ASSERT_EQ(rotate(id, backroom, 3, {wrapFor(alice, 0), wrapFor(alice, 1)}, aliceToken).status, 200);
  channels = read(id, aliceToken).at("channels");
  EXPECT_EQ(named(channels, "backroom").at("stale"), false);
  EXPECT_EQ(named(channels, "backroom").at("gen"), 3);
  EXPECT_EQ(named(channels, "backroom").at("wrapped"), sortedIds({alice.deviceId(0), alice.deviceId(1)}));
  // After the rotation, posts must carry generation 3.
  EXPECT_EQ(post(id, backroom, messageBody(2), aliceToken).status, 409) << "an old generation";
  EXPECT_EQ(post(id, backroom, messageBody(3), aliceToken).status, 200);
}

TEST_F(RelayCommunities, ResettingAccessWithTheSameListAlwaysAnswersStale) {
  const std::string id = communityWithMembers();
  const std::string general = channelId(id, "general");
  const auto before = named(read(id, aliceToken).at("channels"), "general").at("access");
  const TunnelAnswer reset =
      call("PUT", "/v1/communities/" + id + "/channels/" + general + "/access", {{"access", before}}, aliceToken);
  ASSERT_EQ(reset.status, 200) << reset.body;
  // The answer is exactly {"stale": true} even though the list is unchanged.
  EXPECT_EQ(nlohmann::json::parse(reset.body), nlohmann::json({{"stale", true}}));
  const auto after = named(read(id, aliceToken).at("channels"), "general");
  EXPECT_EQ(after.at("access"), before);
  EXPECT_EQ(after.at("stale"), true);
  EXPECT_EQ(post(id, general, messageBody(1), bobToken).status, 409);

  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
  };
  const std::string everyone = roleId(id, "everyone");
  // A wrong key, a non-bool see and a duplicate role are 400. A role id from no community is 404.
  const std::vector<Case> cases = {
      {"no list", {{"roles", nlohmann::json::array()}}, 400},
      {"see not a bool", {{"access", {{{"role", everyone}, {"see", 1}, {"type", true}}}}}, 400},
      {"a role twice",
       {{"access", {{{"role", everyone}, {"see", true}, {"type", true}}, {{"role", everyone}, {"see", true}, {"type", false}}}}},
       400},
      {"a role of no community", {{"access", {{{"role", std::string(32, 'a')}, {"see", true}, {"type", true}}}}}, 404},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("PUT", "/v1/communities/" + id + "/channels/" + general + "/access", c.body, aliceToken).status,
              c.status)
        << c.name;
  }
  EXPECT_EQ(named(read(id, aliceToken).at("channels"), "general").at("access"), before) << "refusals change nothing";
}

TEST_F(RelayCommunities, WrapsGoOnlyToCurrentViewersDevicesAndAreNeverReplaced) {
  const std::string id = communityWithMembers();
  const std::string general = channelId(id, "general");
  const nlohmann::json first = wrapFor(bob, 0);
  // Carol, a plain viewer, may upload a wrap for bob's device.
  ASSERT_EQ(keys(id, general, 1, {first}, carolToken).status, 200) << "any viewer hands the key on";
  nlohmann::json second = wrapFor(bob, 0);
  // Bob's second wrap is dropped while alice's device 1 is added, so the first wrap stays.
  ASSERT_EQ(keys(id, general, 1, {second, wrapFor(alice, 1)}, aliceToken).status, 200);

  const TunnelAnswer fetched = fetch(id, general, bobToken);
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(field(fetched, "gen"), 1);
  // A fetch hands back only the caller's own device wraps, as blob and device.
  EXPECT_EQ(field(fetched, "wraps"), nlohmann::json::array({{{"blob", first.at("blob")}, {"device", bob.deviceId(0)}}}));
  EXPECT_EQ(field(fetch(id, general, carolToken), "wraps"), nlohmann::json::array()) << "only the caller's own wrap";
  EXPECT_EQ(named(read(id, bobToken).at("channels"), "general").at("wrapped"),
            sortedIds({alice.deviceId(1), bob.deviceId(0)}));

  const TestAccount dave("dave", 1);
  signUp(dave);
  // Dave's device listed under bob's name is refused, because devices are checked against the
  // named account's list.
  nlohmann::json claimed = wrapFor(dave, 0);
  claimed["user"] = "bob";
  struct Case {
    const char* name;
    std::int64_t gen;
    std::vector<nlohmann::json> wraps;
    int status;
  };
  nlohmann::json shortBlob = wrapFor(carol, 0);
  shortBlob["blob"] = base64Encode(randomBytes(79));
  const std::vector<Case> cases = {
      {"an account that is no member", 1, {wrapFor(dave, 0)}, 409},
      {"another account's device under a member's name", 1, {claimed}, 409},
      {"an old or future generation", 2, {wrapFor(carol, 0)}, 409},
      {"a blob of 79 bytes", 1, {shortBlob}, 400},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = keys(id, general, c.gen, c.wraps, aliceToken);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body;
  }
  EXPECT_FALSE(store.channelWrap(general, 1, carol.deviceId(0))) << "nothing of a refused upload is kept";

  // The viewer's devices are those of its current signed list.
  ASSERT_EQ(publish(inner(), alice.listBody(2, {0})).status, 200);
  const auto viewer = named(named(read(id, bobToken).at("channels"), "general").at("viewers"), "alice");
  ASSERT_EQ(viewer.at("devices").size(), 1u);
  EXPECT_EQ(viewer.at("devices")[0].at("id"), alice.deviceId(0));
  EXPECT_EQ(keys(id, general, 1, {wrapFor(alice, 1)}, bobToken).status, 409) << "a device alice dropped";
}

TEST_F(RelayCommunities, MessagesCarryTheRelaysAuthorAndTimeAndAFetchAnswersTheNewest) {
  const std::string id = communityWithMembers();
  const std::string general = channelId(id, "general");
  nlohmann::json body = messageBody(1);
  // Client-sent "by" and "ts" are ignored. The relay stores bob as author and its own clock as the
  // time.
  body["by"] = "alice";
  body["ts"] = 5;
  const TunnelAnswer posted = post(id, general, body, bobToken);
  ASSERT_EQ(posted.status, 200) << posted.body;
  const auto messages = field(fetch(id, general, carolToken), "messages");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("by"), "bob");
  EXPECT_EQ(messages[0].at("ts"), now);
  EXPECT_EQ(messages[0].at("id"), field(posted, "id"));
  EXPECT_EQ(messages[0].at("iv"), body.at("iv"));
  EXPECT_EQ(messages[0].at("ct"), body.at("ct"));
  EXPECT_EQ(messages[0].at("gen"), 1);

  std::vector<std::string> ids;
  // With the first post this makes 105 messages. The fetch answers the newest 100, so the five
  // oldest (the first, then ids[0] to ids[3]) drop and the page starts at ids[4]. The clock step
  // keeps each time distinct.
  for (int i = 0; i < 104; ++i) {
    now += 1;
    ids.push_back(field(post(id, general, messageBody(1), aliceToken), "id").get<std::string>());
  }
  const auto page = field(fetch(id, general, bobToken), "messages");
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.front().at("id"), ids[4]);
  EXPECT_EQ(page.back().at("id"), ids.back());

  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
  };
  nlohmann::json badIv = messageBody(1);
  badIv["iv"] = base64Encode(randomBytes(11));
  nlohmann::json noGen = messageBody(1);
  noGen.erase("gen");
  // 256 ciphertext bytes pass and 257 are 413, so the limit is inclusive. 15 bytes and an 11-byte
  // iv are 400.
  const std::vector<Case> cases = {
      {"iv of 11 bytes", badIv, 400},
      {"shorter than a tag", messageBody(1, 15), 400},
      {"larger than the limit", messageBody(1, 257), 413},
      {"the limit", messageBody(1, 256), 200},
      {"no generation", noGen, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(post(id, general, c.body, bobToken).status, c.status) << c.name;
}

TEST(CommunityStore, ACommunityKeepsItsRulesWrapsMessagesAndInvitesAcrossARestart) {
  const TempDir dir;
  // Roles carry id, name, perms and an everyone flag. Members carry id, user name and role ids.
  // The channel carries gen 3, stale true and an access list whose entries are role, see and type.
  const StoredCommunity saved{std::string(32, 'c'), "Hikers", std::string(32, 'a'), 7,
                              {{std::string(32, '1'), "everyone", 0, true}, {std::string(32, '2'), "Staff", 12, false}},
                              {{std::string(32, 'a'), "alice", {}}, {std::string(32, 'b'), "bob", {std::string(32, '2')}}},
                              {{std::string(32, 'd'), "general", 3, true,
                                {{std::string(32, '2'), true, true}, {std::string(32, '1'), true, false}}}}};
  {
    // The inner scope closes the first store before a second one opens the same file, so the reads
    // below come from disk.
    SqliteStore store(dir.path() / "store.sqlite");
    store.saveCommunity(saved, {{saved.channels[0].id, 3, std::string(32, 'e'), "bob", "d3JhcA=="}});
    store.addChannelMessage(saved.channels[0].id, {std::string(32, 'f'), "bob", 9, 3, "aXY=", "Y3Q="}, 10);
    store.putInvite({"abcdefghijklmnop", saved.id, 100, 2}, 10, 0);
  }
  SqliteStore store(dir.path() / "store.sqlite");
  const auto read = store.community(saved.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "Hikers");
  EXPECT_EQ(read->owner, saved.owner);
  EXPECT_EQ(read->createdAt, 7);
  ASSERT_EQ(read->roles.size(), 2u);
  EXPECT_EQ(read->roles[1].name, "Staff");
  EXPECT_EQ(read->roles[1].perms, 12);
  EXPECT_TRUE(read->roles[0].everyone);
  ASSERT_EQ(read->members.size(), 2u);
  EXPECT_EQ(read->members[1].user, "bob");
  EXPECT_EQ(read->members[1].roles, saved.members[1].roles);
  ASSERT_EQ(read->channels.size(), 1u);
  EXPECT_EQ(read->channels[0].gen, 3);
  EXPECT_TRUE(read->channels[0].stale);
  ASSERT_EQ(read->channels[0].access.size(), 2u);
  EXPECT_EQ(read->channels[0].access[0].role, std::string(32, '2')) << "access keeps its order";
  EXPECT_FALSE(read->channels[0].access[1].type);
  // Membership is looked up by the member's account id, here bob's.
  EXPECT_EQ(store.communitiesOf(std::string(32, 'b')), std::vector<std::string>{saved.id});
  EXPECT_EQ(store.wrappedDevices(saved.channels[0].id, 3), std::vector<std::string>{std::string(32, 'e')});
  ASSERT_EQ(store.channelMessages(saved.channels[0].id, 10).size(), 1u);
  EXPECT_EQ(store.channelMessages(saved.channels[0].id, 10)[0].ct, "Y3Q=");
  // The invite is still found at time 50 but gone at 100, the same instant its stored expiry
  // names.
  EXPECT_TRUE(store.invite("abcdefghijklmnop", 50));
  EXPECT_FALSE(store.invite("abcdefghijklmnop", 100)) << "expired";
}

}  // namespace
}  // namespace halyx::test
