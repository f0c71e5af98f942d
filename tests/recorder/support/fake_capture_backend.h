/*
 * Runs a real thread per capture, so the code under test meets the same hand-over between threads
 * as with a live source. The backend records each start request and passes its scripted sizes,
 * frame count and end error to a new thread object, which builds the consumer and feeds it frames
 * until it is halted, the count is reached or the consumer fails. A shared counter tells the test
 * how many thread objects still exist.
 */
#pragma once
// A stand-in capture layer for the core's tests: scripted monitors and windows, and a capture
// thread that feeds synthetic frames to the consumer until halted.
#include <atomic>
#include <thread>

#include "recorder/capture/capture_backend.h"

namespace brivel::recorder::testing {

class FakeFrame : public CapturedFrame {
 public:
  FakeFrame(uint32_t w, uint32_t h) : w_(w), h_(h) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override {
    return MonoClock::now().time_since_epoch();
  }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  Status read(const FrameRegion& r, uint8_t* out) override {
    // Four bytes per pixel without row padding, so a 64x48 region needs 12288 bytes at out. The
    // region is not compared with the frame's size.
    std::fill(out, out + size_t{r.width} * r.height * 4, uint8_t{0x5a});
    return {};
  }

 private:
  uint32_t w_, h_;
};

class FakeCaptureThread : public CaptureThread {
 public:
  // frames < 0: deliver until halted; otherwise deliver that many, then end with `end_error`.
  FakeCaptureThread(ConsumerFactory make, uint32_t w, uint32_t h, int frames, std::optional<std::string> end_error,
                    std::shared_ptr<std::atomic<int>> alive)
      : alive_(std::move(alive)) {
    // Raised before the thread starts and lowered only after it is joined, so zero means that no
    // capture thread is left running.
    ++*alive_;
    thread_ = std::thread([this, make = std::move(make), w, h, frames, end_error] {
      // Called here so that the consumer is created on the capture thread, not on the caller's.
      auto consumer = make();
      for (int i = 0; (frames < 0 || i < frames) && !halt_; ++i) {
        FakeFrame f(w, h);
        if (auto s = consumer->handle(f); !s) {
          result_ = s;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Applied however the loop ended, so a scripted error replaces the consumer's own and also
      // follows a halt.
      if (end_error) result_ = err(*end_error);
      consumer_ = std::move(consumer);  // kept until joined, like the real layer
      done_ = true;
    });
  }
  ~FakeCaptureThread() override {
    // Must come before the join: with a negative frame count nothing else may end the loop.
    halt_ = true;
    if (thread_.joinable()) thread_.join();
    --*alive_;
  }
  void request_halt() override { halt_ = true; }
  bool finished() const override { return done_; }
  // Does not ask for a halt itself, so an endless capture blocks here until request_halt() is
  // called. A second call gets an error.
  Status join() override {
    if (!thread_.joinable()) return err("already joined");
    thread_.join();
    return result_;
  }

 private:
  std::shared_ptr<std::atomic<int>> alive_;
  std::atomic<bool> halt_{false}, done_{false};
  // Not atomic: the capture thread writes it, and join() reads it only once that thread has ended.
  Status result_;
  std::unique_ptr<FrameConsumer> consumer_;
  std::thread thread_;
};

class FakeCaptureBackend : public CaptureBackend {
 public:
  bool supported = true;
  Result<std::vector<windows::MonitorInfo>> monitors = std::vector<windows::MonitorInfo>{};
  Result<std::vector<WindowCandidate>> windows_list = std::vector<WindowCandidate>{};
  std::optional<std::string> start_error;
  int frames = -1;  // frames each capture delivers (-1: until halted)
  std::optional<std::string> end_error;
  uint32_t frame_w = 64, frame_h = 48;
  std::optional<CaptureTarget> last_target;
  uint32_t last_fps = 0;
  // Shared with the thread objects, so the count stays valid if one outlives the backend.
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);

  std::optional<std::string> prepare_error;
  int prepared = 0;  // calls of prepare_display_capture
  int cancelled = 0;  // calls of cancel_prepared_capture
  bool holds_prepared = false;  // prepared and neither used by a display start nor cancelled
  std::function<void()> on_prepare;

  bool is_capture_supported() override { return supported; }
  Status prepare_display_capture() override {
    ++prepared;
    if (on_prepare) on_prepare();
    if (prepare_error) return err(*prepare_error);
    holds_prepared = true;
    return {};
  }
  void cancel_prepared_capture() override {
    ++cancelled;
    holds_prepared = false;
  }
  Result<std::vector<windows::MonitorInfo>> list_monitors() override { return monitors; }
  std::optional<windows::ScreenPoint> cursor_position() override { return windows::ScreenPoint{0, 0}; }
  Result<std::vector<WindowCandidate>> list_windows() override { return windows_list; }
  std::optional<WindowCandidate> describe_window(int64_t id) override {
    if (!windows_list) return std::nullopt;
    for (const auto& w : *windows_list)
      if (w.id == id) return w;
    return std::nullopt;
  }
  Result<std::unique_ptr<CaptureThread>> start_capture(const CaptureTarget& target, uint32_t fps,
                                                       ConsumerFactory make) override {
    last_target = target;
    last_fps = fps;
    // Cleared before the scripted error is checked, so a display start that fails uses up the
    // preparation too; other targets leave it.
    if (target.kind == CaptureTarget::Kind::Display) holds_prepared = false;
    if (start_error) return err(*start_error);
    return std::unique_ptr<CaptureThread>(
        std::make_unique<FakeCaptureThread>(std::move(make), frame_w, frame_h, frames, end_error, alive));
  }
};

inline windows::MonitorInfo monitor(int64_t id, int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0) {
  windows::MonitorInfo m;
  m.id = id;
  m.rect = PhysicalRect{x, y, w, h};
  m.work_area = m.rect;
  m.scale = scale;
  return m;
}

}  // namespace brivel::recorder::testing
