#pragma once
// Capture from a PipeWire video stream (a screen cast the portal started). The capture thread
// ("brivel-capture") runs a PipeWire loop of its own and hands each new BGRx/BGRA buffer to
// the frame consumer as it comes, at the stream's size, so the frame handler paces and crops
// these frames as the X11 layer's. The stream's cursor metadata goes to a StreamCursor.
// When the stream ends (the user stops sharing, the monitor goes) the thread ends by itself;
// like the X11 layer's, its consumer stays until the thread is collected.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pipewire/stream_cursor.h"
#include "recorder/capture/capture_backend.h"
#include "windows/monitors.h"

namespace brivel::pipewire {

struct StreamTarget {
  int fd = -1;        // the PipeWire remote; owned by the capture from here on
  uint32_t node = 0;  // the stream's node on that remote
  // Where the stream's picture lies on the desktop (for the cursor's position).
  PhysicalRect where;
  std::shared_ptr<StreamCursor> cursor;  // may be null
  std::function<void()> on_end;          // called once on the capture thread when it ends
};

// Returns once the stream is flowing, or with the reason it is not (within a few seconds).
Result<std::unique_ptr<recorder::CaptureThread>> start_pipewire_capture(StreamTarget target,
                                                                        recorder::ConsumerFactory make_consumer);

}  // namespace brivel::pipewire
