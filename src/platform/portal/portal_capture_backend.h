#pragma once
// Capture on a Wayland desktop. Displays and areas come from the desktop's ScreenCast portal
// as a PipeWire stream (the desktop says which monitor; areas crop its stream); X windows are
// still read by the X11 layer through Xwayland, which also lists the monitors (Xwayland
// mirrors the outputs) and the windows. Without a usable portal a display start fails at once
// with what to do, never with a black recording.
#include <memory>
#include <mutex>
#include <optional>

#include "platform/pipewire/stream_cursor.h"
#include "platform/portal/screencast_portal.h"
#include "platform/x11/x11_capture.h"

namespace brivel::portal {

// Why a display cannot be recorded on this desktop, and what to do; `cause` is the portal's.
std::string no_portal_message(const std::string& cause);

class PortalCaptureBackend : public recorder::CaptureBackend {
 public:
  PortalCaptureBackend(std::shared_ptr<x11::X11CaptureBackend> x11, std::shared_ptr<pipewire::StreamCursor> cursor)
      : x11_(std::move(x11)), cursor_(std::move(cursor)) {}
  bool is_capture_supported() override { return x11_->is_capture_supported(); }
  // Asks the desktop now and keeps the started cast for the next display start.
  Status prepare_display_capture() override;
  // Closes the kept cast (its PipeWire fd and the portal session).
  void cancel_prepared_capture() override;
  Result<std::vector<windows::MonitorInfo>> list_monitors() override { return x11_->list_monitors(); }
  std::optional<windows::ScreenPoint> cursor_position() override { return x11_->cursor_position(); }
  Result<std::vector<recorder::WindowCandidate>> list_windows() override { return x11_->list_windows(); }
  std::optional<recorder::WindowCandidate> describe_window(int64_t id) override { return x11_->describe_window(id); }
  Result<std::unique_ptr<recorder::CaptureThread>> start_capture(const recorder::CaptureTarget& target, uint32_t fps,
                                                                 recorder::ConsumerFactory make_consumer) override;

 private:
  std::shared_ptr<x11::X11CaptureBackend> x11_;
  std::shared_ptr<pipewire::StreamCursor> cursor_;
  // A cast started and not yet ended.
  Result<PortalStream> start_cast();
  ScreenCastPortal portal_;
  std::mutex m_;
  std::optional<PortalStream> prepared_;  // started by prepare_display_capture, not yet used
};

}  // namespace brivel::portal
