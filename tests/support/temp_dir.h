// temp_dir.h: a throw-away folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>

namespace halyx::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace halyx::test
