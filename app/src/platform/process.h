// process.h: hardening of a process that holds keys.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halyx {

// Forbids core dumps and attaching a debugger from other processes of the same user, so key
// material cannot be read out of this process that way. Failures are ignored.
void hardenProcess();

// Starts `argv` (argv[0] is the executable's path) as a process of its own: in a new session,
// with standard input and output on /dev/null, working directory `dir` and environment `env`
// ("NAME=value" entries). It is reparented away at once, so it outlives this program and never
// becomes a zombie of it. Returns its PID, or -1 when it could not be started.
pid_t spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                    const std::vector<std::string>& env);

// This process's environment as "NAME=value" entries.
std::vector<std::string> environmentEntries();

}  // namespace halyx
