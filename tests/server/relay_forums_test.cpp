// relay_forums_test.cpp: the relay's public forums and their moderation, driven in-process on a
// real SQLite store: who may make, delete, ban, appoint and read what; the owner's username kept
// for the account the operator named; the text rules; the listing's reply counts; and the caps
// and per-account budgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "in_process_relay.h"

namespace halyx::test {
namespace {

// The account the operator names as the forums' owner; the same keys in every test.
const TestAccount& ownerAccount() {
  // Exercises the relay's forums through RelayApi on an in-memory SQLite store: roles, deletion,
  // bans, reports, text rules, the listing and the per-account budgets. The RelayForums fixture
  // signs up the owner, mia, ursula and otto in SetUp and appoints mia with the owner's token, so
  // each of its tests starts with those roles; its helpers create categories, posts and replies
  // and return their ids through idOf. The RelayForumOwner tests build a store and RelayApi of
  // their own per case through callsTo, to vary who the operator names as owner. RelayForumLimits
  // reruns the fixture under tightForums' small caps.
  static const TestAccount owner(kDefaultForumOwnerName, 1);
  // Being static, the same keys serve every test, so ownedForums names the mailbox the fixture
  // then signs up as owner.
  return owner;
}

RelayPolicy forumPolicy(ForumPolicy forums) {
  // The leading fields are fixed; everything the forum tests vary goes in policy.forums.
  RelayPolicy policy{kAuthority, 2, 3600 * 1000, 100000};
  policy.forums = std::move(forums);
  return policy;
}

ForumPolicy ownedForums() {
  ForumPolicy forums;
  forums.ownerMailbox = ownerAccount().mailbox;
  // Budgets of 1000 per minute keep ordinary tests clear of rate limits; tightForums lowers them.
  forums.writesPerMinute = 1000;
  forums.reportsPerMinute = 1000;
  return forums;
}

std::string idOf(const TunnelAnswer& answer) {
  // A failed creation fails the test without throwing and gives an empty id, so later calls on it
  // fail visibly.
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto id = field(answer, "id");
  return id.is_string() ? id.get<std::string>() : std::string();
}

// Inner calls to a relay of a test's own, at `now`.
InnerCall callsTo(RelayApi& api, std::int64_t now) {
  // The relay is captured by reference and must outlive the call; now is copied, so every call
  // made through it happens at one fixed instant.
  return [&api, now](const std::string& method, const std::string& path, const std::string& body,
                     const std::string& token) { return api.handle({method, path, body, token, now}, now); };
}

// The answer has `status` and, unless `error` is empty, that error code.
void expectAnswer(const TunnelAnswer& answer, int status, const std::string& error, const std::string& label) {
  EXPECT_EQ(answer.status, status) << label << ": " << answer.body;
  // Rows that expect success pass an empty error, so only their status is checked.
  if (!error.empty()) {
    EXPECT_EQ(field(answer, "error"), error) << label;
  }
}

// A relay whose forums the owner runs with one moderator ("mia"), and two plain accounts.
class RelayForums : public InProcessRelay {
 protected:
  explicit RelayForums(ForumPolicy forums = ownedForums()) : InProcessRelay(forumPolicy(std::move(forums))) {}

  void SetUp() override {
    // All four sign up before mia is appointed, since appointing names an existing account (an
    // unknown name answers 404); a failed appointment aborts the test.
    ownerToken = signUp(owner);
    modToken = signUp(mod);
    userToken = signUp(user);
    otherToken = signUp(other);
    ASSERT_EQ(call("POST", "/v1/board/mods", {{"user", mod.user}}, ownerToken).status, 200);
  }

  TunnelAnswer call(const std::string& method, const std::string& path, const nlohmann::json& body,
                    const std::string& token) {
    // A null body is sent as an empty string, which the GET and DELETE calls use.
    return inner()(method, path, body.is_null() ? "" : body.dump(), token);
  }
  std::string category(const std::string& name) {
    return idOf(call("POST", "/v1/board/categories", {{"name", name}}, ownerToken));
  }
  std::string post(const std::string& token, const std::string& categoryId, const std::string& title = "A title") {
    return idOf(call("POST", "/v1/board/categories/" + categoryId + "/posts", {{"title", title}, {"body", "Text"}}, token));
  }
  std::string reply(const std::string& token, const std::string& postId, const std::string& body = "A reply") {
    return idOf(call("POST", "/v1/board/posts/" + postId + "/replies", {{"body", body}}, token));
  }
  // Parsed without a fallback, so a non-JSON answer throws here.
  nlohmann::json board(const std::string& token) { return nlohmann::json::parse(call("GET", "/v1/board", nullptr, token).body); }
  nlohmann::json staff() { return nlohmann::json::parse(call("GET", "/v1/board/staff", nullptr, ownerToken).body); }
  TunnelAnswer readPost(const std::string& postId) {
    return call("GET", "/v1/board/posts/" + postId, nullptr, userToken);
  }

