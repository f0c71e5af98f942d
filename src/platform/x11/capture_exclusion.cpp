#include "platform/x11/capture_exclusion.h"

#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "log/log.h"
#include "platform/x11/compositing.h"

namespace brivel::x11 {
namespace {

using namespace std::chrono_literals;
using recorder::FrameRegion;

constexpr const char* kModule = "brivel_lib::recorder::x11";
constexpr uint32_t kTile = 32;           // the bare block of the root that stands for its background
constexpr uint8_t kManagerGrey = 128;    // xcompmgr's root without a background property
constexpr auto kRepaintAllowance = 300ms;

int64_t right(const PhysicalRect& r) { return int64_t{r.x} + r.width; }
int64_t bottom(const PhysicalRect& r) { return int64_t{r.y} + r.height; }

std::optional<PhysicalRect> intersect(const PhysicalRect& a, const PhysicalRect& b) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(right(a), right(b)), y1 = std::min(bottom(a), bottom(b));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PhysicalRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(x1 - x0),
                      static_cast<uint32_t>(y1 - y0)};
}

bool contains(const PhysicalRect& outer, const PhysicalRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && right(outer) >= right(inner) && bottom(outer) >= bottom(inner);
}

// Row `row` of `patch` inside the frame of region `r` (packed BGRA rows).
uint8_t* at(uint8_t* pixels, const PhysicalRect& r, int64_t x, int64_t y) {
  return pixels + (static_cast<size_t>(y - r.y) * r.width + static_cast<size_t>(x - r.x)) * 4;
}

// Premultiplied BGRA over what is there.
void blend_row(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i, dst += 4, src += 4) {
    const uint32_t a = src[3];
    if (a == 255) {
      std::memcpy(dst, src, 4);
    } else if (a != 0) {
      const uint32_t keep = 255 - a;
      for (int k = 0; k < 3; ++k) dst[k] = static_cast<uint8_t>(std::min<uint32_t>(255, src[k] + (dst[k] * keep + 127) / 255));
    }
  }
}

}  // namespace

CaptureExclusion::CaptureExclusion(const XcbConnection& c, FrameGrabber& grabber,
                                   std::shared_ptr<const ExcludedWindows> excluded, std::function<void()> pump)
    : c_(c), grabber_(grabber), excluded_(std::move(excluded)), pump_(std::move(pump)) {}

CaptureExclusion::~CaptureExclusion() {
  pixmaps_.clear();
  if (redirected_) xcb_composite_unredirect_subwindows(c_.get(), c_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c_.get());
}

Status CaptureExclusion::start() {
  BRIVEL_TRY(check_composite(c_));
  cm_selection_ = compositing_manager_selection(c_);
  rootpmap_ = c_.atom("_XROOTPMAP_ID");
  setroot_ = c_.atom("_XSETROOT_ID");
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_.get(), c_.root(), XCB_CW_EVENT_MASK, &mask);
  refresh();
  return {};
}

void CaptureExclusion::note_event(const xcb_generic_event_t* ev) {
  switch (ev->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      stale_ = true;
      break;
    case XCB_MAP_NOTIFY:
      remapped_.insert(reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window);
      stale_ = true;
      break;
    case XCB_UNMAP_NOTIFY:
      remapped_.insert(reinterpret_cast<const xcb_unmap_notify_event_t*>(ev)->window);
      stale_ = true;
      break;
    case XCB_DESTROY_NOTIFY:
      remapped_.insert(reinterpret_cast<const xcb_destroy_notify_event_t*>(ev)->window);
      stale_ = true;
      break;
    case XCB_REPARENT_NOTIFY:
      remapped_.insert(reinterpret_cast<const xcb_reparent_notify_event_t*>(ev)->window);
      stale_ = true;
      break;
    case XCB_PROPERTY_NOTIFY: {
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
      if (p->window == c_.root() && (p->atom == rootpmap_ || p->atom == setroot_)) background_stale_ = true;
      break;
    }
    default:
      break;
  }
}

void CaptureExclusion::refresh() {
  pump_();
  const uint64_t generation = excluded_->generation();
  if (!stale_ && generation == generation_) return;
  stale_ = false;
  generation_ = generation;
  read_layout();
  sample_stale_ = true;
}

