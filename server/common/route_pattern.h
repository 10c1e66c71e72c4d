// route_pattern.h: matching an inner call's path against a route pattern such as
// "/v1/link/*/complete", where each "*" stands for one non-empty segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyx {

// The segments that the "*"s of `pattern` matched, in order, when `path` (without its query) has
// the pattern's segments; nothing otherwise. Empty segments ("//", a trailing "/") never match.
std::optional<std::vector<std::string>> matchRoute(std::string_view pattern, std::string_view path);

}  // namespace halyx
