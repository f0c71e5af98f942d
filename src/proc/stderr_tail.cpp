/*
 * Collects a child's pipe output into a bounded text that other threads can read meanwhile. The
 * drain loop reads until the end, appends under the tail's mutex, then closes the descriptor and
 * marks the tail finished; discarding runs the same loop into a throwaway tail.
 */
#include "proc/stderr_tail.h"

#include <unistd.h>

#include <cerrno>

#include "util/utf8.h"

namespace brivel::proc {

void StderrTail::append(std::string_view decoded) {
  std::lock_guard lk(m_);
  if (text_.size() > kTrimAbove) {
    // For 70000 bytes the cut starts at 37232 and moves forward past continuation bytes, so at
    // most kKeep bytes stay.
    size_t cut = text_.size() - kKeep;
    while (cut < text_.size() && utf8_is_continuation(static_cast<unsigned char>(text_[cut]))) ++cut;
    text_.erase(0, cut);
  }
  text_.append(decoded);
}

std::string StderrTail::text() const {
  std::lock_guard lk(m_);
  return text_;
}

bool StderrTail::finished() const {
  std::lock_guard lk(m_);
  return finished_;
}

void StderrTail::mark_finished() {
  std::lock_guard lk(m_);
  finished_ = true;
}

void drain_pipe_into_tail(UniqueFd fd, StderrTail& tail) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output, or a read error dropped quietly
    tail.append(utf8_lossy(std::string_view(buf, static_cast<size_t>(n))));
  }
  // Closed before the mark, so whoever sees finished() true knows that this drain has let go of
  // the pipe.
  fd.reset();
  tail.mark_finished();
}

void discard_pipe_output(UniqueFd fd) {
  StderrTail scratch;
  drain_pipe_into_tail(std::move(fd), scratch);
}

void drain_pipe_into_shared_tail(UniqueFd fd, std::shared_ptr<StderrTail> tail) {
  drain_pipe_into_tail(std::move(fd), *tail);
  tail.reset();
}

}  // namespace brivel::proc