  // owner refers to the shared static account; the tokens start empty and are filled in SetUp.
  const TestAccount& owner = ownerAccount();
  const TestAccount mod{"mia", 1};
  const TestAccount user{"ursula", 1};
  const TestAccount other{"otto", 1};
  std::string ownerToken, modToken, userToken, otherToken;
};

TEST_F(RelayForums, EveryModerationCallIsRefusedForAPlainUserAndChangesNothing) {
  const std::string cat = category("General");
  // A post, a reply, a report and bert's ban are made first, so each refused call below has a real
  // target and its 403 reflects the caller's role rather than a missing object.
  const std::string p = post(otherToken, cat);
  const std::string r = reply(otherToken, p);
  ASSERT_EQ(call("POST", "/v1/board/reports", {{"post", p}, {"reason", "rude"}}, otherToken).status, 200);
  const TestAccount banned("bert", 1);
  signUp(banned);
  ASSERT_EQ(call("POST", "/v1/board/bans", {{"user", "bert"}, {"reason", "spam"}}, modToken).status, 200);

  struct Case {
    std::string method, path;
    nlohmann::json body;
  };
  const std::vector<Case> cases = {
      {"POST", "/v1/board/categories", {{"name", "Second"}}},
      {"DELETE", "/v1/board/categories/" + cat, nullptr},
      {"DELETE", "/v1/board/posts/" + p, nullptr},
      {"DELETE", "/v1/board/posts/" + p + "/replies/" + r, nullptr},
      {"POST", "/v1/board/bans", {{"user", "otto"}, {"reason", "spam"}}},
      {"DELETE", "/v1/board/bans/bert", nullptr},
      {"POST", "/v1/board/mods", {{"user", "ursula"}}},
      {"DELETE", "/v1/board/mods/mia", nullptr},
      {"GET", "/v1/board/staff", nullptr},
  };
  // Each call is made with ursula's token; every one must answer 403 forbidden.
  for (const Case& c : cases) {
    expectAnswer(call(c.method, c.path, c.body, userToken), 403, "forbidden", c.method + " " + c.path);
  }
  // Appointing moderators is the owner's alone.
  EXPECT_EQ(field(call("POST", "/v1/board/mods", {{"user", "ursula"}}, modToken), "error"), "forbidden");
  EXPECT_EQ(field(call("DELETE", "/v1/board/mods/mia", nullptr, modToken), "error"), "forbidden");

  // Afterwards the state still matches what was set up: one category, one reply, mia alone as
  // moderator, bert's ban and one report.
  const nlohmann::json view = board(userToken);
  EXPECT_EQ(view.at("role"), "user");
  EXPECT_EQ(view.at("categories").size(), 1u);
  EXPECT_EQ(field(readPost(p), "replies").size(), 1u);
  const nlohmann::json kept = staff();
  EXPECT_EQ(kept.at("mods"), nlohmann::json::array({"mia"}));
  ASSERT_EQ(kept.at("bans").size(), 1u);
  EXPECT_EQ(kept.at("bans")[0].at("user"), "bert");
  EXPECT_EQ(kept.at("reports").size(), 1u);
}

// Each case is a relay of its own: whether the operator named an owner, and under which name.
TEST(RelayForumOwner, TheOwnerRoleCannotBeHadBySigningUpUnderTheOwnersUsername) {
  struct Case {
    const char* label;
    bool ownerNamed;
    std::string ownerName;
    bool nameReadsTaken;  // what a sign-up's name check sees before anybody holds the name
  };
  // In all three cases the impostor is refused; the name lookup reads the name free only when no
  // owner mailbox is set.
  const std::vector<Case> cases = {
      {"owner named", true, kDefaultForumOwnerName, true},
      {"no owner named", false, kDefaultForumOwnerName, false},
      {"owner named under another name", true, "forum_chief", true},
  };
  for (const Case& c : cases) {
    ForumPolicy forums;
    forums.ownerName = c.ownerName;
    const TestAccount owner(c.ownerName, 1);
    // Without ownerNamed the mailbox stays unset, giving a relay with an owner name but no owner
    // account.
    if (c.ownerNamed) forums.ownerMailbox = owner.mailbox;
    // Each case has its own in-memory store, so names signed up in one case are not held in the
    // next.
    SqliteStore store(":memory:");
    RelayApi api(store, forumPolicy(forums));
    const std::int64_t now = 1700000000000;
    const InnerCall call = callsTo(api, now);

    EXPECT_EQ(field(call("GET", "/v1/names/" + c.ownerName, "", ""), "taken"), c.nameReadsTaken) << c.label;
    const TestAccount impostor(c.ownerName, 1);
    // The impostor has fresh keys and its own mailbox, so the refusal comes from the username
    // alone.
    const TunnelAnswer refused = publish(call, impostor.listBody(1));
    EXPECT_EQ(refused.status, 409) << c.label;
    EXPECT_EQ(field(refused, "error"), "name_taken") << c.label;

    // Under any other name the impostor is a plain user.
    const TestAccount renamed("impostor", 1);
    ASSERT_EQ(publish(call, renamed.listBody(1)).status, 200) << c.label;
    // forumPolicy sets kAuthority, so signing the auth text for it gives a valid token.
    const std::string token = tokenOf(requestToken(call, kAuthority, renamed, 0));
    const TunnelAnswer view = call("GET", "/v1/board", "", token);
    EXPECT_EQ(field(view, "role"), "user") << c.label;
    EXPECT_EQ(call("GET", "/v1/board/staff", "", token).status, 403) << c.label;

    const TunnelAnswer ownersOwn = publish(call, owner.listBody(1));
    // With no owner mailbox set, even the owner's own keys are refused the name; continue skips
    // the owner checks that follow.
    if (!c.ownerNamed) {
      EXPECT_EQ(field(ownersOwn, "error"), "name_taken") << c.label << ": kept until the operator names the owner";
      continue;
    }
    ASSERT_EQ(ownersOwn.status, 200) << c.label;
    const std::string ownerToken = tokenOf(requestToken(call, kAuthority, owner, 0));
    EXPECT_EQ(field(call("GET", "/v1/board", "", ownerToken), "role"), "owner") << c.label;
    // Once the owner holds it, the lookup reads the name taken in both named cases.
    EXPECT_EQ(field(call("GET", "/v1/names/" + c.ownerName, "", ""), "taken"), true) << c.label;
  }
}

// A store from before the name was kept: the account that holds it keeps it, and nothing more.
TEST(RelayForumOwner, AnEarlierHolderOfTheOwnersUsernameKeepsTheNameButNotTheRole) {
  SqliteStore store(":memory:");
  const std::int64_t now = 1700000000000;
  const TestAccount holder(kDefaultForumOwnerName, 1);
  const TestAccount owner("real_owner", 1);
  ForumPolicy earlier;
  earlier.ownerName = "someone_else";
  // Two RelayApi objects share one store: the first, with a different owner name, lets holder take
  // kDefaultForumOwnerName before the second applies the owner policy.
  RelayApi before(store, forumPolicy(earlier));
  const InnerCall callBefore = callsTo(before, now);
  ASSERT_EQ(publish(callBefore, holder.listBody(1)).status, 200);

  ForumPolicy forums;
  forums.ownerMailbox = owner.mailbox;
  RelayApi api(store, forumPolicy(forums));
  const InnerCall call = callsTo(api, now);
  // Version 2 is a later list for the same mailbox, so the holder still updates its account under
  // the kept name.
  EXPECT_EQ(publish(call, holder.listBody(2)).status, 200) << "its later lists still publish";
  const std::string holderToken = tokenOf(requestToken(call, kAuthority, holder, 0));
  EXPECT_EQ(field(call("GET", "/v1/board", "", holderToken), "role"), "user");
  EXPECT_EQ(field(call("GET", "/v1/board/staff", "", holderToken), "error"), "forbidden");
  // real_owner gets the owner role although its username differs, so the role follows
  // ownerMailbox, not the name.
  ASSERT_EQ(publish(call, owner.listBody(1)).status, 200);
  const std::string ownerToken = tokenOf(requestToken(call, kAuthority, owner, 0));
  EXPECT_EQ(field(call("GET", "/v1/board", "", ownerToken), "role"), "owner");
}

TEST_F(RelayForums, TheListingCountsEveryReplyThatReadingThePostAnswers) {
  const std::string news = category("News");
  const std::string talk = category("Talk");
  const std::string first = post(userToken, news, "First");
  const std::string second = post(otherToken, talk, "Second");
  reply(otherToken, first, "one");
  reply(userToken, first, "two\nlines");
  const std::string gone = reply(modToken, first, "three");
  // Of three replies one is deleted, so reading the post and the listing's count must both show 2.
  ASSERT_EQ(call("DELETE", "/v1/board/posts/" + first + "/replies/" + gone, nullptr, modToken).status, 200);

  const nlohmann::json view = board(userToken);
  EXPECT_EQ(view.at("role"), "user");
  EXPECT_EQ(view.at("banned"), false);
  ASSERT_EQ(view.at("categories").size(), 2u);
  EXPECT_EQ(view.at("categories")[0].at("name"), "News") << "categories in the order they were made";
  EXPECT_EQ(view.at("categories")[0].at("by"), kDefaultForumOwnerName);
  ASSERT_EQ(view.at("posts").size(), 2u);
  const nlohmann::json& newest = view.at("posts")[0];
  // second was posted after first, so newest-first puts it at index 0.
  EXPECT_EQ(newest.at("id"), second) << "posts newest first";
  EXPECT_EQ(newest.at("category"), talk);
  EXPECT_EQ(newest.at("by"), "otto");
  EXPECT_FALSE(newest.contains("body")) << "the listing leaves bodies out";
  const nlohmann::json& older = view.at("posts")[1];

  const TunnelAnswer read = readPost(first);
  ASSERT_EQ(read.status, 200);
  const nlohmann::json replies = field(read, "replies");
  // older is first; its count must equal the replies read, which leave the deleted one out.
  EXPECT_EQ(older.at("replies"), replies.size());
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].at("body"), "one") << "replies oldest first";
  EXPECT_EQ(replies[1].at("body"), "two\nlines");
  EXPECT_EQ(replies[1].at("by"), "ursula");
  EXPECT_EQ(field(read, "title"), "First");
  EXPECT_EQ(field(read, "body"), "Text");
  EXPECT_EQ(field(read, "category"), news);
  // A well-formed id of 32 zeros and a malformed one both answer 404 here, unlike reports, where a
  // malformed id answers 400.
  EXPECT_EQ(readPost(std::string(32, '0')).status, 404);
  EXPECT_EQ(readPost("not-an-id").status, 404);
  // Reading the board needs a token; the empty one answers 401.
  EXPECT_EQ(call("GET", "/v1/board", nullptr, "").status, 401);
}

