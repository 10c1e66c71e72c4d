// program.h: the halyx program from its arguments to its exit status: 0 on success, 1 with the
// user text on standard error when an operation fails, 2 for a usage error.
#pragma once

#include <string>
#include <vector>

namespace halyx::cli {

int runProgram(const std::vector<std::string>& args);

// The flows that keep running or make an account (follow.cpp, link_start.cpp, daemon.cpp,
// program.cpp), each given the open Session of the invocation.
class Session;
struct Invocation;
int runFollow(Session& session, const Invocation& call);
int runLinkStart(Session& session, const Invocation& call);
int runDaemon(Session& session, const Invocation& call);
int runSignup(Session& session, const Invocation& call);

}  // namespace halyx::cli
