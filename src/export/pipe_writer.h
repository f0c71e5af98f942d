#pragma once
// A buffered writer over the write end of a pipe. A write that fits into the free part of
// the buffer is only copied; otherwise the buffered bytes go to the pipe first, and the new
// bytes are buffered, or written straight through when they are at least a buffer's size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/result.h"
#include "util/unique_fd.h"

namespace brivel::exporting {

inline constexpr size_t kExportWriterCapacity = 8 * 1024 * 1024;
// A capacity of 0 writes every call straight through.
inline constexpr size_t kExportWriterUnbuffered = 0;

class PipeWriter {
 public:
  explicit PipeWriter(UniqueFd fd, size_t capacity = kExportWriterCapacity);
  PipeWriter(PipeWriter&&) = default;
  PipeWriter& operator=(PipeWriter&&) = default;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Dropping the writer flushes what it holds (a failure is ignored) and closes the pipe.
  ~PipeWriter();

  // All of the bytes or an error with the system's text. Bytes already taken by the pipe
  // leave the buffer; the rest stays.
  Status write(const uint8_t* data, size_t size);
  Status flush();
  // Closes the pipe without writing what is buffered (for a reader that is gone).
  void discard();

  size_t buffered() const { return buffer_.size(); }

 private:
  Status write_through(const uint8_t* data, size_t size, size_t* written);

  UniqueFd fd_;
  size_t capacity_;
  std::vector<uint8_t> buffer_;
};

}  // namespace brivel::exporting