TEST_F(RelayForums, TextsKeepTheirRulesOnTheRelayToo) {
  const std::string cat = category("General");
  const std::string p = post(userToken, cat);
  struct Case {
    std::string label, path;
    nlohmann::json body;
    int status;
    std::string error;
  };
  const std::string posts = "/v1/board/categories/" + cat + "/posts";
  const std::string replies = "/v1/board/posts/" + p + "/replies";
  const auto postOf = [](const std::string& title, const std::string& body) {
    return nlohmann::json{{"title", title}, {"body", body}};
  };
  // The rows pin these limits: titles up to 100 bytes, on one line, not blank, UTF-8 allowed
  // (Grüße is 7 bytes); post bodies up to 4000 bytes with line feeds but no tab or DEL; replies up
  // to 2000 bytes and not only blanks; report reasons up to 200 bytes on one line; ban reasons not
  // empty; category names of 3 to 32 characters with no double space or underscore; posts with
  // exactly title and body, both strings.
  const std::vector<Case> cases = {
      {"title of 100 bytes", posts, postOf(std::string(100, 't'), "b"), 200, ""},
      {"title of 101 bytes", posts, postOf(std::string(101, 't'), "b"), 400, "invalid_title"},
      {"title with a tab", posts, postOf("a\tb", "b"), 400, "invalid_title"},
      {"title with a line feed", posts, postOf("a\nb", "b"), 400, "invalid_title"},
      {"title of blanks", posts, postOf(" \t ", "b"), 400, "invalid_title"},
      {"title in UTF-8", posts, postOf("Grüße", "b"), 200, ""},
      {"body of 4000 bytes", posts, postOf("t", std::string(4000, 'b')), 200, ""},
      {"body of 4001 bytes", posts, postOf("t", std::string(4001, 'b')), 400, "invalid_body"},
      {"body with line feeds", posts, postOf("t", "one\ntwo"), 200, ""},
      {"body with a tab", posts, postOf("t", "one\ttwo"), 400, "invalid_body"},
      {"body with DEL", posts, postOf("t", "one\x7f"), 400, "invalid_body"},
      {"post without body", posts, {{"title", "t"}}, 400, "bad_request"},
      {"post with another member", posts, {{"title", "t"}, {"body", "b"}, {"pinned", "yes"}}, 400, "bad_request"},
      {"post with a number", posts, {{"title", "t"}, {"body", 5}}, 400, "bad_request"},
      {"reply of 2000 bytes", replies, {{"body", std::string(2000, 'r')}}, 200, ""},
      {"reply of 2001 bytes", replies, {{"body", std::string(2001, 'r')}}, 400, "invalid_body"},
      {"reply with a NUL", replies, {{"body", std::string("a\0b", 3)}}, 400, "invalid_body"},
      {"reply of line feeds", replies, {{"body", "\n\n"}}, 400, "invalid_body"},
      {"reason of 200 bytes", "/v1/board/reports", {{"post", p}, {"reason", std::string(200, 'x')}}, 200, ""},
      {"reason of 201 bytes", "/v1/board/reports", {{"post", p}, {"reason", std::string(201, 'x')}}, 400,
       "invalid_reason"},
      {"reason with a line feed", "/v1/board/reports", {{"post", p}, {"reason", "a\nb"}}, 400, "invalid_reason"},
      {"ban reason empty", "/v1/board/bans", {{"user", "otto"}, {"reason", ""}}, 400, "invalid_reason"},
      {"category of 2 letters", "/v1/board/categories", {{"name", "ab"}}, 400, "invalid_name"},
      {"category of 33 letters", "/v1/board/categories", {{"name", std::string(33, 'c')}}, 400, "invalid_name"},
      {"category with two spaces", "/v1/board/categories", {{"name", "a  b"}}, 400, "invalid_name"},
      {"category with an underscore", "/v1/board/categories", {{"name", "a_b"}}, 400, "invalid_name"},
  };
  for (const Case& c : cases) {
    // Staff calls come from the owner, the rest from a plain account.
    const bool staffCall = c.path == "/v1/board/bans" || c.path == "/v1/board/categories";
    const TunnelAnswer answer = call("POST", c.path, c.body, staffCall ? ownerToken : userToken);
    expectAnswer(answer, c.status, c.error, c.label);
  }
  // Blanks around a text are dropped before it is kept.
  const TunnelAnswer trimmed = call("POST", "/v1/board/categories", {{"name", "  Trimmed Name \n"}}, ownerToken);
  EXPECT_EQ(field(trimmed, "name"), "Trimmed Name");
}

