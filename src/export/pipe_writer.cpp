/*
 * Gathers writes in a memory buffer and passes them in order to a file descriptor, blocking when
 * the reader is slow. Data waits in the buffer until a write no longer fits, flush() is called or
 * the writer is destroyed.
 */
#include "export/pipe_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brivel::exporting {

PipeWriter::PipeWriter(UniqueFd fd, size_t capacity) : fd_(std::move(fd)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

PipeWriter::~PipeWriter() {
  if (!fd_.valid()) return;
  (void)flush();
  fd_.reset();
}

Status PipeWriter::write_through(const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  if (!fd_.valid()) return err(std::strerror(EBADF));
  while (*written < size) {
    ssize_t n = ::write(fd_.get(), data + *written, size - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    *written += static_cast<size_t>(n);
  }
  return {};
}

Status PipeWriter::flush() {
  if (buffer_.empty()) return {};
  size_t written = 0;
  Status s = write_through(buffer_.data(), buffer_.size(), &written);
  // Drops just the bytes that went out, so after a partial failure a later flush does not send
  // them twice.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
  return s;
}

Status PipeWriter::write(const uint8_t* data, size_t size) {
  // With capacity 8 and 6 bytes held, a write of 3 does not fit: the 6 are flushed first, then the
  // 3 are buffered.
  if (size <= capacity_ - buffer_.size()) {
    buffer_.insert(buffer_.end(), data, data + size);
    return {};
  }
  if (Status s = flush(); !s) return s;
  if (size >= capacity_) {
    size_t written = 0;
    return write_through(data, size, &written);
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return {};
}

// Closes without flushing; the destructor then finds no valid descriptor and writes nothing.
void PipeWriter::discard() {
  buffer_.clear();
  fd_.reset();
}

}  // namespace brivel::exporting
