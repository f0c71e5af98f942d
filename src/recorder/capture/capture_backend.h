#pragma once
// What the capture code asks of the screen-capture layer (src/platform/x11 on Linux).
// Tests hand the core a fake. Every call may come from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/capture/frame_handler.h"
#include "util/result.h"
#include "windows/monitors.h"

namespace brivel::recorder {

// A top-level window as the window manager lists it, before the listing's rules apply.
struct WindowCandidate {
  int64_t id = 0;
  bool visible = false;       // mapped (shown on screen)
  bool geometry_ok = false;   // its geometry could be read
  bool tool = false;          // not shown in a taskbar: skip-taskbar, or a tool/utility/dock/menu... type
  // The title's bytes as the window reports them (a Latin-1 WM_NAME converted to UTF-8);
  // none when it has no title.
  std::optional<std::string> title;
  std::optional<PhysicalRect> outer; // the outer bounds (frame included); none when unreadable
};

struct CaptureTarget {
  enum class Kind { Display, Window };
  Kind kind = Kind::Display;
  int64_t id = 0;
  PhysicalRect rect;  // display: the monitor's rectangle
};

// A running capture thread. It calls the consumer for each frame, at most fps times a second,
// until its halt flag is raised, the source goes away, or the consumer fails.
class CaptureThread {
 public:
  virtual ~CaptureThread() = default;
  virtual void request_halt() = 0;  // seen within 120 ms
  virtual bool finished() const = 0;
  // Waits for the thread: its result is the consumer's error that ended it, the "ended
  // abnormally" error, or success. Once only; a second call is an error.
  virtual Status join() = 0;
};

using ConsumerFactory = std::function<std::unique_ptr<FrameConsumer>()>;

class CaptureBackend : public windows::MonitorProvider {
 public:
  // A usable display server with a pixel format the capture can read.
  virtual bool is_capture_supported() = 0;
  // Managed top-level windows, top to bottom.
  virtual Result<std::vector<WindowCandidate>> list_windows() = 0;
  // One window by id; none when it does not exist (any more).
  virtual std::optional<WindowCandidate> describe_window(int64_t id) = 0;
  // Called before a display's (or area's) recording starts, outside the recorder's lock: a layer
  // whose desktop asks the user what to share asks here, so the question never holds the
  // recorder (its status and its other commands) while it is open.
  virtual Status prepare_display_capture() = 0;
  // Ends what prepare_display_capture kept when the start it was for failed before using it
  // (a kept cast holds the desktop's sharing open); nothing when nothing is kept.
  virtual void cancel_prepared_capture() = 0;
  // Starts the capture thread; the consumer is made on that thread before the first grab.
  // Returns once the thread has set up, or with the set-up's error.
  virtual Result<std::unique_ptr<CaptureThread>> start_capture(const CaptureTarget& target, uint32_t fps,
                                                               ConsumerFactory make_consumer) = 0;
};

}  // namespace brivel::recorder
