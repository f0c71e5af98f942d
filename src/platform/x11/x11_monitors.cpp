/*
 * Builds the monitor list, scale, work areas and pointer position from X server queries.
 * query_monitors asks both RandR and Xinerama, picks one list, falls back to the root's size when
 * both are empty, then gives each entry the same scale and its part of the work area. The helpers
 * for the two extensions answer a failure with an empty list, so the lost-connection test in
 * query_monitors is what tells an error from an absent extension.
 */
#include "platform/x11/x11_monitors.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <charconv>

#include "platform/x11/edid.h"
#include "util/number_format.h"

namespace brivel::x11 {
namespace {

using windows::MonitorInfo;

std::optional<std::string> output_edid_name(const XcbConnection& c, xcb_randr_output_t output, xcb_atom_t edid_atom) {
  if (edid_atom == XCB_ATOM_NONE) return std::nullopt;
  // The length is counted in 4-byte units, so up to 1024 bytes are read; a missing property comes
  // back with format 0 and fails the test below.
  auto cookie = xcb_randr_get_output_property(c.get(), output, edid_atom, XCB_ATOM_ANY, 0, 256, 0, 0);
  XcbReply<xcb_randr_get_output_property_reply_t> r(xcb_randr_get_output_property_reply(c.get(), cookie, nullptr));
  if (!r || r->format != 8) return std::nullopt;
  const uint8_t* p = xcb_randr_get_output_property_data(r.get());
  auto len = static_cast<size_t>(xcb_randr_get_output_property_data_length(r.get()));
  return edid_monitor_name(std::vector<uint8_t>(p, p + len));
}

std::vector<MonitorInfo> randr_monitors(const XcbConnection& c) {
  std::vector<MonitorInfo> out;
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_randr_id);
  if (!ext || !ext->present) return out;
  XcbReply<xcb_randr_query_version_reply_t> ver(
      xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 5), nullptr));
  // GetMonitors exists from RandR 1.5 on: 1.4 gives an empty list, 1.5 and 2.0 pass.
  if (!ver || (ver->major_version < 1 || (ver->major_version == 1 && ver->minor_version < 5))) return out;
  XcbReply<xcb_randr_get_monitors_reply_t> r(
      xcb_randr_get_monitors_reply(c.get(), xcb_randr_get_monitors(c.get(), c.root(), 1), nullptr));
  if (!r) return out;
  xcb_atom_t edid_atom = c.atom("EDID", true);
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
    const auto* m = it.data;
    if (m->width == 0 || m->height == 0) continue;
    MonitorInfo info;
    info.id = m->name;
    info.rect = PhysicalRect{m->x, m->y, m->width, m->height};
    const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
    int n = xcb_randr_monitor_info_outputs_length(m);
    // With mirrored outputs the first one that yields a name decides.
    for (int i = 0; i < n && !info.friendly_name; ++i) info.friendly_name = output_edid_name(c, outputs[i], edid_atom);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<MonitorInfo> xinerama_monitors(const XcbConnection& c) {
  std::vector<MonitorInfo> out;
  const auto* ext = xcb_get_extension_data(c.get(), &xcb_xinerama_id);
  if (!ext || !ext->present) return out;
  XcbReply<xcb_xinerama_is_active_reply_t> active(
      xcb_xinerama_is_active_reply(c.get(), xcb_xinerama_is_active(c.get()), nullptr));
  if (!active || !active->state) return out;
  XcbReply<xcb_xinerama_query_screens_reply_t> r(
      xcb_xinerama_query_screens_reply(c.get(), xcb_xinerama_query_screens(c.get()), nullptr));
  if (!r) return out;
  const auto* s = xcb_xinerama_query_screens_screen_info(r.get());
  int n = xcb_xinerama_query_screens_screen_info_length(r.get());
  for (int i = 0; i < n; ++i) {
    if (s[i].width == 0 || s[i].height == 0) continue;
    MonitorInfo info;
    // Numbered by position in the reply, so skipping an empty screen does not shift the later ids:
    // after an empty first screen the second is still 2.
    info.id = i + 1;
    info.rect = PhysicalRect{s[i].x_org, s[i].y_org, s[i].width, s[i].height};
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<PhysicalRect> current_work_area(const XcbConnection& c) {
  auto area = c.property32(c.root(), c.atom("_NET_WORKAREA", true), XCB_ATOM_CARDINAL);
  if (!area || area->size() < 4) return std::nullopt;
  size_t desktop = 0;
  if (auto cur = c.property32(c.root(), c.atom("_NET_CURRENT_DESKTOP", true), XCB_ATOM_CARDINAL); cur && !cur->empty())
    desktop = (*cur)[0];
  // Each desktop has four values: with 8 of them desktop 1 starts at index 4, while desktop 2
  // would need 12 and falls back to desktop 0.
  if ((desktop + 1) * 4 > area->size()) desktop = 0;
  const uint32_t* a = area->data() + desktop * 4;
  return PhysicalRect{static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), a[2], a[3]};
}

}  // namespace

