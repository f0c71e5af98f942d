#pragma once
// Keeps this process's excluded windows out of a display or area capture. X has no such
// switch (a grab of the root shows what the screen shows), so each grabbed frame is mended
// where a mapped excluded window lies over it, from what lies beneath it: the root's other
// mapped children read from their composite pixmaps, bottom to top, over the root's
// background. With a compositing manager a window is painted as the manager paints it: at its
// _NET_WM_WINDOW_OPACITY, and one with an alpha channel blended over what is below it;
// without one X shows every window opaque (an alpha channel's colour over black), and so does
// the mended frame. Where no window lies, the background is the pixmap the root names in
// _XROOTPMAP_ID (or _XSETROOT_ID), else what the screen shows on a bare part of the root,
// else mid grey (what xcompmgr paints without those properties).
//
// The windows' rectangles and stacking are read from the server again after every change the
// root's SubstructureNotify reports; a change reported while a frame was grabbed makes the
// frame be grabbed again (twice at most), so a moved window is never mended at its old place
// only; with a compositing manager, which repaints a moment after a move, the old place is
// mended as well for a little while. A window beneath drawn into between the grab and the
// reads of the pixmaps, or not yet shown on the screen when it was grabbed, makes the frame be
// grabbed again too (SnapshotDamage), so the mended part shows the moment its surroundings do.
// Without a compositing manager the root's children are redirected (automatically, which
// leaves the screen as it was) while the capture runs, so that their pixmaps can be named. A
// manager that starts or quits meanwhile (the owner of _NET_WM_CM_Sn changes, which XFixes
// reports) has every pixmap named anew, and the redirection given back or taken.
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/window_shell.h"
#include "platform/x11/excluded_windows.h"
#include "platform/x11/frame_grabber.h"
#include "platform/x11/snapshot_damage.h"
#include "platform/x11/window_pixmap.h"
#include "platform/x11/xcb_connection.h"

namespace brivel::x11 {

class CaptureExclusion {
 public:
  // `pump` hands the events the connection has already read to the capture loop, which gives
  // each back through note_event; it never reads the socket.
  CaptureExclusion(const XcbConnection& c, FrameGrabber& grabber, std::shared_ptr<const ExcludedWindows> excluded,
                   std::function<void()> pump);
  ~CaptureExclusion();
  CaptureExclusion(const CaptureExclusion&) = delete;
  CaptureExclusion& operator=(const CaptureExclusion&) = delete;

  // Watches the root's children and redirects them when no compositing manager runs.
  Status start();
  void note_event(const xcb_generic_event_t* ev);
  // Runs `read` (the grab of `on_root` into `pixels`, packed rows) and mends what an
  // excluded window covers. Only the grab's error is returned; a window that cannot be read
  // now (it went away) is left out of this frame.
  Status grab(const PhysicalRect& on_root, uint8_t* pixels, const std::function<Status()>& read);

  struct Counts {
    uint64_t mended = 0;       // frames with an excluded window in them
    uint64_t regrabbed = 0;    // grabs again because what lies beneath changed meanwhile
    uint64_t out_of_step = 0;  // frames given up on after the last grab
  };
  Counts counts() const { return counts_; }

 private:
  struct TopLevel {
    xcb_window_t id = 0;
    PhysicalRect rect;  // border included
    uint8_t depth = 0;
    uint8_t opacity = 255;  // as a compositing manager paints it
    bool excluded = false;
  };

  void refresh();
  void read_layout();
  void read_root_background();
  void redirect_if_needed();
  void note_manager(bool present);
  void read_opacities();
  void watch_beneath();
  // Where excluded windows are, and (with a manager) where they were a moment ago.
  std::vector<PhysicalRect> excluded_rects() const;
  bool covers(const PhysicalRect& r) const;
  void mend(const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels, std::vector<SnapshotDamage::Read>& reads);
  void paint_window(const TopLevel& t, const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels,
                    std::vector<SnapshotDamage::Read>& reads);
  bool seams_match(const PhysicalRect& r, const uint8_t* pixels, const std::vector<SnapshotDamage::Read>& reads);
  void fill_background(const PhysicalRect& r, const PhysicalRect& patch, uint8_t* pixels);
  void sample_bare_root();

  const XcbConnection& c_;
  FrameGrabber& grabber_;
  std::shared_ptr<const ExcludedWindows> excluded_;
  std::function<void()> pump_;
  xcb_atom_t cm_selection_ = XCB_ATOM_NONE, rootpmap_ = XCB_ATOM_NONE, setroot_ = XCB_ATOM_NONE,
             opacity_ = XCB_ATOM_NONE;
  uint8_t xfixes_event_ = 0;  // XFixes' SelectionNotify; 0 without XFixes
  SnapshotDamage damage_;

  bool stale_ = true;  // the layout below no longer matches the server
  uint64_t generation_ = ~uint64_t{0};
  std::vector<TopLevel> tops_;  // mapped InputOutput children of the root, bottom to top
  std::vector<std::pair<PhysicalRect, std::chrono::steady_clock::time_point>> recent_;
  bool manager_ = false;        // a compositing manager runs
  bool manager_known_ = false;
  std::set<xcb_window_t> property_watched_;  // top-levels whose opacity changes we hear of
  bool redirected_ = false;     // we redirected the root's children
  bool redirect_failed_ = false;
  std::map<xcb_window_t, WindowPixmap> pixmaps_;
  std::set<xcb_window_t> remapped_;  // windows whose pixmap went with a map, unmap, destroy or reparent
  // Frames in a row whose seams did not match, per window, since the layout was read; from 3 on
  // that window's seams are no longer checked.
  std::map<xcb_window_t, int> seam_failures_;
  Counts counts_;

  bool background_stale_ = true;
  xcb_pixmap_t root_pixmap_ = 0;
  uint32_t root_pixmap_w_ = 0, root_pixmap_h_ = 0;
  std::vector<uint8_t> tile_;  // a bare block of the root as the screen shows it, kTile square
  std::chrono::steady_clock::time_point sampled_at_{};
  bool sample_stale_ = true;
};

}  // namespace brivel::x11
