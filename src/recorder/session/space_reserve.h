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

// Finishing a recording rewrites screen.mp4 whole (the faststart remux, then the audio mux):
// the recording stops while the disk still holds room for one more copy of it and a margin,
// rather than run on until a write fails and finish nothing.
inline constexpr uint64_t kFinishMarginBytes = uint64_t{32} << 20;
bool too_little_room_to_finish(uint64_t available, uint64_t screen_bytes);

// The same for a project folder, from the file system; false when it cannot be told.
bool too_little_room_to_finish(const std::filesystem::path& project_folder);

}  // namespace brivel::recorder
