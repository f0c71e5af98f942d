#pragma once
// An exclusive lock on a file (flock), held from acquire until the object goes, which also
// removes the file. The kernel drops the lock with the process, so a killed holder leaves
// the file unlocked for whoever comes next.
#include <filesystem>
#include <optional>

#include "util/result.h"
#include "util/unique_fd.h"

namespace brivel {

class FileLock {
 public:
  // Creates `path` when missing and locks it; nullopt when another holder has it. Error: the
  // system's text.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  ~FileLock();
  // The file stays when the lock goes (a folder left as it was found).
  void keep_file() { keep_ = true; }

 private:
  FileLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  bool keep_ = false;
};

}  // namespace brivel
