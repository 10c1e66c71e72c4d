// paths.cpp: the executable's folder and the data root on Linux.
#include "platform/paths.h"

#include <system_error>

namespace halyx {

std::filesystem::path executableDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path dataRoot(const Environment& env, const std::filesystem::path& exeDir) {
  if (const auto local = env("LOCALAPPDATA"); !local.empty()) return local;
  // Relative values are not valid base directories on a Linux desktop, so they are ignored.
  if (const std::filesystem::path xdg = env("XDG_DATA_HOME"); xdg.is_absolute()) return xdg;
  if (const std::filesystem::path home = env("HOME"); home.is_absolute()) {
    return home / ".local" / "share";
  }
  return exeDir;
}

std::filesystem::path dataRoot() { return dataRoot(processEnvironment, executableDir()); }

}  // namespace halyx
