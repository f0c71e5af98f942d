#pragma once
// Converted frames on their way into ffmpeg's standard input. A thread of their own
// ("brivel-ffmpeg-feed") writes them, so the encode thread goes on taking captured frames while
// ffmpeg is slow to read: while it starts, ffmpeg and its encoder's look-ahead and worker
// threads can leave the input unread for longer than the capture queue lasts (133 ms at 60 fps),
// and the capture would drop frames. Here frames wait at 1.5 bytes a pixel instead of the
// capture's 4, up to a byte budget; beyond it a push waits, as a write into a full pipe did.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "proc/pipe_writer.h"
#include "util/result.h"

namespace brivel::recorder {

inline constexpr const char* kFfmpegFeedThreadName = "brivel-ffmpeg-feed";

// One converted frame; a repeat queues the same planes again without copying them.
using SharedPlanes = std::shared_ptr<const std::vector<uint8_t>>;

// What the feed may hold: a second of frames, at most 256 MiB, never less than two frames.
size_t ffmpeg_feed_budget(uint64_t frame_bytes, uint32_t fps);

class FfmpegFeed {
 public:
  // Starts the thread, which owns `input` (moved out of it) until finish() hands it back.
  // Fails only when no thread can be made; `input` is then left as it was.
  static Result<std::unique_ptr<FfmpegFeed>> start(proc::PipeWriter& input, size_t budget_bytes);
  // Without a finish: drops what waits and lets the thread go once its write in progress ends
  // (it closes the pipe then). Never waits.
  ~FfmpegFeed();
  FfmpegFeed(const FfmpegFeed&) = delete;
  FfmpegFeed& operator=(const FfmpegFeed&) = delete;

  // A buffer to convert the next frame into: one the thread is done with, or a new one.
  std::vector<uint8_t> take_buffer();
  // Queues a frame; waits while the frames waiting fill the budget (one frame always fits).
  // After a failed write, that write's error, and nothing is queued.
  Status push(SharedPlanes planes);
  // Writes everything queued, then ends the thread and hands the pipe back. Waits at most
  // `limit`; then `unblock` runs (it ends ffmpeg, so that a write into the full pipe fails), the
  // thread is joined and the answer is an error. A failed write's error wins.
  Result<proc::PipeWriter> finish(std::chrono::milliseconds limit, const std::function<void()>& unblock);

  // Bytes queued and not yet written (the frame being written counts until it is in).
  size_t pending_bytes() const;
  size_t budget_bytes() const;

  struct Shared;

 private:
  explicit FfmpegFeed(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace brivel::recorder