TEST_F(RelayForums, CategoriesNeedAFreeNameAndAUsername) {
  category("General");
  // The answer is category_taken, not forbidden, so a moderator passes the role check for making
  // categories and is stopped only by the name.
  EXPECT_EQ(field(call("POST", "/v1/board/categories", {{"name", "general"}}, modToken), "error"), "category_taken")
      << "names compare in any letter case";
  // An account whose list carries no username cannot write: readers would have no name to show.
  TestAccount nameless("", 1);
  // Signing up works without a username; only writing in the forums is refused.
  const std::string namelessToken = signUp(nameless);
  const std::string cat = category("Open");
  const TunnelAnswer post = call("POST", "/v1/board/categories/" + cat + "/posts", {{"title", "t"}, {"body", "b"}},
                                 namelessToken);
  EXPECT_EQ(post.status, 409);
  EXPECT_EQ(field(post, "error"), "no_username");
  // A well-formed but unknown category id answers 404 rather than a text error.
  EXPECT_EQ(call("POST", "/v1/board/categories/" + std::string(32, '0') + "/posts", {{"title", "t"}, {"body", "b"}},
                 userToken)
                .status,
            404);
}

TEST_F(RelayForums, AuthorsDeleteTheirOwnAndStaffDeleteAnything) {
  const std::string cat = category("General");
  const std::string mine = post(userToken, cat);
  const std::string theirs = post(otherToken, cat);
  const std::string myReply = reply(userToken, theirs);
  const std::string theirReply = reply(otherToken, mine);
  struct Case {
    std::string label, path, token;
    int status;
  };
  // Rows run in order and depend on it: myReply is first looked up under the wrong post (404),
  // then deleted (200), then gone (404); theirs is deleted by mia before the owner finds it gone.
  const std::vector<Case> cases = {
      {"another's post", "/v1/board/posts/" + theirs, userToken, 403},
      {"another's reply on my post", "/v1/board/posts/" + mine + "/replies/" + theirReply, userToken, 403},
      {"my reply under the wrong post", "/v1/board/posts/" + mine + "/replies/" + myReply, userToken, 404},
      {"my reply", "/v1/board/posts/" + theirs + "/replies/" + myReply, userToken, 200},
      {"my reply again", "/v1/board/posts/" + theirs + "/replies/" + myReply, userToken, 404},
      {"a reply by the moderator", "/v1/board/posts/" + mine + "/replies/" + theirReply, modToken, 200},
      {"my post", "/v1/board/posts/" + mine, userToken, 200},
      {"a post by the moderator", "/v1/board/posts/" + theirs, modToken, 200},
      {"a post that is gone", "/v1/board/posts/" + theirs, ownerToken, 404},
      {"a category that is gone", "/v1/board/categories/" + std::string(32, 'a'), ownerToken, 404},
  };
  for (const Case& c : cases) EXPECT_EQ(call("DELETE", c.path, nullptr, c.token).status, c.status) << c.label;
  // Both posts are deleted by the end, so the listing is empty.
  EXPECT_TRUE(board(userToken).at("posts").empty());
}

