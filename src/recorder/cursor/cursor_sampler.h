#pragma once
// "brivel-cursor": polls the pointer 60 times a second while a recording runs and keeps a
// sample when it moved noticeably or the left button went down or up. Positions are
// fractions of the capture rectangle, times on the recording clock.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <vector>

#include "recorder/cursor/cursor_journal.h"
#include "recorder/cursor/cursor_track.h"
#include "recorder/clock/recording_clock.h"
#include "util/named_thread.h"
#include "util/result.h"

namespace brivel::recorder {

struct PointerState {
  int32_t x = 0;  // root (virtual desktop) coordinates, physical pixels
  int32_t y = 0;
  bool pressed = false;  // the left button is down now, or went down since the last query
};

// One thread's view of the pointer. nullopt: the position could not be read this time.
class PointerSource {
 public:
  virtual ~PointerSource() = default;
  virtual std::optional<PointerState> query() = 0;
};

// Made on the sampler's own thread (an X connection belongs to one thread). nullptr: no
// pointer can be read at all, and every tick is skipped.
using PointerSourceFactory = std::function<std::unique_ptr<PointerSource>()>;

inline constexpr std::chrono::nanoseconds kCursorTick{16666667};
inline constexpr double kCursorMoveThreshold = 0.0002;

struct SamplerTiming {
  std::function<MonoClock::time_point()> now = [] { return MonoClock::now(); };
  std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Every kept sample also goes to `journal` when there is one.
std::vector<CursorSample> sample_cursor_loop(CaptureRect rect, std::shared_ptr<RecordingClock> clock,
                                             std::shared_ptr<std::atomic<bool>> stop, PointerSource* pointer,
                                             const SamplerTiming& timing = {}, CursorJournalPtr journal = nullptr);

class CursorSampler {
 public:
  CursorSampler() = default;
  CursorSampler(std::shared_ptr<std::atomic<bool>> stop, JoinHandle<std::vector<CursorSample>> thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  // Raises the stop flag and joins; a thread that ended abnormally gives an empty list.
  std::vector<CursorSample> stop_and_join();
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  JoinHandle<std::vector<CursorSample>> thread_;
};

// Failure: "启动光标采样线程失败: {}" with the system's error.
Result<CursorSampler> spawn_cursor_sampler(CaptureRect rect, std::shared_ptr<RecordingClock> clock,
                                           PointerSourceFactory make_pointer, CursorJournalPtr journal = nullptr);

}  // namespace brivel::recorder
