#include "platform/x11/capture_exclusion.h"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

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
constexpr int kSnapshotAttempts = 5;     // grabs of one frame while what lies beneath keeps changing
constexpr auto kSnapshotBudget = 50ms;   // and the time past which no more than three are tried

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

uint32_t mul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// Premultiplied BGRA (or, without `alpha`, opaque BGRX) at `opacity` over what is there.
void blend_row(uint8_t* dst, const uint8_t* src, size_t n, bool alpha, uint32_t opacity) {
  for (size_t i = 0; i < n; ++i, dst += 4, src += 4) {
    const uint32_t a = mul255(alpha ? src[3] : 255, opacity);
    if (a == 255) {
      std::memcpy(dst, src, 4);
    } else if (a != 0) {
      const uint32_t keep = 255 - a;
      for (int k = 0; k < 3; ++k)
        dst[k] = static_cast<uint8_t>(std::min<uint32_t>(255, mul255(src[k], opacity) + mul255(dst[k], keep)));
    }
  }
}

}  // namespace

CaptureExclusion::CaptureExclusion(const XcbConnection& c, FrameGrabber& grabber,
                                   std::shared_ptr<const ExcludedWindows> excluded, std::function<void()> pump)
    : c_(c), grabber_(grabber), excluded_(std::move(excluded)), pump_(std::move(pump)), damage_(c) {}

CaptureExclusion::~CaptureExclusion() {
  if (counts_.mended)
    LOG_DEBUG(kModule, "排除窗口补齐的帧数",
              {{"mended", std::to_string(counts_.mended)},
               {"regrabbed", std::to_string(counts_.regrabbed)},
               {"out_of_step", std::to_string(counts_.out_of_step)}});
  pixmaps_.clear();
  if (redirected_) xcb_composite_unredirect_subwindows(c_.get(), c_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c_.get());
}

Status CaptureExclusion::start() {
  BRIVEL_TRY(check_composite(c_));
  cm_selection_ = compositing_manager_selection(c_);
  rootpmap_ = c_.atom("_XROOTPMAP_ID");
  setroot_ = c_.atom("_XSETROOT_ID");
  opacity_ = c_.atom("_NET_WM_WINDOW_OPACITY");
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c_.get(), c_.root(), XCB_CW_EVENT_MASK, &mask);
  if (auto watched = damage_.start(); !watched)
    LOG_WARN(kModule, "无法跟踪窗口的绘制，排除窗口处的补齐可能与周围差一帧: " + watched.error());
  // A compositing manager that starts or quits changes the selection's owner.
  const auto* fixes = xcb_get_extension_data(c_.get(), &xcb_xfixes_id);
  XcbReply<xcb_xfixes_query_version_reply_t> v(
      fixes && fixes->present
          ? xcb_xfixes_query_version_reply(c_.get(), xcb_xfixes_query_version(c_.get(), 1, 0), nullptr)
          : nullptr);
  if (v && cm_selection_ != XCB_ATOM_NONE) {
    xfixes_event_ = fixes->first_event;
    xcb_xfixes_select_selection_input(c_.get(), c_.root(), cm_selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  } else {
    LOG_WARN(kModule, "没有 XFixes 扩展，录制中途启动或退出的合成管理器要等窗口变化后才会察觉");
  }
  refresh();
  return {};
}

