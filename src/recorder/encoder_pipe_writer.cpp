/*
 * Gathers small writes to a pipe in a fixed buffer and sends blocks at least as large as that
 * buffer straight out, after the bytes already held.
 */
#include "recorder/encoder_pipe_writer.h"

#include <utility>

#include "proc/process.h"

namespace brivel::recorder {

PipeWriter::PipeWriter(UniqueFd fd, size_t capacity) : fd_(std::move(fd)), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
}

PipeWriter::~PipeWriter() { close(); }

Status PipeWriter::flush() {
  if (buffer_.empty()) return {};
  if (!fd_.valid()) return err("pipe closed");
  Status s = proc::write_all(fd_.get(), buffer_.data(), buffer_.size());
  // Like any buffered writer, what failed to go out is not retried with the next write.
  buffer_.clear();
  return s;
}

Status PipeWriter::write(const uint8_t* data, size_t size) {
  if (!fd_.valid()) return err("pipe closed");
  // With capacity 8 and 5 bytes held, 4 more flush the 5 first and are then held; 8 more go out
  // directly after that flush.
  if (size > capacity_ - buffer_.size()) {
    if (Status s = flush(); !s) return s;
  }
  if (size >= capacity_) return proc::write_all(fd_.get(), data, size);
  buffer_.insert(buffer_.end(), data, data + size);
  return {};
}

void PipeWriter::close() {
  if (!fd_.valid()) return;
  (void)flush();
  fd_.reset();
}

}  // namespace brivel::recorder
