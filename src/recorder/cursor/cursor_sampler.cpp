/*
 * Polls the pointer on its own thread and keeps the samples that differ enough from the last one
 * kept. The loop gathers them in a local list, copying each to the journal if there is one, and
 * the list reaches the owner only as the thread's result, when stop_and_join() collects it. A
 * shared atomic flag ends the loop; it is read once per tick, so stopping can take about one tick.
 */
#include "recorder/cursor/cursor_sampler.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace brivel::recorder {

std::vector<CursorSample> sample_cursor_loop(CaptureRect rect, std::shared_ptr<RecordingClock> clock,
                                             std::shared_ptr<std::atomic<bool>> stop, PointerSource* pointer,
                                             const SamplerTiming& timing, CursorJournalPtr journal) {
  std::vector<CursorSample> samples;
  bool kept_any = false;
  double last_x = 0, last_y = 0;
  bool last_pressed = false;
  auto base = timing.now();
  const bool empty = rect.width <= 0 || rect.height <= 0;

  while (!stop->load()) {
    if (!clock->paused() && pointer) {
      if (auto p = pointer->query(); p && !empty) {
        // With rect.x 100 and width 1920, a pointer at 1060 gives 0.5; positions outside the
        // rectangle are clamped to its edge.
        double nx = std::min(1.0, std::max(0.0, (static_cast<double>(p->x) - rect.x) / rect.width));
        double ny = std::min(1.0, std::max(0.0, (static_cast<double>(p->y) - rect.y) / rect.height));
        bool button_changed = p->pressed != last_pressed;
        // Compared with the last kept sample, not the last polled one, so a slow drift adds up
        // until it passes the threshold. On a width of 1920 one pixel is about 0.0005, already
        // above 0.0002.
        if (!kept_any || std::fabs(nx - last_x) > kCursorMoveThreshold || button_changed ||
            std::fabs(ny - last_y) > kCursorMoveThreshold) {
          CursorEventKind kind = CursorEventKind::Move;
          if (button_changed) kind = p->pressed ? CursorEventKind::Down : CursorEventKind::Up;
          samples.push_back({clock->elapsed_seconds(), nx, ny, kind});
          if (journal) journal->append(samples.back());
          last_x = nx;
          last_y = ny;
          last_pressed = p->pressed;
          kept_any = true;
        }
      }
    }
    // Absolute deadlines keep an exact 60 Hz grid; a late tick restarts the grid from now
    // instead of bursting to make up missed ticks.
    auto deadline = base + kCursorTick;
    auto now = timing.now();
    if (now >= deadline) {
      base = now;
    } else {
      timing.sleep(deadline - now);
      base = deadline;
    }
  }
  return samples;
}

std::vector<CursorSample> CursorSampler::stop_and_join() {
  if (stop_) stop_->store(true);
  if (!thread_.joinable()) return {};
  auto r = thread_.join();
  return r ? std::move(*r) : std::vector<CursorSample>{};
}

Result<CursorSampler> spawn_cursor_sampler(CaptureRect rect, std::shared_ptr<RecordingClock> clock,
                                           PointerSourceFactory make_pointer, CursorJournalPtr journal) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named("brivel-cursor", [rect, clock, stop, make_pointer = std::move(make_pointer), journal] {
    // Lives in the thread body so that it outlasts the loop, which only borrows the raw pointer.
    std::unique_ptr<PointerSource> pointer = make_pointer ? make_pointer() : nullptr;
    return sample_cursor_loop(rect, clock, stop, pointer.get(), {}, journal);
  });
  if (!thread) return err("启动光标采样线程失败: " + thread.error());
  return CursorSampler(stop, std::move(*thread));
}

}  // namespace brivel::recorder