void CaptureExclusion::note_event(const xcb_generic_event_t* ev) {
  const uint8_t type = ev->response_type & 0x7f;
  damage_.note_event(ev);
  if (xfixes_event_ && type == xfixes_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
    stale_ = true;  // the owner is read again with the layout
    return;
  }
  switch (type) {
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
      if (p->window != c_.root() && p->atom == opacity_) stale_ = true;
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

// A manager that came or went painted, or freed, every window's pixmap: all are named anew,
// and the redirection is ours exactly while no manager runs.
void CaptureExclusion::note_manager(bool present) {
  if (manager_known_ && present == manager_) return;
  if (manager_known_) LOG_DEBUG(kModule, present ? "合成管理器已启动，排除窗口的补齐随之调整" : "合成管理器已退出，排除窗口的补齐随之调整");
  manager_known_ = true;
  manager_ = present;
  pixmaps_.clear();
  damage_.forget_pending();
  sample_stale_ = true;
  if (manager_ && redirected_) {
    xcb_composite_unredirect_subwindows(c_.get(), c_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    redirected_ = false;
  }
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
  damage_.redirected();
}

void CaptureExclusion::read_layout() {
  xcb_connection_t* x = c_.get();
  auto tree_cookie = xcb_query_tree(x, c_.root());
  auto owner_cookie = xcb_get_selection_owner(x, cm_selection_);
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, tree_cookie, nullptr));
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(x, owner_cookie, nullptr));
  note_manager(cm_selection_ != XCB_ATOM_NONE && owner && owner->owner != XCB_NONE);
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
  seam_failures_.clear();
  read_opacities();
  watch_beneath();
  // Pixmaps of windows that went away or were mapped again are named afresh.
  for (auto it = pixmaps_.begin(); it != pixmaps_.end();) {
    const bool listed = std::any_of(tops_.begin(), tops_.end(), [&](const TopLevel& t) { return t.id == it->first; });
    it = (!listed || remapped_.count(it->first)) ? pixmaps_.erase(it) : std::next(it);
  }
  remapped_.clear();
}

void CaptureExclusion::read_opacities() {
  std::vector<xcb_window_t> ids;
  for (const auto& t : tops_) {
    ids.push_back(t.id);
    if (property_watched_.insert(t.id).second) {
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c_.get(), t.id, XCB_CW_EVENT_MASK, &mask);
    }
  }
  std::erase_if(property_watched_, [&](xcb_window_t w) { return std::find(ids.begin(), ids.end(), w) == ids.end(); });
  if (!manager_) return;  // without a manager X paints every window opaque
  const auto opacities = window_opacities(c_, opacity_, ids);
  for (size_t i = 0; i < tops_.size(); ++i) tops_[i].opacity = opacities[i];
}

// What can be painted into a mended part: the windows under (or a moment ago under) an
// excluded one.
void CaptureExclusion::watch_beneath() {
  const auto rects = excluded_rects();
  std::vector<xcb_window_t> beneath;
  for (const auto& t : tops_)
    if (!t.excluded && std::any_of(rects.begin(), rects.end(), [&](const PhysicalRect& e) { return intersect(e, t.rect).has_value(); }))
      beneath.push_back(t.id);
  damage_.watch(beneath);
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
  std::vector<SnapshotDamage::Read> reads;
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotBudget;
  for (int moved = 0, snapshot = 0;;) {
    damage_.absorb();
    const uint32_t screen_read = damage_.sequence_mark();
    BRIVEL_TRY(read());
    pump_();
    if (stale_ || excluded_->generation() != generation_) {
      // Something moved while the frame was grabbed: what the grab shows may not be the layout
      // read before it.
      refresh();
      const bool now = covers(on_root);
      const bool again = (covered || now) && moved++ < 2;
      covered = now;
      if (again) continue;
    }
    if (!covered) return {};
    reads.clear();
    for (const auto& e : excluded_rects())
      if (auto patch = intersect(e, on_root)) mend(on_root, *patch, pixels, reads);
    const uint32_t after = damage_.sequence_mark();
    pump_();
    const bool damage_ok = damage_.one_moment(screen_read, after, reads, !manager_);
    const bool seams_ok = seams_match(on_root, pixels, reads);
    if (snapshot == 0) ++counts_.mended;
    ++snapshot;
    const bool spent = snapshot >= kSnapshotAttempts || (snapshot >= 3 && std::chrono::steady_clock::now() >= deadline);
    if ((damage_ok && seams_ok) || spent) {
      if (!(damage_ok && seams_ok)) ++counts_.out_of_step;
      // Seams never alike frame after frame (a shaped window, say) are not looked at again
      // until the layout changes.
      for (const auto& r : reads) {
        if (seams_ok) seam_failures_.erase(r.window);
        else seam_failures_[r.window]++;
      }
      return {};
    }
    // What lies beneath changed between the reads, or the screen had not shown it yet.
    ++counts_.regrabbed;
    // Seams unlike with no drawing reported: the manager's repaint read the pixmap before
    // the drawing, and it paints again once it has heard of it.
    damage_.settle(reads, damage_ok, deadline, pump_);
    refresh();
    covered = covers(on_root);
  }
}

