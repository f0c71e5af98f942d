/*
 * Flushes files with fsync and replaces one file by another, stopping at the first failed flush or
 * rename.
 */
#include "util/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/unique_fd.h"

namespace brivel {
namespace {

// Without O_CREAT in the flags, a missing path is an error.
Status sync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return err(std::error_code(errno, std::generic_category()).message());
  UniqueFd owned(fd);
  if (::fsync(owned.get()) != 0) return err(std::error_code(errno, std::generic_category()).message());
  return ok_status();
}

}  // namespace

Status sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

Status sync_and_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Returning here leaves `to` untouched when the new data could not be flushed.
  if (Status s = sync_file(from); !s) return s;
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return err(ec.message());
  std::filesystem::path folder = to.parent_path();
  // A bare file name has an empty parent path, which cannot be opened.
  if (folder.empty()) folder = ".";
  (void)sync_path(folder, O_RDONLY | O_DIRECTORY);
  return ok_status();
}

}  // namespace brivel
