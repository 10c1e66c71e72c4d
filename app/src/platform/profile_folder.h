// profile_folder.h: the profile's private folder and the lock that lets only one process use it.
#pragma once

#include <filesystem>

namespace halyx {

// Creates `dir` and its missing parents; folders it creates, and `dir` itself, are owner-only.
// Throws std::runtime_error naming the folder when that fails.
void createPrivateDirectories(const std::filesystem::path& dir);

// Takes an exclusive lock on the profile folder `dir` and returns the descriptor that holds it.
// Throws std::runtime_error "This profile is already open in another Halyx DM window." when
// another process holds it, and a runtime error naming the folder for any other failure.
int lockProfileFolder(const std::filesystem::path& dir);

// Releases a lock taken by lockProfileFolder.
void unlockProfileFolder(int lockFd);

}  // namespace halyx