// The pixels just outside each mended part where an opaque window beneath is the topmost one
// show on the screen what its pixmap holds now, unless the screen was read at another moment
// (a compositing manager repaints a moment after the client draws, and its repaint may read
// the pixmap before a drawing that it reports after).
bool CaptureExclusion::seams_match(const PhysicalRect& r, const uint8_t* pixels, const std::vector<SnapshotDamage::Read>& reads) {
  const auto rects = excluded_rects();
  for (const auto& read : reads) {
    auto t = std::find_if(tops_.begin(), tops_.end(), [&](const TopLevel& w) { return w.id == read.window; });
    if (t == tops_.end() || (manager_ && (t->depth == 32 || t->opacity != 255))) continue;
    if (seam_failures_[t->id] >= 3) continue;
    auto pixmap = pixmaps_.find(t->id);
    if (pixmap == pixmaps_.end()) continue;
    const PhysicalRect& p = read.area;
    const PhysicalRect sides[] = {{p.x - 1, p.y, 1, p.height},
                                  {static_cast<int32_t>(right(p)), p.y, 1, p.height},
                                  {p.x, p.y - 1, p.width, 1},
                                  {p.x, static_cast<int32_t>(bottom(p)), p.width, 1}};
    for (const auto& side : sides) {
      auto seam = intersect(side, t->rect);
      if (seam) seam = intersect(*seam, r);
      if (!seam) continue;
      const bool hidden =
          std::any_of(std::next(t), tops_.end(), [&](const TopLevel& above) { return intersect(above.rect, *seam).has_value(); }) ||
          std::any_of(rects.begin(), rects.end(), [&](const PhysicalRect& e) { return intersect(e, *seam).has_value(); });
      if (hidden) continue;
      auto id = pixmap->second.get(t->rect.width, t->rect.height);
      if (!id) continue;
      const FrameRegion region{static_cast<uint32_t>(seam->x - t->rect.x), static_cast<uint32_t>(seam->y - t->rect.y),
                               seam->width, seam->height};
      auto staged = grabber_.read_staged(*id, 0, 0, region);
      if (!staged) continue;
      const uint8_t* src = *staged;
      for (int64_t y = seam->y; y < bottom(*seam); ++y)
        for (int64_t x = seam->x; x < right(*seam); ++x, src += 4)
          if (std::memcmp(at(const_cast<uint8_t*>(pixels), r, x, y), src, 3) != 0) return false;
    }
  }
  return true;
}

void CaptureExclusion::mend(const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels,
                            std::vector<SnapshotDamage::Read>& reads) {
  std::vector<const TopLevel*> over;
  for (const auto& t : tops_)
    if (!t.excluded && intersect(t.rect, patch)) over.push_back(&t);
  // Nothing below the topmost window that paints the whole patch by itself can show.
  size_t first = 0;
  bool background = true;
  for (size_t i = over.size(); i-- > 0;) {
    const bool opaque = !manager_ || (over[i]->depth != 32 && over[i]->opacity == 255);
    if (opaque && contains(over[i]->rect, patch)) {
      first = i;
      background = false;
      break;
    }
  }
  if (background) fill_background(r, patch, pixels);
  for (size_t i = first; i < over.size(); ++i) paint_window(*over[i], r, patch, pixels, reads);
}

void CaptureExclusion::paint_window(const TopLevel& t, const PhysicalRect& r, const PhysicalRect& patch,
                                    uint8_t* pixels, std::vector<SnapshotDamage::Read>& reads) {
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
  reads.push_back({t.id, *part});
  const bool alpha = t.depth == 32 && manager_;
  const uint32_t opacity = manager_ ? t.opacity : 255;
  const size_t row_bytes = size_t{part->width} * 4;
  for (uint32_t row = 0; row < part->height; ++row) {
    uint8_t* dst = at(pixels, r, part->x, int64_t{part->y} + row);
    const uint8_t* src = *staged + row * row_bytes;
    if (alpha || opacity != 255) blend_row(dst, src, part->width, alpha, opacity);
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
