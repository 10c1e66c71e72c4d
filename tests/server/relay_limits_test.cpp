// relay_limits_test.cpp: what the relay refuses before it does any work, driven in-process on a
// real SQLite store: the budgets of calls without a token (malformed calls never use up the
// budget of well-formed ones; a flood aimed at one username or device leaves the others theirs),
// the body limit of each route, deeply nested bodies, and signed records with members their
// format does not define.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/wire/json_depth.h"
#include "in_process_relay.h"
#include "server/common/api.h"

namespace halyx::test {
namespace {

// The no-token budget given to the relay. Each test spends exactly this many calls and expects the
// next one to be refused with 429.
constexpr int kPerMinute = 5;

class RelayLimits : public InProcessRelay {
 protected:
  // The last member of the policy is kPerMinute; the tests below rely only on that member.
  RelayLimits() : InProcessRelay(RelayPolicy{kAuthority, 2, 3600 * 1000, kPerMinute}) {}

  // Calls made here carry an empty token, so they are the calls the budgets apply to.
  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body = "") {
    return inner()(method, path, body, "");
  }
  // Sends malformed calls of every kind until the relay refuses them as a flood.
  void floodWithJunk() {
    // Five routes, each with a body it cannot accept: an empty object, a nonce nobody issued, an
    // array where an object is due, and text that is not JSON.
    const std::vector<std::pair<std::string, std::string>> junk = {
        {"/v1/auth/challenge", "{}"}, {"/v1/auth/token", R"({"device":"x","nonce":"y"})"},
        {"/v1/pin/challenge", "[]"}, {"/v1/pin/prove", "{}"}, {"/v1/accounts", "not json"}};
    int refused = 0;
    // Fifty calls go round the five entries ten times each; i % 5 picks the entry, so call 7 sends
    // "[]" to the pin challenge.
    for (int i = 0; i < 50; ++i) {
      const auto& [path, body] = junk[static_cast<std::size_t>(i) % junk.size()];
      refused += call("POST", path, body).status == 429 ? 1 : 0;
    }
    // More than 40 refusals out of 50 show that the junk draws on a budget of its own, which runs
    // out after a few calls.
    EXPECT_GT(refused, 40) << "the junk itself is limited";
    // "No!" is not a valid name, so this lookup counts as junk and is refused like the rest.
    EXPECT_EQ(call("GET", "/v1/names/No!").status, 429);
  }
};

TEST_F(RelayLimits, MalformedCallsCannotStarveSignUpLoginOrLookups) {
  const TestAccount alice("alice", 1);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  floodWithJunk();
  const TestAccount bob("bob", 1);
  EXPECT_EQ(publish(inner(), bob.listBody(1)).status, 200) << "sign-up";
  EXPECT_EQ(publish(inner(), alice.listBody(2)).status, 200) << "a later device list";
  // A token is 64 characters, so this length check stands for a successful login.
  EXPECT_EQ(tokenOf(requestToken(inner(), kAuthority, alice, 0)).size(), 64u) << "login";
  EXPECT_EQ(field(call("GET", "/v1/names/alice"), "taken"), true);
  // A 404 rather than a 429 shows that the well-formed pin challenge reached its handler despite
  // the flood.
  EXPECT_EQ(call("POST", "/v1/pin/challenge", R"({"user":"alice"})").status, 404) << "charged to alice, not refused";
}

TEST_F(RelayLimits, AFloodAimedAtOneNameOrDeviceLeavesTheOthersTheirBudget) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  ASSERT_EQ(publish(inner(), bob.listBody(1)).status, 200);
  const std::string aliceDevice = nlohmann::json{{"device", alice.deviceId(0)}}.dump();
  // Each of the three routes answers five times before refusing. Had the routes shared one count
  // for alice, fewer calls would have passed.
  for (int i = 0; i < kPerMinute; ++i) {
    EXPECT_EQ(call("GET", "/v1/names/alice").status, 200) << i;
    EXPECT_EQ(call("POST", "/v1/auth/challenge", aliceDevice).status, 200) << i;
    EXPECT_EQ(call("POST", "/v1/pin/challenge", R"({"user":"alice"})").status, 404) << i;
  }
  EXPECT_EQ(call("GET", "/v1/names/alice").status, 429);
  EXPECT_EQ(call("POST", "/v1/auth/challenge", aliceDevice).status, 429);
  EXPECT_EQ(call("POST", "/v1/pin/challenge", R"({"user":"alice"})").status, 429);

