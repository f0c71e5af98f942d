#pragma once
// A bounded UTF-8 text filled from a child's error output by a drain thread. Once longer
// than 64 KiB it is cut to its last 32 KiB (at a character boundary) before the next append.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace brivel::proc {

class StderrTail {
 public:
  static constexpr size_t kTrimAbove = 65536;
  static constexpr size_t kKeep = 32768;

  void append(std::string_view decoded);
  std::string text() const;
  // Drains finished: the child's error output reached its end.
  bool finished() const;
  void mark_finished();

 private:
  mutable std::mutex m_;
  std::string text_;
  bool finished_ = false;
};

// Reads `fd` in 4096-byte reads until it ends, appending each read decoded on its own.
void drain_pipe_into_tail(UniqueFd fd, StderrTail& tail);
// Keeps a child from blocking on a full pipe; nothing is kept.
void discard_pipe_output(UniqueFd fd);
void drain_pipe_into_shared_tail(UniqueFd fd, std::shared_ptr<StderrTail> tail);

}  // namespace brivel::proc
