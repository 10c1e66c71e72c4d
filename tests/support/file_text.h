// file_text.h: whole-file reads and writes for tests that look at or damage files on disk.
#pragma once

#include <filesystem>
#include <string>

namespace halyx::test {

// The file's bytes; the empty text when it cannot be read.
std::string readFileText(const std::filesystem::path& path);

// Replaces the file's bytes (mode as the umask gives); throws std::runtime_error on failure.
void writeFileText(const std::filesystem::path& path, const std::string& text);

// The permission bits of `path`, or -1 when it does not exist.
int fileMode(const std::filesystem::path& path);

}  // namespace halyx::test
