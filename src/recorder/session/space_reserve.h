#pragma once
// Disk space held back while a recording runs. When the recording fills the disk, releasing
// it leaves finalisation the room to write the manifest, the cursor track and the thumbnail,
// so that what was recorded is kept and listed.
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace brivel::recorder {

// An unnamed file beside the project folders, on their file system. Each recording holds its
// own: made under a unique name and unlinked at once, its blocks stay taken only while its
// descriptor is open, so two instances never share one and a crash gives the space back.
inline constexpr const char* kSpaceReservePrefix = ".space.reserve.";
inline constexpr uint64_t kSpaceReserveBytes = uint64_t{16} << 20;

// Holds its file's blocks until released or destroyed.
class SpaceReserve {
 public:
  SpaceReserve() = default;
  explicit SpaceReserve(int fd) : fd_(fd) {}
  SpaceReserve(SpaceReserve&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SpaceReserve& operator=(SpaceReserve&& other) noexcept;
  SpaceReserve(const SpaceReserve&) = delete;
  SpaceReserve& operator=(const SpaceReserve&) = delete;
  ~SpaceReserve() { release(); }

  bool held() const { return fd_ >= 0; }
  // Gives the blocks back; nothing when none are held.
  void release();

 private:
  int fd_ = -1;
};

// Allocates `bytes` (real blocks, not a sparse file) in `folder`. A failure leaves nothing.
Result<SpaceReserve> hold_space_reserve(const std::filesystem::path& folder, uint64_t bytes = kSpaceReserveBytes);

// Finishing a recording rewrites screen.mp4 whole (the faststart remux, then the audio mux):
// the recording stops while the disk still holds room for one more copy of it and a margin,
// rather than run on until a write fails and finish nothing.
inline constexpr uint64_t kFinishMarginBytes = uint64_t{32} << 20;
bool too_little_room_to_finish(uint64_t available, uint64_t screen_bytes);

// The same for a project folder, from the file system; false when it cannot be told.
bool too_little_room_to_finish(const std::filesystem::path& project_folder);

}  // namespace brivel::recorder