TEST_F(RelayForums, DeletingACategoryTakesItsPostsRepliesAndReportsAlong) {
  const std::string doomed = category("Doomed");
  const std::string kept = category("Kept");
  const std::string gone = post(userToken, doomed);
  reply(otherToken, gone);
  const std::string stays = post(userToken, kept);
  ASSERT_EQ(call("POST", "/v1/board/reports", {{"post", gone}, {"reason", "spam"}}, otherToken).status, 200);
  ASSERT_EQ(call("POST", "/v1/board/reports", {{"post", stays}, {"reason", "spam"}}, otherToken).status, 200);

  // mia, a moderator, deletes the category; the post, its reply and its report go with it, while
  // the other category's post and report stay.
  ASSERT_EQ(call("DELETE", "/v1/board/categories/" + doomed, nullptr, modToken).status, 200);
  EXPECT_EQ(readPost(gone).status, 404);
  EXPECT_EQ(readPost(stays).status, 200);
  const nlohmann::json view = board(userToken);
  ASSERT_EQ(view.at("posts").size(), 1u);
  EXPECT_EQ(view.at("posts")[0].at("id"), stays);
  const nlohmann::json reports = staff().at("reports");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("post"), stays);
  // Replying to a post of a deleted category answers 404.
  EXPECT_EQ(call("POST", "/v1/board/posts/" + gone + "/replies", {{"body", "late"}}, userToken).status, 404);
}

