// relay_profiles_test.cpp: profile pictures in-process on a real SQLite store: only a picture of
// exactly 4096 bytes, only the caller's own, and the set a caller reads: its own, the accounts it
// allows, its communities' members and the board's authors, never an unrelated account.
#include <gtest/gtest.h>

#include "core/crypto/encoding.h"
#include "core/crypto/random.h"
#include "in_process_relay.h"

namespace halyx::test {
namespace {

// A function-local static gives one fixed account, so the mailbox placed in the policy is the same
// one the test later signs up to create the board category.
const TestAccount& boardOwner() {
  static const TestAccount owner("quorvel", 1);
  return owner;
}

// Beyond the four leading values, only the forum owner is set, so the owner's token may create
// categories.
RelayPolicy profilePolicy() {
  RelayPolicy policy{kAuthority, 2, 3600 * 1000, 100000};
  policy.forums.ownerMailbox = boardOwner().mailbox;
  return policy;
}

std::string pictureBody(const Bytes& pixels) { return nlohmann::json{{"image", base64Encode(pixels)}}.dump(); }

class RelayProfilesTest : public InProcessRelay {
 protected:
  RelayProfilesTest() : InProcessRelay(profilePolicy()) {}

  TunnelAnswer call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token) {
    return inner()(method, path, body, token);
  }
  // Reads the caller's picture set. The "avatars" object is keyed by username, and each value is
  // the base64 of that account's picture.
  nlohmann::json avatars(const std::string& token) {
    const TunnelAnswer answer = call("GET", "/v1/profiles", "", token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return field(answer, "avatars");
  }
  // Signs `account` up and gives it a picture; its token.
  std::string withPicture(const TestAccount& account, const Bytes& pixels) {
    const std::string token = signUp(account);
    // A 4096-byte picture is the size the validation test accepts.
    EXPECT_EQ(call("PUT", "/v1/profile", pictureBody(pixels), token).status, 200);
    return token;
  }
};

TEST_F(RelayProfilesTest, APictureIsExactly4096BytesAndOnlyTheCallersOwn) {
  const TestAccount alice("alice", 1);
  const std::string token = signUp(alice);
  struct Case {
    const char* name;
    std::string body;
  };
  // 4095 and 4097 bytes fall on either side of the one allowed size; every case, including a body
  // that is not JSON, must give the same invalid_image error.
  const std::vector<Case> cases = {
      {"4095 bytes", pictureBody(randomBytes(4095))},
      {"4097 bytes", pictureBody(randomBytes(4097))},
      {"not base64", R"({"image":"!!!!"})"},
      {"no image", R"({"picture":""})"},
      {"not JSON", "image"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call("PUT", "/v1/profile", c.body, token);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(field(answer, "error"), "invalid_image") << c.name;
  }
  // Without a token, the put, delete and read routes are all refused.
  EXPECT_EQ(call("PUT", "/v1/profile", pictureBody(randomBytes(4096)), "").status, 401);
  EXPECT_EQ(call("DELETE", "/v1/profile", "", "").status, 401);
  EXPECT_EQ(call("GET", "/v1/profiles", "", "").status, 401);
  // Before alice uploads anything, her own set is empty.
  EXPECT_TRUE(avatars(token).empty());

  const Bytes first = randomBytes(4096);
  const Bytes second = randomBytes(4096);
  ASSERT_EQ(call("PUT", "/v1/profile", pictureBody(first), token).status, 200);
  ASSERT_EQ(call("PUT", "/v1/profile", pictureBody(second), token).status, 200);
  // The second upload overwrites the first rather than adding another entry.
  EXPECT_EQ(avatars(token), (nlohmann::json{{"alice", base64Encode(second)}})) << "the later picture replaces it";
  ASSERT_EQ(call("DELETE", "/v1/profile", "", token).status, 200);
  // Deleting removes the picture, so her own entry leaves her set.
  EXPECT_TRUE(avatars(token).empty());
}

TEST_F(RelayProfilesTest, ACallerReadsThePicturesOfTheAccountsAroundItOnly) {
  const TestAccount alice("alice", 1), bob("bob", 1), carol("carol", 1), dave("dave", 1), erin("erin", 1);
  const std::string aliceToken = withPicture(alice, randomBytes(4096));
  const std::string bobToken = withPicture(bob, randomBytes(4096));
  const std::string carolToken = withPicture(carol, randomBytes(4096));
  const std::string daveToken = withPicture(dave, randomBytes(4096));
  // erin's token is not kept; she only needs a picture that alice must not see.
  withPicture(erin, randomBytes(4096));
  // The board owner has no picture, so it never appears in any set.
  const std::string ownerToken = signUp(boardOwner());

  // bob is on alice's allow list; carol shares a community with her; dave wrote on the board.
  ASSERT_EQ(call("PUT", "/v1/requests", nlohmann::json{{"allow", {bob.mailbox}}, {"open", false}}.dump(), aliceToken)
                .status,
            200);
  const TunnelAnswer community = call("POST", "/v1/communities", R"({"name":"Hikers"})", aliceToken);
  ASSERT_EQ(community.status, 200) << community.body;
  const TunnelAnswer invite =
      call("POST", "/v1/communities/" + field(community, "id").get<std::string>() + "/invites", "", aliceToken);
  ASSERT_EQ(invite.status, 200) << invite.body;
  // Joining with alice's invite code makes carol a member of alice's community.
  ASSERT_EQ(call("POST", "/v1/communities/join", nlohmann::json{{"code", field(invite, "code")}}.dump(), carolToken)
                .status,
            200);
  const TunnelAnswer category = call("POST", "/v1/board/categories", R"({"name":"News"})", ownerToken);
  ASSERT_EQ(category.status, 200) << category.body;
  const TunnelAnswer post = call("POST", "/v1/board/categories/" + field(category, "id").get<std::string>() + "/posts",
                                 R"({"title":"Hello","body":"Text"})", daveToken);
  // dave's post makes him one of the board's authors.
  ASSERT_EQ(post.status, 200) << post.body;

  const nlohmann::json seen = avatars(aliceToken);
  for (const char* name : {"alice", "bob", "carol", "dave"}) EXPECT_TRUE(seen.contains(name)) << name;
  EXPECT_FALSE(seen.contains("erin")) << "an account unrelated to alice stays out of her set";
  // Exactly her own, bob, carol and dave: the three relations plus herself.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(avatars(aliceToken), seen) << "the same data gives the same set";

  // bob does not allow alice and shares nothing with her but the board.
  const nlohmann::json bobSees = avatars(bobToken);
  EXPECT_TRUE(bobSees.contains("bob"));
  EXPECT_TRUE(bobSees.contains("dave"));
  // Being on alice's allow list does not let bob see alice.
  EXPECT_FALSE(bobSees.contains("alice"));
  EXPECT_FALSE(bobSees.contains("carol"));
}

}  // namespace
}  // namespace halyx::test
