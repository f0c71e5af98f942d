#pragma once
// A window with an alpha channel (a 32-bit visual, like the app's translucent overlays),
// override-redirect, mapped, filled with one premultiplied ARGB value.
#include <xcb/xcb.h>

#include <cstdint>

namespace brivel::testing {

inline xcb_window_t create_argb_window(xcb_connection_t* c, int16_t x, int16_t y, uint16_t w, uint16_t h,
                                       uint32_t argb) {
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_visualid_t visual = 0;
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem && !visual; xcb_depth_next(&d))
    if (d.data->depth == 32)
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        visual = v.data->visual_id;
        break;
      }
  xcb_colormap_t map = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, map, s->root, visual);
  xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {argb, 0, 1, map};
  xcb_create_window(c, 32, win, s->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP, values);
  xcb_map_window(c, win);
  return win;
}

}  // namespace brivel::testing