TEST_F(RelayForums, ReportsReachOnlyTheStaffOnceEachWithWhatTheyReport) {
  const std::string cat = category("General");
  const std::string p = post(otherToken, cat, "Reported title");
  const std::string r = reply(modToken, p);
  const nlohmann::json postReport = {{"post", p}, {"reason", "off topic"}};
  EXPECT_EQ(call("POST", "/v1/board/reports", postReport, userToken).status, 200);
  // A repeat report answers 200 like the first, yet the staff list below shows one report for the
  // post, not two.
  EXPECT_EQ(call("POST", "/v1/board/reports", postReport, userToken).status, 200) << "a repeat looks the same";
  EXPECT_EQ(call("POST", "/v1/board/reports", {{"post", p}, {"reply", r}, {"reason", "rude"}}, userToken).status, 200);
  struct Case {
    std::string label;
    nlohmann::json body;
    int status;
  };
  // Unknown ids answer 404, including a real reply under an unknown post; a malformed id or a
  // missing reason answers 400.
  const std::vector<Case> refused = {
      {"a post that is not there", {{"post", std::string(32, '0')}, {"reason", "x"}}, 404},
      {"a reply of another post", {{"post", std::string(32, '0')}, {"reply", r}, {"reason", "x"}}, 404},
      {"a reply that is not there", {{"post", p}, {"reply", std::string(32, '1')}, {"reason", "x"}}, 404},
      {"an id that is no id", {{"post", "P"}, {"reason", "x"}}, 400},
      {"no reason", {{"post", p}}, 400},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call("POST", "/v1/board/reports", c.body, userToken).status, c.status) << c.label;
  }

  const nlohmann::json reports = staff().at("reports");
  ASSERT_EQ(reports.size(), 2u);
  // The reply report, made last, is at index 0; author is who wrote the reported text and by is
  // who reported it.
  const nlohmann::json& onReply = reports[0];  // newest first
  EXPECT_EQ(onReply.at("reply"), r);
  EXPECT_EQ(onReply.at("author"), "mia");
  EXPECT_EQ(onReply.at("by"), "ursula");
  EXPECT_EQ(onReply.at("title"), "Reported title");
  EXPECT_EQ(onReply.at("category"), cat);
  const nlohmann::json& onPost = reports[1];
  // A report on the post itself carries an empty reply member.
  EXPECT_EQ(onPost.at("reply"), "");
  EXPECT_EQ(onPost.at("author"), "otto");
  EXPECT_EQ(onPost.at("reason"), "off topic");
  // mia sees exactly the list the owner sees.
  EXPECT_EQ(field(call("GET", "/v1/board/staff", nullptr, modToken), "reports"), reports);

  // Deleting the reply takes its report along.
  ASSERT_EQ(call("DELETE", "/v1/board/posts/" + p + "/replies/" + r, nullptr, modToken).status, 200);
  EXPECT_EQ(staff().at("reports").size(), 1u);
}

