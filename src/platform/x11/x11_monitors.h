#pragma once
// Monitors on X11: RandR 1.5 monitors, else Xinerama screens, else the root window. The id
// of a RandR monitor is its name atom (server-wide, the same on every connection); Xinerama
// screens are numbered from 1 and the root window alone is monitor 1. Xinerama also wins
// when it shows more heads than RandR (nested servers report one RandR monitor).
// Scale: Xft.dpi / 96 from the root's resource database (what Qt uses too), else 1.0.
#include <optional>
#include <vector>

#include "platform/x11/xcb_connection.h"
#include "windows/monitors.h"

namespace brivel::x11 {

Result<std::vector<windows::MonitorInfo>> query_monitors(const XcbConnection& c);
std::optional<windows::ScreenPoint> query_pointer(const XcbConnection& c);
// Xft.dpi from the RESOURCE_MANAGER text; none when absent or not positive.
std::optional<double> xft_dpi_from_resources(const std::string& resources);
double query_scale(const XcbConnection& c);

// Each call opens a connection of its own, so any thread may use it.
class X11MonitorProvider : public windows::MonitorProvider {
 public:
  Result<std::vector<windows::MonitorInfo>> list_monitors() override;
  std::optional<windows::ScreenPoint> cursor_position() override;
};

}  // namespace brivel::x11
