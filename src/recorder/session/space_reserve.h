#pragma once
// Disk space held back while a recording runs. When the recording fills the disk, releasing
// it leaves finalisation the room to write the manifest, the cursor track and the thumbnail,
// so that what was recorded is kept and listed.
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace brivel::recorder {

// Beside the project folders (one recording at a time), so a crash leaves no copy in a project.
inline constexpr const char* kSpaceReserveName = ".space.reserve";
inline constexpr uint64_t kSpaceReserveBytes = uint64_t{16} << 20;

// Allocates `bytes` (real blocks, not a sparse file) at `path`. A failure removes the file.
Status hold_space_reserve(const std::filesystem::path& path, uint64_t bytes = kSpaceReserveBytes);

// Removes it; nothing when it is not there.
void release_space_reserve(const std::filesystem::path& path);

}  // namespace brivel::recorder