void CaptureExclusion::redirect_if_needed() {
  if (manager_ || redirected_ || redirect_failed_) return;
  if (xcb_generic_error_t* e = xcb_request_check(
          c_.get(), xcb_composite_redirect_subwindows_checked(c_.get(), c_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
    LOG_WARN(kModule, "无法重定向顶层窗口，排除的窗口下方只能以桌面背景补齐: " + x_error_text(e));
    std::free(e);
    redirect_failed_ = true;
    return;
  }
  redirected_ = true;  // undone when the capture ends (and by the connection's end)
}

void CaptureExclusion::read_layout() {
  xcb_connection_t* x = c_.get();
  auto tree_cookie = xcb_query_tree(x, c_.root());
  auto owner_cookie = xcb_get_selection_owner(x, cm_selection_);
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, tree_cookie, nullptr));
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(x, owner_cookie, nullptr));
  manager_ = cm_selection_ != XCB_ATOM_NONE && owner && owner->owner != XCB_NONE;
  redirect_if_needed();
  if (background_stale_) read_root_background();
  // A compositing manager repaints a moved window a moment after the move: for a short while
  // the old place is mended too (what lies beneath is right there either way).
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(recent_, [&](const auto& r) { return now - r.second > kRepaintAllowance; });
  if (manager_)
    for (const auto& t : tops_)
      if (t.excluded) recent_.emplace_back(t.rect, now);
  tops_.clear();
  if (!tree) return;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attrs(static_cast<size_t>(n));
  std::vector<xcb_get_geometry_cookie_t> geos(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    attrs[static_cast<size_t>(i)] = xcb_get_window_attributes(x, kids[i]);
    geos[static_cast<size_t>(i)] = xcb_get_geometry(x, kids[i]);
  }
  std::unordered_set<xcb_window_t> children(kids, kids + n);
  for (int i = 0; i < n; ++i) {
    XcbReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x, attrs[static_cast<size_t>(i)], nullptr));
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x, geos[static_cast<size_t>(i)], nullptr));
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    if (g->depth != 24 && g->depth != 32) continue;  // not in a layout the frames can take
    const uint32_t border2 = 2u * g->border_width;
    tops_.push_back({kids[i], PhysicalRect{g->x, g->y, g->width + border2, g->height + border2}, g->depth, false});
  }
  // Each excluded window counts by its top-level frame: a window manager may have framed it.
  std::set<xcb_window_t> excluded_tops;
  for (xcb_window_t w : excluded_->windows()) {
    for (int depth = 0; depth < 16; ++depth) {
      if (children.count(w)) {
        excluded_tops.insert(w);
        break;
      }
      XcbReply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(x, xcb_query_tree(x, w), nullptr));
      if (!up || up->parent == XCB_NONE) break;
      w = up->parent;
    }
  }
  for (auto& t : tops_) t.excluded = excluded_tops.count(t.id) != 0;
  // Pixmaps of windows that went away or were mapped again are named afresh.
  for (auto it = pixmaps_.begin(); it != pixmaps_.end();) {
    const bool listed = std::any_of(tops_.begin(), tops_.end(), [&](const TopLevel& t) { return t.id == it->first; });
    it = (!listed || remapped_.count(it->first)) ? pixmaps_.erase(it) : std::next(it);
  }
  remapped_.clear();
}

void CaptureExclusion::read_root_background() {
  background_stale_ = false;
  root_pixmap_ = 0;
  for (xcb_atom_t prop : {rootpmap_, setroot_}) {
    auto ids = c_.property32(c_.root(), prop, XCB_ATOM_PIXMAP);
    if (!ids || ids->empty() || (*ids)[0] == 0) continue;
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_.get(), xcb_get_geometry(c_.get(), (*ids)[0]), nullptr));
    if (!g || g->depth != c_.screen()->root_depth || g->width == 0 || g->height == 0) continue;
    root_pixmap_ = (*ids)[0];
    root_pixmap_w_ = g->width;
    root_pixmap_h_ = g->height;
    return;
  }
}

std::vector<PhysicalRect> CaptureExclusion::excluded_rects() const {
  std::vector<PhysicalRect> out;
  for (const auto& t : tops_)
    if (t.excluded) out.push_back(t.rect);
  for (const auto& [rect, when] : recent_) {
    const bool known = std::any_of(out.begin(), out.end(), [&](const PhysicalRect& o) {
      return o.x == rect.x && o.y == rect.y && o.width == rect.width && o.height == rect.height;
    });
    if (!known) out.push_back(rect);
  }
  return out;
}

bool CaptureExclusion::covers(const PhysicalRect& r) const {
  const auto rects = excluded_rects();
  return std::any_of(rects.begin(), rects.end(), [&](const PhysicalRect& e) { return intersect(e, r).has_value(); });
}

Status CaptureExclusion::grab(const PhysicalRect& on_root, uint8_t* pixels, const std::function<Status()>& read) {
  refresh();
  bool covered = covers(on_root);
  for (int attempt = 0;; ++attempt) {
    BRIVEL_TRY(read());
    pump_();
    if (!stale_ && excluded_->generation() == generation_) break;
    // Something moved while the frame was grabbed: what the grab shows may not be the layout
    // read before it.
    refresh();
    const bool now = covers(on_root);
    const bool again = (covered || now) && attempt < 2;
    covered = now;
    if (!again) break;
  }
  if (!covered) return {};
  for (const auto& e : excluded_rects())
    if (auto patch = intersect(e, on_root)) mend(on_root, *patch, pixels);
  return {};
}

