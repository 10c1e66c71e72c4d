// paths.h: where Halyx DM keeps its files on this machine.
#pragma once

#include <filesystem>

#include "platform/environment.h"

namespace halyx {

// The folder that holds the running executable.
std::filesystem::path executableDir();

// The data root: the base under which the "HalyxDM" folder holds the profiles, the appearance
// settings, Tor's working area, firmware and TPM key blobs. It is LOCALAPPDATA when that is set
// and not empty, else $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when
// HOME is an absolute path, else the executable's folder.
std::filesystem::path dataRoot(const Environment& env, const std::filesystem::path& exeDir);

// The data root of this process.
std::filesystem::path dataRoot();

}  // namespace halyx
