// The library window at 1.5x on a 1920 x 1080 screen under openbox: whole on the screen with
// its frame, and the idle recorder bar below it once the library is the active window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/windows/compositor.h"
#include "integration/windows/page_calls.h"
#include "integration/x11/fixture_client.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;

// left, right, top, bottom as the window manager publishes them on the client.
std::optional<std::vector<uint32_t>> frame_extents(X11Probe& x, xcb_window_t w) {
  const char* name = "_NET_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(x.connection(), xcb_intern_atom(x.connection(), 1, 18, name), nullptr);
  if (!atom) return std::nullopt;
  auto cookie = xcb_get_property(x.connection(), 0, w, atom->atom, XCB_ATOM_CARDINAL, 0, 4);
  std::free(atom);
  xcb_get_property_reply_t* r = xcb_get_property_reply(x.connection(), cookie, nullptr);
  if (!r) return std::nullopt;
  std::optional<std::vector<uint32_t>> out;
  if (xcb_get_property_value_length(r) == 16) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    out = std::vector<uint32_t>(v, v + 4);
  }
  std::free(r);
  return out;
}

// Where the window manager has the client in its stacking order, bottom first; -1 when absent.
int stacking_index(X11Probe& x, xcb_window_t w) {
  const char* name = "_NET_CLIENT_LIST_STACKING";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(x.connection(), xcb_intern_atom(x.connection(), 1, 25, name), nullptr);
  if (!atom) return -1;
  auto cookie = xcb_get_property(x.connection(), 0, x.root(), atom->atom, XCB_ATOM_WINDOW, 0, 1024);
  std::free(atom);
  xcb_get_property_reply_t* r = xcb_get_property_reply(x.connection(), cookie, nullptr);
  if (!r) return -1;
  int at = -1;
  auto* v = static_cast<xcb_window_t*>(xcb_get_property_value(r));
  const int n = xcb_get_property_value_length(r) / 4;
  for (int i = 0; i < n; ++i)
    if (v[i] == w) at = i;
  std::free(r);
  return at;
}

TEST(LibraryWindowApp, AtScale150ItFitsTheScreenAndTheIdleBarGoesBelowIt) {
  FixtureClient fixture;
  ScopedXftDpi dpi(fixture, 144);
  X11Probe x;
  auto compositor = Compositor::start();  // the bar is a transparent window
  ASSERT_TRUE(compositor) << compositor.error();

  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto library = app_window(x, "映川");
  ASSERT_TRUE(library);
  std::optional<X11Probe::RootRect> r;
  std::optional<std::vector<uint32_t>> frame;
  // The frame as the window manager drew it, inside the 1920 x 1080 screen.
  EXPECT_TRUE(eventually([&] {
    r = x.root_rect(*library);
    frame = frame_extents(x, *library);
    if (!r || !frame || !x.viewable(*library)) return false;
    const int64_t top = int64_t{r->y} - (*frame)[2], bottom = int64_t{r->y} + r->height + (*frame)[3];
    const int64_t left = int64_t{r->x} - (*frame)[0], right = int64_t{r->x} + r->width + (*frame)[1];
    return top >= 0 && left >= 0 && bottom <= 1080 && right <= 1920;
  }, 10s)) << describe(r);
  EXPECT_GE(r->height, 560u * 3 / 2) << describe(r);  // still at least its least height

  // The bar takes the library's place; from the bar the library comes back, active: the
  // bar goes below it while no recording runs.
  EXPECT_EQ(invoke_from(a, "library", "show_recorder")["value"], nullptr);
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(bar);
  EXPECT_TRUE(eventually([&] { return x.viewable(*bar) && !x.viewable(*library); }));
  EXPECT_EQ(invoke_from(a, "recorder", "open_library")["value"], nullptr);
  EXPECT_TRUE(eventually([&] {
    return x.viewable(*library) && stacking_index(x, *bar) >= 0 && stacking_index(x, *bar) < stacking_index(x, *library);
  })) << "bar " << stacking_index(x, *bar) << " library " << stacking_index(x, *library);
  EXPECT_TRUE(x.viewable(*bar));  // lowered, not hidden
  // Alt+Shift+R while idle shows the bar: on top again, over the library.
  ASSERT_EQ(xdotool({"key", "alt+shift+r"}), 0);
  EXPECT_TRUE(eventually([&] { return stacking_index(x, *bar) > stacking_index(x, *library); }))
      << "bar " << stacking_index(x, *bar) << " library " << stacking_index(x, *library);
  // A press into the library puts it below again.
  ASSERT_TRUE(r);
  ASSERT_EQ(xdotool({"mousemove", std::to_string(r->x + 200), std::to_string(r->y + 300), "click", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return stacking_index(x, *bar) < stacking_index(x, *library); }))
      << "bar " << stacking_index(x, *bar) << " library " << stacking_index(x, *library);
}

}  // namespace
}  // namespace brivel::testing
