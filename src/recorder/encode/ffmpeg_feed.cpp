#include "recorder/encode/ffmpeg_feed.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/named_thread.h"

namespace brivel::recorder {
namespace {

constexpr size_t kMaxBudgetBytes = size_t{256} * 1024 * 1024;
constexpr size_t kMaxSpareBuffers = 8;  // a stall's worth at 1080p60 is reused, not allocated again

}  // namespace

size_t ffmpeg_feed_budget(uint64_t frame_bytes, uint32_t fps) {
  const uint64_t second = frame_bytes * std::max<uint32_t>(fps, 1);
  const uint64_t budget = std::max(std::min<uint64_t>(second, kMaxBudgetBytes), 2 * frame_bytes);
  return static_cast<size_t>(budget);
}

struct FfmpegFeed::Shared {
  explicit Shared(size_t b) : budget(b) {}

  std::mutex m;
  std::condition_variable work;   // a frame queued, the finish or the abandon
  std::condition_variable space;  // bytes written, or a write failed
  std::condition_variable ended;
  std::deque<SharedPlanes> queue;
  size_t pending = 0;  // queued bytes plus those of the write in progress
  size_t budget;
  bool closing = false;
  bool abandoned = false;
  bool done = false;
  std::optional<std::string> error;
  std::vector<std::vector<uint8_t>> spares;
  // Touched only by the thread while it runs, and by the finish once it has ended.
  std::optional<proc::PipeWriter> input;
  JoinHandle<void> thread;
};

namespace {

void feed_loop(const std::shared_ptr<FfmpegFeed::Shared>& s) {
  for (;;) {
    SharedPlanes next;
    {
      std::unique_lock lk(s->m);
      s->work.wait(lk, [&] { return s->abandoned || s->closing || !s->queue.empty(); });
      if (s->abandoned || s->queue.empty()) break;
      next = std::move(s->queue.front());
      s->queue.pop_front();
    }
    Status written = s->input->write(next->data(), next->size());
    std::unique_lock lk(s->m);
    s->pending -= std::min(s->pending, next->size());
    if (!written) {
      s->error = "写入 ffmpeg 失败: " + written.error();
      s->queue.clear();
      s->pending = 0;
      s->space.notify_all();
      break;
    }
    // The last holder of a converted frame gives its buffer back for the next conversion (the
    // planes were made mutable; only the queue saw them as const).
    if (next.use_count() == 1 && s->spares.size() < kMaxSpareBuffers)
      s->spares.push_back(std::move(*std::const_pointer_cast<std::vector<uint8_t>>(next)));
    s->space.notify_all();
  }
  std::unique_lock lk(s->m);
  // Let go without a finish: close the pipe here, so ffmpeg sees the end of its input.
  if (s->abandoned) s->input.reset();
  s->done = true;
  s->ended.notify_all();
}

}  // namespace

FfmpegFeed::FfmpegFeed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<FfmpegFeed>> FfmpegFeed::start(proc::PipeWriter& input, size_t budget_bytes) {
  auto shared = std::make_shared<Shared>(budget_bytes);
  // The thread touches the pipe only once a frame is queued, after this has handed it over.
  auto thread = spawn_named(kFfmpegFeedThreadName, [shared] { feed_loop(shared); });
  if (!thread) return err("启动 ffmpeg 写入线程失败: " + thread.error());
  std::lock_guard lk(shared->m);
  shared->input.emplace(std::move(input));
  shared->thread = std::move(*thread);
  return std::unique_ptr<FfmpegFeed>(new FfmpegFeed(std::move(shared)));
}

FfmpegFeed::~FfmpegFeed() {
  std::unique_lock lk(shared_->m);
  if (!shared_->thread.joinable()) return;  // finished
  shared_->abandoned = true;
  shared_->queue.clear();
  shared_->pending = 0;
  shared_->work.notify_all();
  shared_->space.notify_all();
  shared_->thread.detach();
}

std::vector<uint8_t> FfmpegFeed::take_buffer() {
  std::lock_guard lk(shared_->m);
  if (shared_->spares.empty()) return {};
  std::vector<uint8_t> b = std::move(shared_->spares.back());
  shared_->spares.pop_back();
  return b;
}

Status FfmpegFeed::push(SharedPlanes planes) {
  if (!planes) return err("写入 ffmpeg 失败: 没有帧数据");
  std::unique_lock lk(shared_->m);
  Shared& s = *shared_;
  const size_t size = planes->size();
  s.space.wait(lk, [&] { return s.error || s.done || s.pending == 0 || s.pending + size <= s.budget; });
  if (s.error) return err(*s.error);
  if (s.done || s.closing || s.abandoned) return err("写入 ffmpeg 失败: 输入已关闭");
  s.queue.push_back(std::move(planes));
  s.pending += size;
  s.work.notify_one();
  return ok_status();
}

Result<proc::PipeWriter> FfmpegFeed::finish(std::chrono::milliseconds limit, const std::function<void()>& unblock) {
  Shared& s = *shared_;
  bool in_time = false;
  {
    std::unique_lock lk(s.m);
    if (!s.thread.joinable()) return err("写入 ffmpeg 失败: 输入已关闭");
    s.closing = true;
    s.work.notify_all();
    in_time = s.ended.wait_for(lk, limit, [&] { return s.done; });
  }
  if (!in_time && unblock) unblock();
  JoinHandle<void> thread;
  {
    std::lock_guard lk(s.m);
    thread = std::move(s.thread);
  }
  (void)thread.join();
  std::lock_guard lk(s.m);
  if (s.error) return err(*s.error);
  if (!in_time) {
    const long long seconds = (limit.count() + 999) / 1000;
    return err("ffmpeg 未在 " + std::to_string(seconds) + " 秒内读完录制的帧，已终止");
  }
  if (!s.input) return err("写入 ffmpeg 失败: 输入已关闭");
  proc::PipeWriter back = std::move(*s.input);
  s.input.reset();
  return back;
}

size_t FfmpegFeed::pending_bytes() const {
  std::lock_guard lk(shared_->m);
  return shared_->pending;
}

size_t FfmpegFeed::budget_bytes() const {
  std::lock_guard lk(shared_->m);
  return shared_->budget;
}

}  // namespace brivel::recorder
