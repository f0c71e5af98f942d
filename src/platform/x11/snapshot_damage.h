#pragma once
// Whether a mended frame shows one moment: the grab of the screen and the later reads of the
// windows' pixmaps beneath an excluded window are separate requests, and what a client draws
// in between would show only in the mended part. The Damage extension reports every drawing
// into those windows and onto the root (the screen), and each report carries the sequence
// number of the last request of ours the server had handled, which places it before or after
// each read. A frame is out of step when a window it read was drawn into after the screen
// read and before its own read, or when the screen had not yet shown a drawing done before
// the screen read (a compositing manager paints a moment after the client draws).
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/x11/xcb_connection.h"
#include "shell/window_shell.h"

namespace brivel::x11 {

class SnapshotDamage {
 public:
  explicit SnapshotDamage(const XcbConnection& c) : c_(c) {}
  ~SnapshotDamage();
  SnapshotDamage(const SnapshotDamage&) = delete;
  SnapshotDamage& operator=(const SnapshotDamage&) = delete;

  // Damage 1.1 or later, and the root watched; without it frames are mended unchecked.
  Status start();
  void note_event(const xcb_generic_event_t* ev);
  // Watches exactly these top-level windows; others are let go.
  void watch(const std::vector<xcb_window_t>& windows);
  // What is known of the screen no longer holds (a compositing manager came or went).
  void forget_pending() { pending_.clear(); }
  // The windows were just redirected: what was hidden of them is in their new pixmaps only
  // once their clients have drawn it again. Until each is drawn into (or a moment passes),
  // no read of it shows the moment of the screen read.
  void redirected();

  // Sends a no-op and gives the sequence number the request after it will have.
  uint32_t sequence_mark();
  // Takes the reports that came before a frame's grab into what is known of the screen.
  void absorb();
  // A read of `window` whose part `area` (on the root) went into the frame.
  struct Read {
    xcb_window_t window;
    PhysicalRect area;
  };
  // Whether the screen read (request `screen_read`) and the reads of `reads`, the last of them
  // just before the mark that gave `after`, show one moment. The events up to then must have
  // been handed over. `screen_at_once`: the server itself paints the redirected windows onto
  // the screen, and does so before any read of it (no compositing manager).
  bool one_moment(uint32_t screen_read, uint32_t after, const std::vector<Read>& reads, bool screen_at_once);
  // Lets the server (and a compositing manager) go on until the screen shows what was drawn
  // into the windows of `reads` (with `want_repaint`, until it repaints one of their parts
  // again too), or `deadline`; before a frame is grabbed again.
  void settle(const std::vector<Read>& reads, bool want_repaint, std::chrono::steady_clock::time_point deadline,
              const std::function<void()>& pump);

 private:
  struct Mark {
    bool screen = false;  // onto the root, else into `window`
    xcb_window_t window = 0;
    PhysicalRect area;
    uint32_t sequence = 0;
  };
  struct Pending {
    PhysicalRect area;
    std::chrono::steady_clock::time_point since;
  };
  using PendingMap = std::map<xcb_window_t, std::vector<Pending>>;
  static void apply(PendingMap& pending, const Mark& m);
  static bool screen_behind(const PendingMap& pending, const std::vector<Read>& reads);

  const XcbConnection& c_;
  uint8_t event_base_ = 0;
  xcb_damage_damage_t root_damage_ = 0;
  struct Watched {
    xcb_damage_damage_t damage = 0;
    uint32_t created = 0;  // the request that made it
    bool first_report_seen = false;
  };
  std::map<xcb_window_t, Watched> windows_;
  std::vector<Mark> marks_;  // since the last frame, in the order the server sent them
  PendingMap pending_;       // drawn into, and not yet shown on the screen
  std::optional<std::chrono::steady_clock::time_point> redirected_at_;
  std::map<xcb_window_t, bool> drawn_since_redirect_;
};

}  // namespace brivel::x11
