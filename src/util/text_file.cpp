/*
 * Moves whole files between disk and strings with plain system calls, and turns a failed call's
 * errno into the error text. read_utf8_file builds on read_text_file and then checks the bytes it
 * got.
 */
#include "util/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/write_all.h"

namespace brivel {

std::string system_error_text(int errno_value) { return std::system_category().message(errno_value); }

Status write_text_file(const std::filesystem::path& path, std::string_view text, bool sync) {
  // Truncation happens at open, so a later failure leaves the file without its old content.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(system_error_text(errno));
  Status written = write_all(fd, text.data(), text.size());
  if (written.ok() && sync && ::fsync(fd) != 0) written = err(system_error_text(errno));
  // The descriptor is closed even after a failed write or sync, and a failed close counts only if
  // nothing failed earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && written.ok()) written = err(system_error_text(errno));
  return written;
}

Result<std::string> read_text_file(const std::filesystem::path& path, ErrnoText describe) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(describe(errno));
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      return err(describe(errno));
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> read_utf8_file(const std::filesystem::path& path, ErrnoText describe) {
  auto text = read_text_file(path, describe);
  if (!text) return text;
  for (size_t i = 0; i < text->size();) {
    size_t len = utf8_char_len_at(*text, i);
    if (len == 0) return err("stream did not contain valid UTF-8");
    i += len;
  }
  return text;
}

std::string json_string(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brivel
