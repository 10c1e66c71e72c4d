// route_pattern.cpp: segment-by-segment matching of route patterns.
#include "server/common/route_pattern.h"

namespace halyx {
namespace {

// The next segment of a path that starts with "/", and the rest after it.
std::optional<std::string_view> nextSegment(std::string_view& rest) {
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  const auto end = rest.find('/');
  const std::string_view segment = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return segment;
}

}  // namespace

std::optional<std::vector<std::string>> matchRoute(std::string_view pattern, std::string_view path) {
  std::vector<std::string> matched;
  while (!pattern.empty() || !path.empty()) {
    const auto want = nextSegment(pattern);
    const auto have = nextSegment(path);
    if (!want || !have || have->empty()) return std::nullopt;
    if (*want == "*") {
      matched.emplace_back(*have);
    } else if (*want != *have) {
      return std::nullopt;
    }
  }
  return matched;
}

}  // namespace halyx
