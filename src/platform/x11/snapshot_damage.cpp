/*
 * Judges whether a read of the screen and reads of single windows show the same moment, using the
 * Damage extension's reports. note_event queues each report as a mark with its sequence number and
 * its area on the root. Applied in order, a window's mark adds to what the screen has yet to show,
 * and a screen mark takes its area off again. one_moment replays the marks around the reads, gives
 * the verdict and absorbs them into pending_; settle waits for the screen to catch up, working on
 * copies so that the marks remain for later.
 */
#include "platform/x11/snapshot_damage.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace brivel::x11 {
namespace {

using namespace std::chrono_literals;

// A drawing the screen never shows (the window lies under an opaque one, or no manager
// repaints it) stops counting after this.
constexpr auto kPendingLimit = 100ms;
// Clients draw what was exposed within this, or never (those that keep no picture).
constexpr auto kRedrawLimit = 100ms;
// Bounds the cost of subtracting each screen mark from each waiting rectangle.
constexpr size_t kPendingCap = 32;  // rectangles per window; past it, their bounding box

// Edges are computed in 64 bits, since x plus width can exceed an int32_t.
int64_t right(const PhysicalRect& r) { return int64_t{r.x} + r.width; }
int64_t bottom(const PhysicalRect& r) { return int64_t{r.y} + r.height; }

// Right and bottom edges are exclusive, so rectangles that merely touch do not overlap, and an
// empty one overlaps nothing.
bool overlap(const PhysicalRect& a, const PhysicalRect& b) {
  return std::max<int64_t>(a.x, b.x) < std::min(right(a), right(b)) &&
         std::max<int64_t>(a.y, b.y) < std::min(bottom(a), bottom(b));
}

PhysicalRect make_rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(x1 - x0),
          static_cast<uint32_t>(y1 - y0)};
}

// `a` less `b`: up to four rectangles.
void subtract(const PhysicalRect& a, const PhysicalRect& b, std::vector<PhysicalRect>& out) {
  if (!overlap(a, b)) {
    out.push_back(a);
    return;
  }
  // Full-width strips above and below, then the sides between them, so no parts overlap. Taking
  // 2×2 at (4,4) from 10×10 at (0,0) gives top 4 and low 6: two strips of 10×4 and two of 4×2, 96
  // pixels in all.
  const int64_t top = std::max<int64_t>(a.y, b.y), low = std::min(bottom(a), bottom(b));
  if (a.y < top) out.push_back(make_rect(a.x, a.y, right(a), top));
  if (low < bottom(a)) out.push_back(make_rect(a.x, low, right(a), bottom(a)));
  if (a.x < b.x) out.push_back(make_rect(a.x, top, b.x, low));
  if (right(b) < right(a)) out.push_back(make_rect(right(b), top, right(a), low));
}

// Sequence numbers wrap at 2^32.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

SnapshotDamage::~SnapshotDamage() {
  for (const auto& [w, d] : windows_) xcb_damage_destroy(c_.get(), d.damage);
  if (root_damage_) xcb_damage_destroy(c_.get(), root_damage_);
  xcb_flush(c_.get());
}

