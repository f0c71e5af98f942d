#include "util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace brivel {

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::strerror(errno));
  UniqueFd owned(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return err(std::strerror(errno));
  }
  return std::optional<FileLock>(FileLock(path, std::move(owned)));
}

FileLock::~FileLock() {
  if (!fd_.valid()) return;
  // Removed while still locked, so nobody takes a lock on a file that is about to go.
  std::error_code ignored;
  if (!keep_) std::filesystem::remove(path_, ignored);
  fd_.reset();
}

}  // namespace brivel
