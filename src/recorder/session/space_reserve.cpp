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

}  // namespace brivel::recorder
