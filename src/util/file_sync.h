#pragma once
// Replacing a finished media file safely: the new file's data reaches the disk before the
// rename, so a power loss leaves the old version or the new one, never neither.
#include <filesystem>

#include "util/result.h"

namespace brivel {

// fsync of an existing file. The error is the system's description.
Status sync_file(const std::filesystem::path& path);

// sync_file(from), rename over `to`, then a best-effort fsync of the folder so the rename
// itself is durable. The error is the system's description of the failed step.
Status sync_and_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brivel
