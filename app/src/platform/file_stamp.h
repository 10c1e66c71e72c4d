// file_stamp.h: a cheap identity of a file's current content, for caches that must notice any
// change on disk without reading the file again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace halyx {

// Device, inode, size, modification and change times. A file replaced by a rename gets a new
// inode; one rewritten in place gets new times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path` (following links), or nothing when it cannot be read.
std::optional<FileStamp> fileStamp(const std::filesystem::path& path);

}  // namespace halyx