Status SnapshotDamage::start() {
  const auto* ext = xcb_get_extension_data(c_.get(), &xcb_damage_id);
  if (!ext || !ext->present) return err("X 服务器没有 Damage 扩展");
  XcbReply<xcb_damage_query_version_reply_t> v(
      xcb_damage_query_version_reply(c_.get(), xcb_damage_query_version(c_.get(), 1, 1), nullptr));
  if (!v || (v->major_version == 1 && v->minor_version < 1) || v->major_version < 1) return err("Damage 扩展版本过低");
  event_base_ = ext->first_event;
  // Set only after the checks pass: note_event, watch and one_moment take zero to mean that
  // nothing is tracked.
  root_damage_ = xcb_generate_id(c_.get());
  // At this level every drawing is reported as it comes, without the damage having to be emptied
  // first.
  xcb_damage_create(c_.get(), root_damage_, c_.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  return {};
}

void SnapshotDamage::note_event(const xcb_generic_event_t* ev) {
  if (!root_damage_ || (ev->response_type & 0x7f) != event_base_ + XCB_DAMAGE_NOTIFY) return;
  const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(ev);
  Mark m;
  m.sequence = ev->full_sequence;
  if (d->damage == root_damage_) {
    m.screen = true;
    m.area = {d->area.x, d->area.y, d->area.width, d->area.height};
  } else {
    auto it = windows_.find(d->drawable);
    // Reports of a damage object already destroyed may still be queued, so the window alone is not
    // enough to match.
    if (it == windows_.end() || it->second.damage != d->damage) return;
    if (!it->second.first_report_seen) {
      // A new damage object reports the whole window once, as it was before: no drawing.
      it->second.first_report_seen = true;
      // Only a report numbered as the create request itself is that initial one; a later number
      // means a real drawing.
      if (ev->full_sequence == it->second.created) return;
    }
    m.window = d->drawable;
    drawn_since_redirect_[d->drawable] = true;
    // The area is the window's own; its geometry places it on the root.
    m.area = {int32_t{d->geometry.x} + d->area.x, int32_t{d->geometry.y} + d->area.y, d->area.width, d->area.height};
  }
  marks_.push_back(m);
}

void SnapshotDamage::watch(const std::vector<xcb_window_t>& windows) {
  if (!root_damage_) return;
  std::map<xcb_window_t, Watched> kept;
  for (xcb_window_t w : windows) {
    if (kept.count(w)) continue;
    auto it = windows_.find(w);
    if (it != windows_.end()) {
      // A window still watched keeps its damage object and so gets no second initial report.
      // Moving it out leaves in windows_ just those to be dropped below.
      kept.insert(*it);
      windows_.erase(it);
      continue;
    }
    Watched d;
    d.damage = xcb_generate_id(c_.get());
    // Fails quietly on a window gone.
    d.created = xcb_damage_create(c_.get(), d.damage, w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES).sequence;
    kept.emplace(w, d);
  }
  for (const auto& [w, d] : windows_) {
    xcb_damage_destroy(c_.get(), d.damage);
    pending_.erase(w);
  }
  windows_ = std::move(kept);
}

void SnapshotDamage::redirected() {
  // Starts a period in which one_moment rejects a window until note_event has seen it draw;
  // earlier drawings must not count, hence the clearing.
  redirected_at_ = std::chrono::steady_clock::now();
  drawn_since_redirect_.clear();
}

void SnapshotDamage::absorb() {
  for (const auto& m : marks_) apply(pending_, m);
  marks_.clear();
}

// The number the next request will get, provided nothing else is sent on the connection in
// between.
uint32_t SnapshotDamage::sequence_mark() { return xcb_no_operation(c_.get()).sequence + 1; }

void SnapshotDamage::apply(PendingMap& pending, const Mark& m) {
  const auto now = std::chrono::steady_clock::now();
  if (!m.screen) {
    auto& list = pending[m.window];
    list.push_back({m.area, now});
    if (list.size() > kPendingCap) {
      int64_t x0 = list[0].area.x, y0 = list[0].area.y, x1 = right(list[0].area), y1 = bottom(list[0].area);
      for (const auto& p : list) {
        x0 = std::min<int64_t>(x0, p.area.x);
        y0 = std::min<int64_t>(y0, p.area.y);
        x1 = std::max(x1, right(p.area));
        y1 = std::max(y1, bottom(p.area));
      }
      // The box may take in ground that was not drawn on and restarts the clock for all of it, so
      // the screen may be held to be behind for longer, but no recent drawing is forgotten.
      list = {{make_rect(x0, y0, x1, y1), now}};
    }
    return;
  }
  // The screen shows what was drawn before, where it was painted now.
  for (auto it = pending.begin(); it != pending.end();) {
    std::vector<Pending> left;
    for (const auto& p : it->second) {
      if (now - p.since > kPendingLimit) continue;
      std::vector<PhysicalRect> parts;
      // What the screen has not painted keeps its old time, so repeated partial repaints cannot
      // extend the wait.
      subtract(p.area, m.area, parts);
      for (const auto& r : parts) left.push_back({r, p.since});
    }
    it->second = std::move(left);
    it = it->second.empty() ? pending.erase(it) : std::next(it);
  }
}

bool SnapshotDamage::one_moment(uint32_t screen_read, uint32_t after, const std::vector<Read>& reads,
                                bool screen_at_once) {
  if (!root_damage_) return true;
  // Reports with a request's number came after the server handled it.
  const uint32_t last_read = after - 2;  // `after` follows the mark's no-op
  // The state of the screen when it was read: what came before the read, then the rest.
  PendingMap at_read = screen_at_once ? PendingMap{} : pending_;
  size_t i = 0;
  for (; i < marks_.size(); ++i) {
    const Mark& m = marks_[i];
    // Marks are in order of arrival, so the first one not before the screen's read ends this part;
    // `i` then splits the earlier marks from the later.
    if (!before(m.sequence, screen_read)) break;
    if (!screen_at_once) apply(at_read, m);
  }
  bool ok = true;
  const auto now = std::chrono::steady_clock::now();
  // A window that has not drawn by now is taken as one that never will, so it stops failing the
  // verdict.
  if (redirected_at_ && now - *redirected_at_ > kRedrawLimit) redirected_at_.reset();
  for (const auto& r : reads) {
    if (redirected_at_ && !drawn_since_redirect_[r.window]) ok = false;
    if (screen_behind(at_read, {r})) ok = false;
    for (size_t j = i; j < marks_.size() && ok; ++j) {
      const Mark& m = marks_[j];
      // The window was drawn on after the screen was read but before the reads ended, so its
      // picture may be newer than the screen's.
      if (!m.screen && m.window == r.window && before(m.sequence, last_read) && overlap(m.area, r.area)) ok = false;
    }
  }
  // Done whatever the verdict, so that the next call starts from what is still waiting.
  absorb();
  return ok;
}

bool SnapshotDamage::screen_behind(const PendingMap& pending, const std::vector<Read>& reads) {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& r : reads) {
    auto p = pending.find(r.window);
    if (p == pending.end()) continue;
    for (const auto& d : p->second)
      if (now - d.since <= kPendingLimit && overlap(d.area, r.area)) return true;
  }
  return false;
}

void SnapshotDamage::settle(const std::vector<Read>& reads, bool want_repaint,
                            std::chrono::steady_clock::time_point deadline, const std::function<void()>& pump) {
  // Only marks added from here on count as a repaint. `pump` has to pass events to note_event and
  // must not empty marks_, or this index would lie past its end.
  const size_t seen = marks_.size();
  for (;;) {
    std::this_thread::sleep_for(1ms);
    // The reply is of no interest: waiting for it brings in the events the server sent before it,
    // ready for `pump`.
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
    pump();
    const bool repainted =
        !want_repaint || std::any_of(marks_.begin() + static_cast<std::ptrdiff_t>(seen), marks_.end(), [&](const Mark& m) {
          return m.screen && std::any_of(reads.begin(), reads.end(), [&](const Read& r) { return overlap(m.area, r.area); });
        });
    PendingMap now = pending_;
    for (const auto& m : marks_) apply(now, m);
    // Tested last, so even a deadline already past allows one round. The caller is not told which
    // condition ended the wait.
    if ((repainted && !screen_behind(now, reads)) || std::chrono::steady_clock::now() >= deadline) return;
  }
}

}  // namespace brivel::x11
