// A test's X window of one colour (a test tool, not part of the app), for a desktop where the
// test process itself may not connect (Xwayland takes only its own user's clients):
//   brivel_x_colour_window RRGGBB TITLE
// Maps a window filled with the colour, titled TITLE (WM_NAME, _NET_WM_NAME, WM_CLASS), and
// stays until killed or the display goes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t *c, const char *name) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  free(r);
  return a;
}

int main(int argc, char **argv) {
  if (argc != 3 || strlen(argv[1]) != 6) {
    fprintf(stderr, "usage: brivel_x_colour_window RRGGBB TITLE\n");
    return 2;
  }
  uint32_t colour = (uint32_t)strtoul(argv[1], NULL, 16);
  const char *title = argv[2];
  xcb_connection_t *c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "brivel_x_colour_window: cannot connect to the display\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  uint32_t title_len = (uint32_t)strlen(title);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title_len, title);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, title_len,
                      title);
  char wm_class[256];
  int class_len = snprintf(wm_class, sizeof(wm_class), "%s%c%s", title, 0, title);
  if (class_len > 0 && (size_t)class_len < sizeof(wm_class))
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, (uint32_t)class_len + 1,
                        wm_class);
  xcb_map_window(c, w);
  xcb_flush(c);
  xcb_generic_event_t *e;
  while ((e = xcb_wait_for_event(c))) free(e);
  xcb_disconnect(c);
  return 0;
}
