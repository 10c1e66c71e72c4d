// atomic_file.h: durable whole-file writes. A reader sees the old complete file or the new
// complete file, never a partial one, and a file written here is readable by its owner only.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>

#include "core/crypto/secret.h"

namespace halyx {

// Replaces `path` with `bytes`: writes `path` + ".tmp" (a fresh owner-only file; any leftover of
// that name is discarded), syncs it, renames it over `path` and syncs the folder. Throws
// std::runtime_error "cannot write halyx file" when the temporary file cannot be created or
// written (it is removed again) and "cannot replace halyx file" when the rename fails (the
// temporary file stays). Once the rename is done the new file is the file, so a failed folder
// sync does not throw: it returns false (the rename may not yet be on disk). This is the only way
// the halyx file is written.
bool writeFileAtomically(const std::filesystem::path& path, ByteView bytes);

// The same with the file's bytes given as consecutive pieces, so a caller need not join them.
bool writeFileAtomically(const std::filesystem::path& path, std::initializer_list<ByteView> pieces);

// Hands one piece of the file to the temporary file; false when it could not be written.
using FilePieceWriter = std::function<bool(ByteView)>;

// The same with the file's bytes made while they are written: `produce` hands them to the writer
// in order and returns false when making them failed, which counts as a failed write. For a file
// too large to be held in memory whole next to what it is made from.
bool writeFileAtomically(const std::filesystem::path& path,
                         const std::function<bool(const FilePieceWriter&)>& produce);

// Creates `path` with `bytes` the same durable way, but never replaces an existing file: returns
// false, writing nothing, when `path` already exists. Throws std::runtime_error naming the file
// for every other failure.
bool createFileAtomically(const std::filesystem::path& path, ByteView bytes);

}  // namespace halyx
