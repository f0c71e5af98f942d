/*
 * Loops over write(2) until the whole buffer is accepted or an error stops it.
 */
#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brivel {

Status write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // Interrupted before any byte moved: retry the same range.
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace brivel
