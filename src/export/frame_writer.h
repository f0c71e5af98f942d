#pragma once
// Writes the raw frame path's frames, in order, into the encoder's input on a thread of its own
// (brivel-export-write), so that the endpoint's thread goes on receiving the next frames while
// a write waits for the encoder to read: on one thread the two took turns, and the wait (about
// a third of each 1080p frame's time there) held the whole path back. A few frames queue
// between them; beyond that the endpoint's thread waits, so memory stays bounded.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/pipe_writer.h"
#include "util/named_thread.h"
#include "util/result.h"

namespace brivel::exporting {

// Frames queued for the writer; with the one being written, about 15 MB at 1080p.
inline constexpr size_t kQueuedFrames = 4;

class FrameWriter {
 public:
  // `write_failure` turns a failed write's system text into the message the page sees;
  // `on_written` runs on the writer's thread after each frame written and after a failure.
  static Result<std::unique_ptr<FrameWriter>> start(std::shared_ptr<PipeWriter> pipe,
                                                    std::function<std::string(const std::string&)> write_failure,
                                                    std::function<void()> on_written);
  // Writes what is queued, then ends the thread (finish()).
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queues the next frame, waiting while the queue is full; false once a write has failed or
  // the writer has finished.
  bool push(std::vector<uint8_t> frame);
  // A written frame's buffer to reuse, or an empty one.
  std::vector<uint8_t> spare();
  // Waits until every queued frame is written (or a write failed) and the thread has ended.
  void finish();
  // No on_written call starts after this returns.
  void stop_progress();

  uint64_t written() const;
  // Empty while every write succeeded.
  std::string failure() const;

 private:
  FrameWriter(std::shared_ptr<PipeWriter> pipe, std::function<std::string(const std::string&)> write_failure,
              std::function<void()> on_written);
  void run();
  void tell();

  std::shared_ptr<PipeWriter> pipe_;
  std::function<std::string(const std::string&)> write_failure_;
  mutable std::mutex mutex_;  // over the fields below
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  uint64_t written_ = 0;
  std::string failure_;
  bool finishing_ = false;
  std::mutex progress_mutex_;  // held while on_written runs, so stop_progress can wait it out
  std::function<void()> on_written_;
  JoinHandle<void> thread_;
};

}  // namespace brivel::exporting