TEST_F(RelayForums, ABanBarsWritingAndOnlyTheRightStaffLiftIt) {
  const std::string cat = category("General");
  const std::string p = post(otherToken, cat);
  // The owner bans ursula and mia bans otto, so the table below can test who lifts which ban.
  ASSERT_EQ(call("POST", "/v1/board/bans", {{"user", "ursula"}, {"reason", "spam"}}, ownerToken).status, 200);
  ASSERT_EQ(call("POST", "/v1/board/bans", {{"user", "otto"}, {"reason", "rude"}}, modToken).status, 200);

  struct Write {
    std::string path;
    nlohmann::json body;
  };
  const std::vector<Write> writes = {
      {"/v1/board/categories/" + cat + "/posts", {{"title", "t"}, {"body", "b"}}},
      {"/v1/board/posts/" + p + "/replies", {{"body", "b"}}},
      {"/v1/board/reports", {{"post", p}, {"reason", "r"}}},
  };
  for (const Write& write : writes) {
    // Posting, replying and reporting are each refused with 403 banned.
    expectAnswer(call("POST", write.path, write.body, userToken), 403, "banned", write.path);
  }
  EXPECT_EQ(board(userToken).at("banned"), true);
  EXPECT_EQ(readPost(p).status, 200) << "a banned account still reads";
  // otto is banned too, yet deleting his own post is still allowed.
  EXPECT_EQ(call("DELETE", "/v1/board/posts/" + p, nullptr, otherToken).status, 200) << "and deletes its own";

  struct Case {
    std::string label, method, path;
    nlohmann::json body;
    std::string token;
    int status;
    std::string error;
  };
  // Rows run in order: the owner's ban on ursula resists mia, the owner lifts both bans, then mia
  // bans otto again and lifts her own ban. Neither mia nor the owner can ban the owner, and an
  // unknown name answers 404 not_banned on lifting but not_found on banning.
  const std::vector<Case> cases = {
      {"ban twice", "POST", "/v1/board/bans", {{"user", "ursula"}, {"reason", "again"}}, modToken, 409, "already_banned"},
      {"moderator bans the owner", "POST", "/v1/board/bans", {{"user", kDefaultForumOwnerName}, {"reason", "r"}},
       modToken, 403, "protected_account"},
      {"owner bans the owner", "POST", "/v1/board/bans", {{"user", kDefaultForumOwnerName}, {"reason", "r"}}, ownerToken,
       403, "protected_account"},
      {"ban an unknown name", "POST", "/v1/board/bans", {{"user", "nobody"}, {"reason", "r"}}, ownerToken, 404,
       "not_found"},
      {"moderator lifts the owner's ban", "DELETE", "/v1/board/bans/ursula", nullptr, modToken, 403, "owner_ban"},
      {"lift a ban nobody made", "DELETE", "/v1/board/bans/mia", nullptr, ownerToken, 404, "not_banned"},
      {"lift a ban of an unknown name", "DELETE", "/v1/board/bans/nobody", nullptr, ownerToken, 404, "not_banned"},
      {"owner lifts a moderator's ban", "DELETE", "/v1/board/bans/otto", nullptr, ownerToken, 200, ""},
      {"owner lifts the owner's ban", "DELETE", "/v1/board/bans/ursula", nullptr, ownerToken, 200, ""},
      {"moderator bans again", "POST", "/v1/board/bans", {{"user", "otto"}, {"reason", "r"}}, modToken, 200, ""},
      {"moderator lifts a moderator's ban", "DELETE", "/v1/board/bans/otto", nullptr, modToken, 200, ""},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call(c.method, c.path, c.body, c.token);
    expectAnswer(answer, c.status, c.error, c.label);
  }
  // Ids are 32 characters, so a 32-character reply id shows that both otto's post and ursula's
  // reply succeeded.
  EXPECT_EQ(reply(userToken, post(otherToken, cat)).size(), 32u) << "lifted bans let them write again";
  EXPECT_TRUE(staff().at("bans").empty());
}

TEST_F(RelayForums, ModeratorsDoNotBanOneAnotherAndABannedOneCannotModerate) {
  const TestAccount second("sam", 1);
  const std::string secondToken = signUp(second);
  ASSERT_EQ(call("POST", "/v1/board/mods", {{"user", "sam"}}, ownerToken).status, 200);
  // A moderator banning another moderator is refused as protected_account, the same answer as for
  // the owner.
  const TunnelAnswer refused = call("POST", "/v1/board/bans", {{"user", "sam"}, {"reason", "r"}}, modToken);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(field(refused, "error"), "protected_account");

  ASSERT_EQ(call("POST", "/v1/board/bans", {{"user", "sam"}, {"reason", "abuse"}}, ownerToken).status, 200);
  const nlohmann::json view = board(secondToken);
  // A banned moderator keeps the mod role, yet every staff call, reading the staff list included,
  // answers 403 banned.
  EXPECT_EQ(view.at("role"), "mod");
  EXPECT_EQ(view.at("banned"), true);
  const std::string cat = category("General");
  const std::string p = post(userToken, cat);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/board/staff"}, {"DELETE", "/v1/board/posts/" + p}, {"DELETE", "/v1/board/categories/" + cat}}) {
    expectAnswer(call(method, path, nullptr, secondToken), 403, "banned", method + " " + path);
  }
  const nlohmann::json bans = staff().at("bans");
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_EQ(bans[0].at("user"), "sam");
  // The ban records the owner's username as the one who made it.
  EXPECT_EQ(bans[0].at("by"), kDefaultForumOwnerName);
  EXPECT_EQ(bans[0].at("reason"), "abuse");
}

TEST_F(RelayForums, OnlyTheOwnerAppointsAndRemovesModerators) {
  struct Case {
    std::string label, method, path;
    nlohmann::json body;
    int status;
    std::string error;
  };
  // All rows use the owner's token. Appointing twice succeeds both times; the owner cannot be a
  // moderator (409), and removing the owner answers 404 because the owner is not in the mods list.
  const std::vector<Case> cases = {
      {"appoint", "POST", "/v1/board/mods", {{"user", "ursula"}}, 200, ""},
      {"appoint again", "POST", "/v1/board/mods", {{"user", "ursula"}}, 200, ""},
      {"appoint the owner", "POST", "/v1/board/mods", {{"user", kDefaultForumOwnerName}}, 409, "owner_account"},
      {"appoint an unknown name", "POST", "/v1/board/mods", {{"user", "nobody"}}, 404, "not_found"},
      {"appoint with a bad body", "POST", "/v1/board/mods", {{"name", "ursula"}}, 400, "bad_request"},
      {"remove", "DELETE", "/v1/board/mods/mia", nullptr, 200, ""},
      {"remove again", "DELETE", "/v1/board/mods/mia", nullptr, 404, "not_found"},
      {"remove the owner", "DELETE", std::string("/v1/board/mods/") + kDefaultForumOwnerName, nullptr, 404, "not_found"},
  };
  for (const Case& c : cases) {
    const TunnelAnswer answer = call(c.method, c.path, c.body, ownerToken);
    expectAnswer(answer, c.status, c.error, c.label);
  }
  // After the rows ursula alone moderates: mia is back to user and loses the staff list.
  EXPECT_EQ(staff().at("mods"), nlohmann::json::array({"ursula"}));
  EXPECT_EQ(board(modToken).at("role"), "user");
  EXPECT_EQ(call("GET", "/v1/board/staff", nullptr, modToken).status, 403);
  EXPECT_EQ(board(userToken).at("role"), "mod");
}

