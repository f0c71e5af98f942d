#include "proc/pipe_writer.h"

#include <fcntl.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/write_all.h"

namespace brivel::proc {

PipeWriter::PipeWriter(UniqueFd fd, size_t capacity) : fd_(std::move(fd)), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
  if (fd_.valid()) {
    int depth = ::fcntl(fd_.get(), F_GETPIPE_SZ);
    if (depth > 0) pipe_size_ = static_cast<size_t>(depth);
  }
}

Status PipeWriter::write_through(const uint8_t* data, size_t size) {
  if (pipe_size_ == 0 || size < 2 * pipe_size_) return write_all(fd_.get(), data, size);
  // The pages before the last pipe-full go by reference; copying that last pipe-full needs
  // every place in the pipe, so it completes only after the reader has taken all of them.
  const uint8_t* p = data;
  size_t by_reference = size - pipe_size_;
  while (by_reference > 0) {
    iovec v{const_cast<uint8_t*>(p), by_reference};
    ssize_t n = ::vmsplice(fd_.get(), &v, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == ENOSYS) {  // no vmsplice here: copy from now on
        pipe_size_ = 0;
        break;
      }
      return err(std::strerror(errno));
    }
    p += n;
    by_reference -= static_cast<size_t>(n);
  }
  return write_all(fd_.get(), p, size - static_cast<size_t>(p - data));
}

PipeWriter::~PipeWriter() { close(); }

Status PipeWriter::flush() {
  if (buffer_.empty()) return {};
  if (!fd_.valid()) return err("pipe closed");
  Status s = write_all(fd_.get(), buffer_.data(), buffer_.size());
  // Like any buffered writer, what failed to go out is not retried with the next write.
  buffer_.clear();
  return s;
}

Status PipeWriter::write(const uint8_t* data, size_t size) {
  if (!fd_.valid()) return err("pipe closed");
  if (size > capacity_ - buffer_.size()) {
    if (Status s = flush(); !s) return s;
  }
  if (size >= capacity_) return write_through(data, size);
  buffer_.insert(buffer_.end(), data, data + size);
  return {};
}

void PipeWriter::close() {
  if (!fd_.valid()) return;
  (void)flush();
  fd_.reset();
}

void PipeWriter::discard() {
  buffer_.clear();
  fd_.reset();
}

}  // namespace brivel::proc
