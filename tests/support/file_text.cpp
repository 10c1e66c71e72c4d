// file_text.cpp: whole-file helpers for tests.
#include "support/file_text.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halyx::test {

std::string readFileText(const std::filesystem::path& path) {
  // A file that cannot be opened leaves the stream failed, so the iterators yield nothing and the
  // result is the empty text.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileText(const std::filesystem::path& path, const std::string& text) {
  // trunc drops the old bytes, so a shorter text leaves no tail of the previous contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int fileMode(const std::filesystem::path& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return -1;
  // Keeps the permission, setuid, setgid and sticky bits; a regular file with st_mode 0100600
  // gives 0600.
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace halyx::test