// Caps small enough to reach in a few calls: three listed posts, two replies per post, four writes
// and two reports per account per minute.
ForumPolicy tightForums() {
  ForumPolicy forums = ownedForums();
  forums.listedPosts = 3;
  forums.repliesPerPost = 2;
  forums.writesPerMinute = 4;
  forums.reportsPerMinute = 2;
  return forums;
}

class RelayForumLimits : public RelayForums {
 protected:
  RelayForumLimits() : RelayForums(tightForums()) {}
};

TEST_F(RelayForumLimits, AFullPostRefusesRepliesAndTheListingStaysWithinItsCap) {
  const std::string cat = category("General");
  std::vector<std::string> posts;
  // Posts alternate between ursula and otto, two each, so neither reaches the write budget of
  // four.
  for (int i = 0; i < 4; ++i) posts.push_back(post(i % 2 == 0 ? userToken : otherToken, cat));
  const nlohmann::json listed = board(userToken).at("posts");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].at("id"), posts[3]);
  // The listing keeps the three newest, posts[3] down to posts[1].
  EXPECT_EQ(readPost(posts[0]).status, 200) << "a post past the listing is still read by id";

  // mia and the owner fill posts[3] with two replies from their own budgets; a third reply answers
  // 409 post_full.
  reply(modToken, posts[3]);
  reply(ownerToken, posts[3]);
  const TunnelAnswer full = call("POST", "/v1/board/posts/" + posts[3] + "/replies", {{"body", "third"}}, modToken);
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(field(full, "error"), "post_full");
  EXPECT_EQ(board(userToken).at("posts")[0].at("replies"), 2);
  EXPECT_EQ(field(readPost(posts[3]), "replies").size(), 2u);
}

TEST_F(RelayForumLimits, PostingAndReportingAreBudgetedPerAccount) {
  const std::string cat = category("General");
  const std::string theirs = post(otherToken, cat);
  const std::string theirReply = reply(otherToken, theirs);
  // ursula's four writes are this post and the three replies below; theirs and theirReply count
  // against otto.
  const std::string mine = post(userToken, cat);
  reply(userToken, mine);
  reply(userToken, mine);
  reply(userToken, theirs);  // the fourth write this minute
  const TunnelAnswer spent = call("POST", "/v1/board/categories/" + cat + "/posts", {{"title", "t"}, {"body", "b"}},
                                  userToken);
  expectAnswer(spent, 429, "rate_limited", "a fifth post");
  const std::string fresh = post(otherToken, cat);
  // otto's fresh post is his third write, and ursula's reply to it is refused, so replies draw on
  // the same budget as posts.
  expectAnswer(call("POST", "/v1/board/posts/" + fresh + "/replies", {{"body", "b"}}, userToken), 429, "rate_limited",
               "posts and replies share the budget");
  // otto's reply is his fourth write, still within his own budget.
  EXPECT_EQ(reply(otherToken, fresh).size(), 32u) << "another account has its own";

  const nlohmann::json onPost = {{"post", theirs}, {"reason", "a"}};
  // ursula's write budget is spent, yet two reports succeed, so reports have a budget of their
  // own, here two.
  EXPECT_EQ(call("POST", "/v1/board/reports", onPost, userToken).status, 200);
  EXPECT_EQ(call("POST", "/v1/board/reports", {{"post", theirs}, {"reply", theirReply}, {"reason", "b"}}, userToken).status,
            200);
  expectAnswer(call("POST", "/v1/board/reports", {{"post", fresh}, {"reason", "c"}}, userToken), 429, "rate_limited",
               "a third report");

  // Advancing the fixture's clock by 60000 ms gives back both budgets.
  now += 60 * 1000;
  EXPECT_EQ(post(userToken, cat).size(), 32u) << "a minute later the budget is back";
  EXPECT_EQ(call("POST", "/v1/board/reports", {{"post", fresh}, {"reason", "c"}}, userToken).status, 200);
  // Three reports stand: the two earlier ones and the one just made.
  EXPECT_EQ(staff().at("reports").size(), 3u);
}

}  // namespace
}  // namespace halyx::test
