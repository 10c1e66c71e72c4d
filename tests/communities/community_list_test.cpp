// The community list parser against answers a correct relay never gives, the name rule, and the
// words of failed community calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/communities/community_list.h"
#include "core/crypto/encoding.h"

namespace halyx {
namespace {

using nlohmann::json;

const std::string kCommunity(32, 'c');
const std::string kChannel(32, 'd');
const std::string kRole(32, 'e');
const std::string kDevice(32, 'f');

// One viewer device whose key is keySize bytes of value 7, base64-encoded; the channel passes 31,
// 32 and 33 bytes and the id "XY" so that exactly one of four devices is expected to survive.
json device(std::size_t keySize, const std::string& id = kDevice) {
  return {{"dsk", base64Encode(Bytes(keySize, 7))}, {"id", id}};
}

// A channel whose every list mixes one good entry with bad ones: an access entry with role "nope"
// and no flags, the number 5 in see, three bad devices, and a second viewer named "Not Valid" with
// no devices. ReadsEveryFieldOfAGoodCommunity expects a single survivor in each list, and the name
// argument lets other tests break only the channel name.
json channel(const std::string& name) {
  return {{"access", json::array({{{"role", kRole}, {"see", true}, {"type", false}}, {{"role", "nope"}}})},
          {"gen", 3},
          {"hidden", true},
          {"id", kChannel},
          {"name", name},
          {"see", json::array({kRole, 5})},
          {"send", true},
          {"stale", false},
          {"viewers", json::array({{{"devices", json::array({device(32), device(31), device(33), device(32, "XY")})},
                                    {"user", "bob"}},
                                   {{"devices", json::array()}, {"user", "Not Valid"}}})},
          {"wrapped", json::array({kDevice})}};
}

// A community built around one channel("general"); the member "-", the numeric role id 1 and the
// second role with an empty name are bad. The id, name and owner come in as arguments so each case
// can break exactly one of them.
json community(const std::string& id, const std::string& name, const std::string& owner) {
  return {{"channels", json::array({channel("general")})},
          {"id", id},
          {"members", json::array({{{"owner", true}, {"roles", json::array({kRole, 1})}, {"user", "alice"}},
                                   {{"user", "-"}}})},
          {"name", name},
          {"owner", owner},
          {"perms", 12},
          {"roles", json::array({{{"everyone", true}, {"id", kRole}, {"name", "everyone"}, {"perms", 0}},
                                 {{"id", kRole}, {"name", ""}}})},
          {"ts", 1700000000000}};
}

TEST(CommunityList, ReadsEveryFieldOfAGoodCommunity) {
  const auto list = parseCommunities({{"communities", json::array({community(kCommunity, "Harbour Crew", "alice")})}}, {});
  ASSERT_EQ(list.size(), 1u);
  const Community& c = list[0];
  EXPECT_EQ(c.name, "Harbour Crew");
  EXPECT_EQ(c.owner, "alice");
  EXPECT_EQ(c.perms, 12);
  EXPECT_EQ(c.ts, 1700000000000);
  ASSERT_EQ(c.roles.size(), 1u) << "a role without a name is left out";
  EXPECT_TRUE(c.roles[0].everyone);
  ASSERT_EQ(c.members.size(), 1u);
  EXPECT_EQ(c.members[0].roles, std::vector<std::string>{kRole}) << "only text role ids";
  ASSERT_EQ(c.channels.size(), 1u);
  const Channel& ch = c.channels[0];
  EXPECT_EQ(ch.gen, 3);
  EXPECT_TRUE(ch.hidden);
  EXPECT_TRUE(ch.send);
  // The number 5 in the channel's see array is dropped and only the text id remains.
  EXPECT_EQ(ch.see, std::vector<std::string>{kRole});
  EXPECT_EQ(ch.wrapped, std::vector<std::string>{kDevice});
  ASSERT_EQ(ch.access.size(), 1u);
  EXPECT_TRUE(ch.access[0].see);
  ASSERT_EQ(ch.viewers.size(), 1u);
  EXPECT_EQ(ch.viewers[0].devices.size(), 1u) << "keys of 31 and 33 bytes and a bad id are dropped";
}

TEST(CommunityList, LeavesOutWhatFailsItsChecksAndKeepsTheRest) {
  // A second, always-good community with a different id but four channels: 33 characters (too
  // long), an underscore, "ok channel" and the bare number 42. Only "ok channel" is expected to
  // pass.
  json badChannels = community(std::string(32, '1'), "Good One", "alice");
  badChannels["channels"] = json::array({channel(std::string(33, 'a')), channel("under_score"), channel("ok channel"),
                                         42});
  struct Case {
    const char* name;
    json element;
    std::size_t kept;
  };
  // Each case breaks one rule: a doubled space in the name, an owner with upper case and "!", an
  // upper-case id, or an element that is a string rather than an object.
  const Case cases[] = {
      {"two spaces in the name", community(kCommunity, "Two  Spaces", "alice"), 0},
      {"owner not a username", community(kCommunity, "Harbour", "Alice!"), 0},
      {"id in upper case", community(std::string(32, 'C'), "Harbour", "alice"), 0},
      {"not an object", json("text"), 0},
      {"good", community(kCommunity, "Harbour", "alice"), 1},
  };
  for (const Case& c : cases) {
    // Every case is parsed beside badChannels, so the expected size is kept + 1; a dropped
    // neighbour must not stop the next element from being read, and a bad channel must not drop
    // its community.
    const auto list = parseCommunities({{"communities", json::array({c.element, badChannels})}}, {});
    ASSERT_EQ(list.size(), c.kept + 1) << c.name;
    EXPECT_EQ(list.back().channels.size(), 1u) << c.name << ": only the 3-32 character channel name is kept";
  }
  // A communities member that is not an array, and a body that is an array rather than an object,
  // both give an empty list instead of an error.
  EXPECT_TRUE(parseCommunities({{"communities", "none"}}, {}).empty());
  EXPECT_TRUE(parseCommunities(json::array(), {}).empty());
}

// The relay body carries no invite code or messages. Parsing it again with the earlier list must
// keep the local inviteCode and the channel's message "hello" on the matching entry instead of
// resetting them.
TEST(CommunityList, KeepsTheInviteCodeAndTheMessagesOfTheEntryBefore) {
  const json body = {{"communities", json::array({community(kCommunity, "Harbour", "alice")})}};
  auto before = parseCommunities(body, {});
  before[0].inviteCode = "abcdefgh12345678";
  before[0].channels[0].messages.push_back({std::string(32, '9'), "bob", "hello", 5, false, false});
  const auto after = parseCommunities(body, before);
  EXPECT_EQ(after[0].inviteCode, "abcdefgh12345678");
  ASSERT_EQ(after[0].channels[0].messages.size(), 1u);
  EXPECT_EQ(after[0].channels[0].messages[0].text, "hello");
}

TEST(CommunityList, MissingAndMistypedChannelMembersTakeTheirDefaults) {
  // nullptr stands for no earlier channel. gen given as the string "2" falls back to 1, stale
  // given as the number 1 reads as false, and a missing viewers list comes out empty.
  const Channel bare = parseChannel({{"gen", "2"}, {"id", kChannel}, {"name", "x y z"}, {"stale", 1}}, nullptr);
  EXPECT_EQ(bare.gen, 1);
  EXPECT_FALSE(bare.stale);
  EXPECT_TRUE(bare.viewers.empty());
  // A negative gen also falls back to 1, so a parsed gen is at least 1 in these cases.
  EXPECT_EQ(parseChannel({{"gen", -4}}, nullptr).gen, 1);
}

TEST(CommunityNames, FollowTheNameRuleAfterTrimming) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The cases mark the edges: 3 and 32 characters pass, 2 and 33 fail; hyphens, digits and single
  // spaces pass; a doubled space, an underscore, a tab and the UTF-8 bytes of an accented letter
  // fail.
  const Case cases[] = {{"abc", true},        {"ab", false},         {std::string(32, 'a'), true},
                        {std::string(33, 'a'), false}, {"a-b c9", true}, {"a  b", false},
                        {"a_b", false},       {"caf\xc3\xa9", false}, {"a\tb", false}};
  for (const Case& c : cases) EXPECT_EQ(isValidCommunityName(c.name), c.valid) << c.name;
  // trimSpace strips spaces, tabs, CR and LF from both ends but keeps the inner space, and an
  // all-whitespace string becomes empty.
  EXPECT_EQ(trimSpace(" \t\r\nHarbour Crew \n"), "Harbour Crew");
  EXPECT_EQ(trimSpace(" \t "), "");
}

TEST(CommunityErrors, KnownCodesBecomeWordsAndOthersAreShownWhole) {
  // Builds a failed response with the given status and a JSON body of the form {"error": code}.
  const auto failed = [](int status, const std::string& code) {
    HttpResponse response;
    response.status = status;
    response.body = json{{"error", code}}.dump();
    return response;
  };
  struct Case {
    HttpResponse response;
    const char* text;
  };
  HttpResponse transport;
  transport.error = "connection refused";
  // Known codes map to fixed sentences whatever the status, and stale and stale_version share one.
  // An unknown code is shown whole, e.g. too_many_communities with 409 gives "Community:
  // too_many_communities (HTTP 409)". A transport failure with no status gives "Community: " plus
  // its error text.
  const Case cases[] = {
      {failed(403, "forbidden"), "You do not have a role that can do that."},
      {failed(404, "not_found"), "That channel is hidden from this account."},
      {failed(409, "stale"), "This channel is locked until a manager resets the key."},
      {failed(409, "stale_version"), "This channel is locked until a manager resets the key."},
      {failed(403, "no_username"), "This account is not on the relay yet. Wait a moment and try again."},
      {failed(409, "role_taken"), "That role already exists."},
      {failed(409, "channel_taken"), "That channel already exists."},
      {failed(409, "community_full"), "This community is full."},
      {failed(400, "bad_name"), "Use 3-32 letters, numbers, spaces, or hyphens."},
      {failed(409, "too_many_communities"), "Community: too_many_communities (HTTP 409)"},
      {transport, "Community: connection refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(communityErrorText(c.response), c.text) << c.response.body;
}

}  // namespace
}  // namespace halyx
