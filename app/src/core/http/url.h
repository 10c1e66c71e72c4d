// url.h: what the rest of the program needs to know about a URL, read with libcurl's URL parser
// (never by hand): whether it names a loopback host, and its host[:port] authority.
#pragma once

#include <string>

namespace halyx {

// True when the parsed host is exactly "127.0.0.1", "localhost" or "[::1]" (no name resolution).
// An unparsable URL (an embedded NUL byte included) is not loopback.
bool isLoopbackUrl(const std::string& url);

// The parsed host, followed by ":" and the port when the URL names one; empty when unparsable.
std::string urlAuthority(const std::string& url);

// The parsed scheme in lower case ("https"); empty when the URL cannot be parsed.
std::string urlScheme(const std::string& url);

}  // namespace halyx
