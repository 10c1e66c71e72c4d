// json_depth.h: a linear pre-check of outside JSON text before it is parsed, so that deeply
// nested input is refused without the cost (and the recursion) of parsing it.
#pragma once

#include <string_view>

namespace halyx::wire {

// False when arrays and objects in `text` nest deeper than `maxDepth` (strings are skipped, with
// their escapes). Says nothing else about whether the text is JSON.
bool jsonDepthWithin(std::string_view text, int maxDepth);

}  // namespace halyx::wire
