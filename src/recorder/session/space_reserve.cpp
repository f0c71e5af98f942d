#include "recorder/session/space_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace brivel::recorder {

Status hold_space_reserve(const std::filesystem::path& path, uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(std::strerror(errno));
  int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  ::close(fd);
  if (rc != 0) {
    release_space_reserve(path);
    return err(std::strerror(rc));
  }
  return ok_status();
}

void release_space_reserve(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool too_little_room_to_finish(uint64_t available, uint64_t screen_bytes) {
  return available < screen_bytes + kFinishMarginBytes;
}

bool too_little_room_to_finish(const std::filesystem::path& project_folder) {
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(project_folder, ec);
  if (ec) return false;
  uintmax_t screen = std::filesystem::file_size(project_folder / "screen.mp4", ec);
  if (ec) screen = 0;
  return too_little_room_to_finish(static_cast<uint64_t>(space.available), static_cast<uint64_t>(screen));
}

}  // namespace brivel::recorder