void CaptureExclusion::mend(const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels) {
  std::vector<const TopLevel*> over;
  for (const auto& t : tops_)
    if (!t.excluded && intersect(t.rect, patch)) over.push_back(&t);
  // Nothing below the topmost window that paints the whole patch by itself can show.
  size_t first = 0;
  bool background = true;
  for (size_t i = over.size(); i-- > 0;) {
    const bool opaque = over[i]->depth != 32 || !manager_;
    if (opaque && contains(over[i]->rect, patch)) {
      first = i;
      background = false;
      break;
    }
  }
  if (background) fill_background(r, patch, pixels);
  for (size_t i = first; i < over.size(); ++i) paint_window(*over[i], r, patch, pixels);
}

void CaptureExclusion::paint_window(const TopLevel& t, const PhysicalRect& r, const PhysicalRect& patch,
                                    uint8_t* pixels) {
  auto part = intersect(t.rect, patch);
  if (!part) return;
  auto it = pixmaps_.try_emplace(t.id, c_, t.id).first;
  auto pixmap = it->second.get(t.rect.width, t.rect.height);
  if (!pixmap) return;  // unmapped since the layout was read, or not redirected
  const FrameRegion region{static_cast<uint32_t>(part->x - t.rect.x), static_cast<uint32_t>(part->y - t.rect.y),
                           part->width, part->height};
  auto staged = grabber_.read_staged(*pixmap, 0, 0, region);
  if (!staged) {  // gone mid-frame: left out, and the layout read again
    pixmaps_.erase(it);
    stale_ = true;
    return;
  }
  const bool blend = t.depth == 32 && manager_;
  const size_t row_bytes = size_t{part->width} * 4;
  for (uint32_t row = 0; row < part->height; ++row) {
    uint8_t* dst = at(pixels, r, part->x, int64_t{part->y} + row);
    const uint8_t* src = *staged + row * row_bytes;
    if (blend) blend_row(dst, src, part->width);
    else std::memcpy(dst, src, row_bytes);
  }
}

void CaptureExclusion::fill_background(const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels) {
  if (root_pixmap_) {
    // The pixmap tiles the root from its origin.
    bool ok = true;
    const int64_t tw = root_pixmap_w_, th = root_pixmap_h_;
    for (int64_t ty = (patch.y / th) * th; ok && ty < bottom(patch); ty += th) {
      for (int64_t tx = (patch.x / tw) * tw; ok && tx < right(patch); tx += tw) {
        PhysicalRect cell{static_cast<int32_t>(tx), static_cast<int32_t>(ty), root_pixmap_w_, root_pixmap_h_};
        auto part = intersect(cell, patch);
        if (!part) continue;
        const FrameRegion region{static_cast<uint32_t>(part->x - tx), static_cast<uint32_t>(part->y - ty), part->width,
                                 part->height};
        auto staged = grabber_.read_staged(root_pixmap_, 0, 0, region);
        if (!staged) {
          ok = false;
          break;
        }
        for (uint32_t row = 0; row < part->height; ++row)
          std::memcpy(at(pixels, r, part->x, int64_t{part->y} + row), *staged + size_t{row} * part->width * 4,
                      size_t{part->width} * 4);
      }
    }
    if (ok) return;
    root_pixmap_ = 0;  // freed by its owner: the screen's own background from now on
  }
  sample_bare_root();
  for (int64_t y = patch.y; y < bottom(patch); ++y) {
    uint8_t* dst = at(pixels, r, patch.x, y);
    for (int64_t x = patch.x; x < right(patch); ++x, dst += 4) {
      if (tile_.empty()) {
        dst[0] = dst[1] = dst[2] = kManagerGrey;
      } else {
        const size_t tx = static_cast<size_t>(((x % kTile) + kTile) % kTile), ty = static_cast<size_t>(((y % kTile) + kTile) % kTile);
        std::memcpy(dst, &tile_[(ty * kTile + tx) * 4], 4);
      }
    }
  }
}

// A block of the root that no window covers shows the background as the screen has it (the
// root's own background without a compositing manager, the manager's painting with one).
void CaptureExclusion::sample_bare_root() {
  const auto now = std::chrono::steady_clock::now();
  if (!sample_stale_ && !tile_.empty() && now - sampled_at_ < 1s) return;
  sample_stale_ = false;
  sampled_at_ = now;
  const uint32_t w = c_.screen()->width_in_pixels, h = c_.screen()->height_in_pixels;
  for (uint32_t by = 0; by + kTile <= h; by += kTile) {
    for (uint32_t bx = 0; bx + kTile <= w; bx += kTile) {
      const PhysicalRect block{static_cast<int32_t>(bx), static_cast<int32_t>(by), kTile, kTile};
      if (std::any_of(tops_.begin(), tops_.end(), [&](const TopLevel& t) { return intersect(t.rect, block); })) continue;
      auto staged = grabber_.read_staged(c_.root(), static_cast<int32_t>(bx), static_cast<int32_t>(by), {0, 0, kTile, kTile});
      if (!staged) return;
      tile_.assign(*staged, *staged + size_t{kTile} * kTile * 4);
      return;
    }
  }
  // No bare block: the last one seen stays, else grey.
}

}  // namespace brivel::x11
