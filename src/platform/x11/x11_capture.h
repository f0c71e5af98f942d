#pragma once
// Screen capture on X11. A display (or an area of it) is read from the root window with
// MIT-SHM (plain GetImage when shared memory cannot be attached); a window is read from its
// frame's composite pixmap (automatic redirection), so a covered window still gives its own
// pixels. Each capture runs on a thread of its own ("brivel-capture") with its own
// connection; it grabs at most fps times a second and reads only what the handler asks for.
// A display or area capture keeps the windows in `excluded` out of its frames
// (capture_exclusion.h); a window capture reads its window's own pixels and needs nothing more.
#include <memory>

#include "platform/x11/excluded_windows.h"
#include "recorder/capture/capture_backend.h"

namespace brivel::x11 {

class X11CaptureBackend : public recorder::CaptureBackend {
 public:
  explicit X11CaptureBackend(std::shared_ptr<const ExcludedWindows> excluded = nullptr) : excluded_(std::move(excluded)) {}
  bool is_capture_supported() override;
  Status prepare_display_capture() override { return {}; }
  void cancel_prepared_capture() override {}
  Result<std::vector<windows::MonitorInfo>> list_monitors() override;
  std::optional<windows::ScreenPoint> cursor_position() override;
  Result<std::vector<recorder::WindowCandidate>> list_windows() override;
  std::optional<recorder::WindowCandidate> describe_window(int64_t id) override;
  Result<std::unique_ptr<recorder::CaptureThread>> start_capture(const recorder::CaptureTarget& target, uint32_t fps,
                                                                 recorder::ConsumerFactory make_consumer) override;

 private:
  std::shared_ptr<const ExcludedWindows> excluded_;
};

}  // namespace brivel::x11
