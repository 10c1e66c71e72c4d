#include "core/http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyx {
namespace {

TEST(LoopbackUrl, MatchesOnlyTheThreeLoopbackHosts) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"https://127.0.0.1", true},
      {"http://127.0.0.1:8080/x", true},
      {"https://localhost/", true},
      {"https://[::1]:8443", true},
      {"https://user@localhost/", true},
      {"https://127.0.0.2:8443", false},
      {"https://localhost.example.com", false},
      {"https://127.0.0.1.example.com", false},
      {"https://relay.example", false},
      {"not a url", false},
      {"", false},
      {"https://", false},
      {std::string("https://relay.example\0@127.0.0.1/", 33), false},
      {std::string("http://127.0.0.1\0.relay.example/", 33), false},
      // The parser brings other spellings of the address to its normal form first.
      {"https://127%2e0%2e0%2e1/", true},
      {"https://0x7f000001/", true},
      {"https://127.1/", true},
      {"https://[::ffff:127.0.0.1]/", false},
      {"https://LOCALHOST/", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(isLoopbackUrl(url), loopback) << url;
}

TEST(UrlAuthority, IsHostWithExplicitPort) {
  struct Case {
    std::string url;
    std::string authority;
  };
  const std::vector<Case> cases = {
      {"https://relay.example", "relay.example"},
      {"https://relay.example/v1/tunnel", "relay.example"},
      {"https://relay.example:443/", "relay.example:443"},
      {"https://127.0.0.2:8443", "127.0.0.2:8443"},
      {"https://[::1]:9000/", "[::1]:9000"},
      {"https://user:secret@relay.example:8443/", "relay.example:8443"},
      {"::::", ""},
      {"", ""},
      {"https://RELAY.example:08443/", "RELAY.example:8443"},
      {std::string("https://a\0b/", 12), ""},
  };
  for (const auto& [url, authority] : cases) EXPECT_EQ(urlAuthority(url), authority) << url;
}

}  // namespace
}  // namespace halyx
