// route_pattern_test.cpp: the relay's route patterns: literal segments, "*" segments and the
// paths that must not match.
#include <gtest/gtest.h>

#include "server/common/route_pattern.h"

namespace halyx {
namespace {

TEST(RoutePattern, MatchesSegmentBySegmentAndReturnsTheStarredOnes) {
  struct Case {
    std::string pattern, path;
    // std::nullopt means no match, while an empty list means a match of a pattern that has no "*".
    std::optional<std::vector<std::string>> params;
  };
  using P = std::vector<std::string>;
  // The refused paths show that a "*" takes exactly one non-empty segment. A trailing "/", extra
  // characters, a missing leading "/" or an empty path never match.
  const std::vector<Case> cases = {
      {"/v1/accounts", "/v1/accounts", P{}},
      {"/v1/names/*", "/v1/names/alice", P{"alice"}},
      {"/v1/link/*/complete", "/v1/link/ab12/complete", P{"ab12"}},
      {"/v1/communities/*/channels/*", "/v1/communities/c1/channels/k2", P{"c1", "k2"}},
      {"/v1/accounts", "/v1/accounts/", std::nullopt},
      {"/v1/accounts", "/v1/accountsx", std::nullopt},
      {"/v1/names/*", "/v1/names/", std::nullopt},
      {"/v1/names/*", "/v1/names", std::nullopt},
      {"/v1/names/*", "/v1/names/a/b", std::nullopt},
      {"/v1/names/*", "/v1/names//", std::nullopt},
      {"/v1/link/*/complete", "/v1/link//complete", std::nullopt},
      {"/v1/link/*/complete", "/v1/link/ab12/cancel", std::nullopt},
      {"/v1/link/*/complete", "/v1/link/ab12", std::nullopt},
      {"/v1/accounts", "v1/accounts", std::nullopt},
      {"/v1/accounts", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchRoute(c.pattern, c.path), c.params) << c.pattern << " on " << c.path;
  }
}

}  // namespace
}  // namespace halyx