  // Bob's lookup, pin challenge and login still pass, so the budgets are kept per name or device.
  EXPECT_EQ(call("GET", "/v1/names/bob").status, 200);
  EXPECT_EQ(call("POST", "/v1/pin/challenge", R"({"user":"bob"})").status, 404);
  EXPECT_EQ(tokenOf(requestToken(inner(), kAuthority, bob, 0)).size(), 64u);
  // Token requests with nonces nobody handed out are junk, not a charge on bob's device.
  for (int i = 0; i < 3 * kPerMinute; ++i) {
    call("POST", "/v1/auth/token", nlohmann::json{{"device", bob.deviceId(0)}, {"nonce", "made-up"}}.dump());
  }
  // Bob can still log in, so those requests did not count against his device.
  EXPECT_EQ(tokenOf(requestToken(inner(), kAuthority, bob, 0)).size(), 64u);
}

// Each pair of cases sits on either side of a route's limit: the challenge takes 512 bytes but not
// 513, accounts take 8192 but not 8193, and prekeys take 2048 but not 2049. The two GET routes
// refuse even one byte, and pin prove is only checked far above its limit.
TEST_F(RelayLimits, EachRouteRefusesBodiesAboveItsLimitBeforeReadingThem) {
  const TestAccount alice("alice", 1);
  ASSERT_EQ(publish(inner(), alice.listBody(1)).status, 200);
  const std::string token = tokenOf(requestToken(inner(), kAuthority, alice, 0));
  struct Case {
    std::string method, path;
    std::size_t size;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/v1/names/alice", 1, 413},          {"POST", "/v1/auth/challenge", 513, 413},
      {"POST", "/v1/auth/challenge", 512, 400},    {"POST", "/v1/accounts", 8193, 413},
      {"POST", "/v1/accounts", 8192, 400},         {"POST", "/v1/pin/prove", 100000, 413},
      {"PUT", "/v1/prekeys", 2049, 413},           {"PUT", "/v1/prekeys", 2048, 400},
      {"GET", "/v1/accounts/" + alice.mailbox, 1, 413},
  };
  for (const Case& c : cases) {
    // A body of spaces is not JSON, so a size within the limit comes back 400 from parsing, while
    // one byte more comes back 413 before parsing. That difference is what pins the boundary.
    const TunnelAnswer answer = inner()(c.method, c.path, std::string(c.size, ' '), token);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.size;
    if (c.status == 413) {
      EXPECT_EQ(field(answer, "error"), "too_large");
    }
  }
  // The same oversized prekeys body sent with no token gets 401, not 413, so the token check runs
  // before the size check.
  EXPECT_EQ(inner()("PUT", "/v1/prekeys", std::string(2049, ' '), "").status, 401) << "who may call comes first";
}

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
  struct Case {
    std::string text;
    int maxDepth;
    bool within;
  };
  // Brackets inside strings do not count. An escaped quote does not end a string, so the {} after
  // "\"[[[" is at depth 2 and fails a limit of 1. An escaped backslash does end it, so [[]] after
  // "\\" reaches depth 3 and fails a limit of 2. A hundred thousand levels fail at 16, and empty
  // text is within a depth of 0.
  const std::vector<Case> cases = {
      {"{}", 1, true},
      {R"({"a":[1]})", 1, false},
      {R"({"a":[1]})", 2, true},
      {R"({"a":"[[[[{{{{"})", 1, true},
      {R"({"a":"\"[[[","b":{}})", 1, false},
      {R"({"a":"\\","b":[[]]})", 2, false},
      {std::string(100000, '[') + std::string(100000, ']'), 16, false},
      {"", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wire::jsonDepthWithin(c.text, c.maxDepth), c.within) << c.text.substr(0, 40) << " " << c.maxDepth;
  }
}

TEST_F(RelayLimits, DeeplyNestedBodiesAreRefusedWithoutBeingParsed) {
  // The object wraps 200 nested arrays. Its length is 10 + 200 + 200 + 1 = 411 characters.
  const std::string deep = "{\"device\":" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parseJsonObject(deep));
  EXPECT_TRUE(parseJsonObject(R"({"device":[[["x"]]]})"));
  // At 411 characters, substr(0, 512) leaves the body whole and under the challenge's 512-byte
  // limit. The refusal therefore comes from nesting, with invalid_device, and not from size.
  const TunnelAnswer answer = call("POST", "/v1/auth/challenge", deep.substr(0, 512));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(field(answer, "error"), "invalid_device");
}

std::string decodedText(const std::string& base64) {
  const Bytes bytes = base64Decode(base64);
  return std::string(bytes.begin(), bytes.end());
}

// A device list of `account`, signed by its identity key, after `change` has edited the payload.
std::string signedListWith(const TestAccount& account, const std::function<void(nlohmann::json&)>& change) {
  // Starts from the valid version-1 list. Its payload is base64 text of JSON, so it is decoded
  // before it can be edited.
  const SignedBlob original = *readSignedBlob(nlohmann::json::parse(account.listBody(1)));
  nlohmann::json payload = nlohmann::json::parse(decodedText(original.payload));
  change(payload);
  // The edited payload is signed again with the account's identity key, so the signature is valid.
  // Any refusal must come from the content of the payload.
  return nlohmann::json(makeSignedBlob(kDeviceListLabel, payload, account.aik.secretKey)).dump();
}

TEST_F(RelayLimits, SignedRecordsWithMembersTheirFormatLacksAreRefused) {
  const TestAccount alice("alice", 1);
  const TestAccount bob("bob", 1);
  struct Case {
    std::string name;
    std::string body;
  };
  // A 3000-character member and a one-byte member are both refused, so the check is about which
  // members exist, not how big the body is. The last case adds a member to the outer blob and
  // leaves the signed payload untouched.
  const std::vector<Case> cases = {
      {"extra payload member", signedListWith(alice, [](nlohmann::json& p) { p["note"] = std::string(3000, 'x'); })},
      {"small extra payload member", signedListWith(alice, [](nlohmann::json& p) { p["x"] = 1; })},
      {"extra device member", signedListWith(alice, [](nlohmann::json& p) { p["devices"][0]["color"] = "red"; })},
      {"extra blob member", [&alice] {
         nlohmann::json blob = nlohmann::json::parse(alice.listBody(1));
         blob["extra"] = "x";
         return blob.dump();
       }()},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = publish(inner(), c.body);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(field(answer, "error"), "invalid_device_list") << c.name;
  }
  // None of the refused lists was stored, so alice's name is still free.
  EXPECT_EQ(field(call("GET", "/v1/names/alice"), "taken"), false);
  // Re-signing bob's list with no edit is accepted, which shows that signedListWith on its own
  // yields a list the relay takes.
  ASSERT_EQ(publish(inner(), signedListWith(bob, [](nlohmann::json&) {})).status, 200) << "the same list unchanged";

  const std::string token = tokenOf(requestToken(inner(), kAuthority, bob, 0));
  nlohmann::json bundle = nlohmann::json::parse(bob.prekeyBody(0, 3));
  nlohmann::json payload = nlohmann::json::parse(decodedText(bundle.at("payload").get<std::string>()));
  payload["extra"] = true;
  // A prekey bundle is signed with the device's key, not the identity key, so the padded bundle
  // also carries a valid signature.
  const std::string padded = nlohmann::json(makeSignedBlob(kPrekeyLabel, payload, bob.devices[0].secretKey)).dump();
  const TunnelAnswer refused = inner()("PUT", "/v1/prekeys", padded, token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(field(refused, "error"), "invalid_prekey_bundle");
  // The unedited bundle is accepted with the same token, so only the extra member caused the 400.
  EXPECT_EQ(inner()("PUT", "/v1/prekeys", bob.prekeyBody(0, 3), token).status, 200);
}

}  // namespace
}  // namespace halyx::test
