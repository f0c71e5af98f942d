/*
 * Keeps a map from label to window under a mutex and raises a counter with each change, so a
 * reader can compare the counter without the lock and copy the list only when it has moved.
 */
#include "platform/x11/excluded_windows.h"

#include "platform/x11/window_pixmap.h"

namespace brivel::x11 {

void ExcludedWindows::set(const std::string& label, xcb_window_t window) {
  std::lock_guard lk(m_);
  by_label_[label] = window;
  ++generation_;
}

void ExcludedWindows::clear(const std::string& label) {
  std::lock_guard lk(m_);
  // An unknown label leaves the generation alone, which spares readers a needless look.
  if (by_label_.erase(label)) ++generation_;
}

bool ExcludedWindows::contains(const std::string& label) const {
  std::lock_guard lk(m_);
  return by_label_.count(label) != 0;
}

std::vector<xcb_window_t> ExcludedWindows::windows() const {
  std::lock_guard lk(m_);
  std::vector<xcb_window_t> out;
  for (const auto& [label, w] : by_label_) out.push_back(w);
  return out;
}

Status check_capture_exclusion_support(const XcbConnection& c) {
  if (auto composite = check_composite(c); !composite) return composite;
  return check_bgrx_format(c, c.screen()->root_depth);
}

}  // namespace brivel::x11
