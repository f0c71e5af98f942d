#pragma once
// A buffered writer over the write end of a pipe (a child's standard input). A write that fits
// into the free part of the buffer is only copied; otherwise the buffered bytes go first, and
// the new bytes are buffered, or written straight through when they are at least a buffer's
// size (a capacity of 0 writes every call through). With a buffer of exactly one frame, a
// tightly packed frame goes to the pipe in one write, and frames written row by row collect in
// the buffer. Every write blocks while the reader does not read.
// A write of two pipe-fulls or more hands all but its last pipe-full to the pipe by reference
// (vmsplice) instead of copying it; the last pipe-full is copied, and once it is in, the pipe
// (first in, first out, that deep) has passed every referenced page to the reader. So, as
// with any write, the caller may change or reuse its buffer as soon as the call returns.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace brivel::proc {

class PipeWriter {
 public:
  PipeWriter(UniqueFd fd, size_t capacity);
  PipeWriter(PipeWriter&&) noexcept = default;
  PipeWriter& operator=(PipeWriter&&) noexcept = default;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Writes out what is buffered (a failure is ignored) and closes the pipe.
  ~PipeWriter();

  // Data that does not fit the free part of the buffer makes it write out first; data at
  // least as large as the whole buffer then goes to the pipe directly, smaller data is copied.
  Status write(const uint8_t* data, size_t size);
  Status flush();
  // Flushes (ignoring a failure) and closes: the reader sees the end of its input.
  void close();
  // Closes the pipe without writing what is buffered (for a reader that is gone).
  void discard();

  size_t capacity() const { return capacity_; }
  size_t buffered() const { return buffer_.size(); }
  int fd() const { return fd_.get(); }

 private:
  Status write_through(const uint8_t* data, size_t size);

  UniqueFd fd_;
  size_t pipe_size_ = 0;  // the pipe's depth in bytes; 0: not a pipe, always copied
  size_t capacity_;
  std::vector<uint8_t> buffer_;
};

}  // namespace brivel::proc
