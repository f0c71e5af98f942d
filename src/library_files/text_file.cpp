/*
 * Collects the bytes of a file in 8192-byte reads and checks the encoding only once all are in
 * memory, so a character split between two reads is still judged whole.
 */
#include "library_files/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "library_files/io_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brivel::library {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(io_error_text_errno(errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal can interrupt the read before it delivers data; that is no failure, so try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(io_error_text_errno(errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_char_len_at(text, i);
    if (len == 0) return err("stream did not contain valid UTF-8");
    i += len;
  }
  return text;
}

}  // namespace brivel::library
