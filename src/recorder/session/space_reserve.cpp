/*
 * Keeps disk space occupied through an open file without a name, and judges whether enough is left
 * to finish a recording. The blocks last as long as the descriptor, so closing it gives them back.
 */
#include "recorder/session/space_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace brivel::recorder {

SpaceReserve& SpaceReserve::operator=(SpaceReserve&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    // The source forgets the descriptor, so it is not closed twice.
    other.fd_ = -1;
  }
  return *this;
}

void SpaceReserve::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<SpaceReserve> hold_space_reserve(const std::filesystem::path& folder, uint64_t bytes) {
  std::string name = (folder / kSpaceReservePrefix).string() + "XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  // No name from here on: listing and recovery never see it, and nobody else can remove it.
  ::unlink(name.c_str());
  SpaceReserve reserve(fd);
  // Allocates real blocks, where ftruncate could leave a sparse file; the error is returned, not
  // put in errno.
  if (int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)); rc != 0) return err(std::strerror(rc));
  return reserve;
}

bool too_little_room_to_finish(uint64_t available, uint64_t screen_bytes) {
  return available < screen_bytes + kFinishMarginBytes;
}

bool too_little_room_to_finish(const std::filesystem::path& project_folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(project_folder, ec);
  // Unknown free space counts as enough.
  if (ec) return false;
  uintmax_t screen = std::filesystem::file_size(project_folder / "screen.mp4", ec);
  // A failed file_size returns the largest value, which would wrap around in the sum.
  if (ec) screen = 0;
  return too_little_room_to_finish(static_cast<uint64_t>(space.available), static_cast<uint64_t>(screen));
}

}  // namespace brivel::recorder
