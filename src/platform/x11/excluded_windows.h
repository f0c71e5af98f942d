#pragma once
// This process's windows that display captures keep out, by label. The shell fills it (on its
// main thread); every capture thread reads it. Ids are the windows as the process created them;
// the capture finds their top-level frames itself, since a window manager may re-frame them.
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

class ExcludedWindows {
 public:
  void set(const std::string& label, xcb_window_t window);
  void clear(const std::string& label);
  bool contains(const std::string& label) const;
  std::vector<xcb_window_t> windows() const;
  // Grows with every change, so a reader knows when to look again.
  uint64_t generation() const { return generation_.load(); }

 private:
  mutable std::mutex m_;
  std::map<std::string, xcb_window_t> by_label_;
  std::atomic<uint64_t> generation_{0};
};

// What keeping a window out of a display capture needs of the server: Composite 0.2 or later
// (windows' pixmaps) and a root in 32-bit BGRX. The error says what is missing.
Status check_capture_exclusion_support(const XcbConnection& c);

}  // namespace brivel::x11
