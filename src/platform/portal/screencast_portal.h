#pragma once
// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast on the session bus):
// CreateSession, SelectSources, Start, OpenPipeWireRemote. The desktop decides what is shared
// (it may ask the user); the choice is remembered with the portal's restore token while the
// app runs, so a second recording does not ask again. Calls block the calling thread (never
// the main thread: the answers come as signals, read by an event loop of the caller's own).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "util/result.h"
#include "windows/monitors.h"

namespace brivel::portal {

// What the portal offers, from its properties.
struct PortalOffer {
  uint32_t version = 0;
  uint32_t source_types = 0;  // 1 monitor, 2 window, 4 virtual
  uint32_t cursor_modes = 0;  // 1 hidden, 2 embedded, 4 metadata
};

inline constexpr uint32_t kSourceMonitor = 1;
inline constexpr uint32_t kSourceWindow = 2;
inline constexpr uint32_t kCursorHidden = 1;
inline constexpr uint32_t kCursorMetadata = 4;

// Metadata when the portal offers it (the editor draws the cursor, so it must not be in the
// picture too); otherwise hidden, never embedded.
uint32_t choose_cursor_mode(uint32_t available);

// A started cast: the PipeWire remote's fd (owned; close it), the stream's node and where it
// lies on the desktop. Closing the session ends the cast.
struct PortalStream {
  int fd = -1;
  uint32_t node = 0;
  std::optional<PhysicalRect> rect;  // none when the portal did not say
  uint32_t cursor_mode = kCursorHidden;
  std::string session;  // the session's object path
};

// The Wayland session test: XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set.
bool is_wayland_session();

class ScreenCastPortal {
 public:
  // The portal's ScreenCast properties; an error when the portal (or its ScreenCast backend)
  // is not there. Short time limit.
  Result<PortalOffer> offer();
  // Asks the desktop for a monitor and starts the cast. `choose_timeout_ms` bounds the wait
  // for the desktop's answer (a chooser may be shown to the user).
  Result<PortalStream> start_monitor_cast(int choose_timeout_ms = 120000);
  // Ends the cast's session (without waiting for the answer).
  static void close_session(const std::string& session);
  // Forgets the remembered choice: the next cast asks the desktop again.
  void forget_choice();

 private:
  std::mutex m_;
  std::string restore_token_;
};

}  // namespace brivel::portal
