/*
 * Moves raw frames from the thread that calls push() to one writer thread that feeds the encoder's
 * pipe. Both sides share one mutex and one condition variable, so each change of state notifies
 * all waiters and each waiter rechecks its own condition. A buffer goes from the queue through the
 * pipe write into the spare list, where spare() hands it out again. A failed write ends the
 * thread, and push() then refuses further frames.
 */
#include "export/frame_writer.h"

#include <utility>

#include "export/frame_timings.h"

namespace brivel::exporting {

Result<std::unique_ptr<FrameWriter>> FrameWriter::start(std::shared_ptr<PipeWriter> pipe,
                                                        std::function<std::string(const std::string&)> write_failure,
                                                        std::function<void()> on_written) {
  std::unique_ptr<FrameWriter> w(new FrameWriter(std::move(pipe), std::move(write_failure), std::move(on_written)));
  // The thread keeps a raw pointer, which stays good because the object lives on the heap and its
  // destructor joins the thread.
  auto thread = spawn_named("brivel-export-write", [raw = w.get()] { raw->run(); });
  if (!thread) return err("无法启动导出写入线程: " + thread.error());
  w->thread_ = std::move(*thread);
  return w;
}

FrameWriter::FrameWriter(std::shared_ptr<PipeWriter> pipe, std::function<std::string(const std::string&)> write_failure,
                         std::function<void()> on_written)
    : pipe_(std::move(pipe)), write_failure_(std::move(write_failure)), on_written_(std::move(on_written)) {}

FrameWriter::~FrameWriter() { finish(); }

bool FrameWriter::push(std::vector<uint8_t> frame) {
  std::unique_lock lock(mutex_);
  // With four frames queued, a fifth push waits here; a failure or finish() wakes it too, since
  // room might otherwise never come.
  changed_.wait(lock, [&] { return queue_.size() < kQueuedFrames || !failure_.empty() || finishing_; });
  if (!failure_.empty() || finishing_) return false;
  queue_.push_back(std::move(frame));
  changed_.notify_all();
  return true;
}

std::vector<uint8_t> FrameWriter::spare() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<uint8_t> b = std::move(spare_.back());
  spare_.pop_back();
  return b;
}

void FrameWriter::run() {
  FrameTimings* timings = FrameTimings::active();
  for (;;) {
    std::vector<uint8_t> frame;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;  // finishing, and everything is written
      frame = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();  // room for the endpoint's next frame
    }
    const double t0 = timings ? steady_ms_now() : 0;
    // mutex_ is not held here, so push() and spare() go on while the pipe blocks.
    Status done = pipe_->write(frame.data(), frame.size());
    if (timings) timings->add(FrameStep::Write, steady_ms_now() - t0);
    {
      std::lock_guard lock(mutex_);
      if (done) {
        ++written_;
        if (spare_.size() < kQueuedFrames) spare_.push_back(std::move(frame));
      } else {
        // A non-empty failure_ is what marks the failure for push(), so write_failure_ must not
        // return an empty text.
        failure_ = write_failure_ ? write_failure_(done.error()) : "写入导出帧失败: " + done.error();
        queue_.clear();
      }
      changed_.notify_all();
    }
    // Called after mutex_ is released, so the callback may itself call written() or failure().
    tell();
    if (!done) return;
  }
}

void FrameWriter::tell() {
  std::lock_guard lock(progress_mutex_);
  if (on_written_) on_written_();
}

// Must not be called from inside on_written: tell() holds this non-recursive mutex while the
// callback runs.
void FrameWriter::stop_progress() {
  std::lock_guard lock(progress_mutex_);
  on_written_ = nullptr;
}

void FrameWriter::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  // The join happens outside mutex_, which run() needs in order to drain the queue.
  if (thread_.joinable()) (void)thread_.join();
}

uint64_t FrameWriter::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::string FrameWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace brivel::exporting