std::optional<double> xft_dpi_from_resources(const std::string& resources) {
  size_t pos = 0;
  while (pos < resources.size()) {
    size_t end = resources.find('\n', pos);
    if (end == std::string::npos) end = resources.size();
    std::string_view line(resources.data() + pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 8) != "Xft.dpi:") continue;
    line.remove_prefix(8);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    auto v = parse_double(line);
    if (v && *v > 0) return *v;
    // The first Xft.dpi line decides: an unusable value ends the search even if a later line would
    // parse.
    return std::nullopt;
  }
  return std::nullopt;
}

// One scale for the whole root: 144 dpi gives 1.5.
double query_scale(const XcbConnection& c) {
  auto text = c.property(c.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8);
  if (!text) return 1.0;
  auto dpi = xft_dpi_from_resources(std::string(text->begin(), text->end()));
  return dpi ? *dpi / 96.0 : 1.0;
}

Result<std::vector<MonitorInfo>> query_monitors(const XcbConnection& c) {
  auto monitors = randr_monitors(c);
  auto xinerama = xinerama_monitors(c);
  // A tie keeps RandR, whose entries carry name atoms as ids and can have EDID names: 1 against 1
  // stays RandR, 1 against 2 takes Xinerama.
  if (xinerama.size() > monitors.size()) monitors = std::move(xinerama);
  if (monitors.empty()) {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), c.root()), nullptr));
    if (!g) return err("无法读取根窗口的几何尺寸");
    MonitorInfo root;
    root.id = 1;
    root.rect = PhysicalRect{0, 0, g->width, g->height};
    monitors.push_back(std::move(root));
  }
  if (c.broken()) return err("与 X 显示服务器的连接已断开");
  const double scale = query_scale(c);
  const auto work = current_work_area(c);
  for (auto& m : monitors) {
    m.scale = scale;
    m.work_area = m.rect;
    if (work) {
      auto inter = windows::intersect_rects(*work, m.rect);
      // A work area of 3840x1040 at 0,40 gives a 1920x1080 monitor at 1920,0 the part 1920x1040 at
      // 1920,40; a monitor outside it keeps its full rectangle.
      if (inter.width > 0 && inter.height > 0) m.work_area = inter;
    }
  }
  return monitors;
}

// The coordinates are relative to the root, the same space as the monitor rectangles.
std::optional<windows::ScreenPoint> query_pointer(const XcbConnection& c) {
  XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(c.get(), xcb_query_pointer(c.get(), c.root()), nullptr));
  if (!r) return std::nullopt;
  return windows::ScreenPoint{r->root_x, r->root_y};
}

Result<std::vector<MonitorInfo>> X11MonitorProvider::list_monitors() {
  auto c = XcbConnection::open();
  if (!c) return std::move(c).take_error();
  return query_monitors(*c);
}

// No connection and no reply look the same to the caller: no position.
std::optional<windows::ScreenPoint> X11MonitorProvider::cursor_position() {
  auto c = XcbConnection::open();
  if (!c) return std::nullopt;
  return query_pointer(*c);
}

}  // namespace brivel::x11
