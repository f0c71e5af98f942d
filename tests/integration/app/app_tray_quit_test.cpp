// "退出映川" picked from the real tray menu in the middle of a recording: the recording is
// stopped and finalised before the process leaves, with exit code 0, and the project is in
// the library afterwards. The test runs its own XEmbed tray host (trayer) so the app's icon
// is embedded and can be right-clicked like on a desktop.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "integration/support/app_session.h"
#include "recorder/finalize/manifest.h"
#include "util/text_file.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The harness's display, read through the test's own connection.
class XTree {
 public:
  // xcb_connect() hands back a connection object even when it fails, so ok() has to be checked
  // before the other methods are used. The null arguments take the display from the DISPLAY
  // variable and the default authorisation.
  XTree() : c_(xcb_connect(nullptr, nullptr)) {}
  ~XTree() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // A tray host announces itself by owning this selection, so no owner means no host is ready on
  // screen 0 yet. The reply is allocated by xcb and is null on an error; free() accepts both
  // cases.
  bool tray_selection_owned() {
    xcb_atom_t sel = atom("_NET_SYSTEM_TRAY_S0");
    auto* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, sel), nullptr);
    bool owned = r && r->owner != XCB_NONE;
    free(r);
    return owned;
  }

  // The position is relative to the root window because xdotool moves the pointer in those
  // coordinates. For x = 1000 and width = 32 the test clicks at 1016, the middle of the icon.
  struct Found {
    xcb_window_t window;
    int16_t x, y;  // on the root
    uint16_t width, height;
  };

  // A viewable window of `pid` somewhere below a window of `host_pid`: the embedded icon.
  std::optional<Found> embedded_window(uint32_t pid, uint32_t host_pid) {
    // The walk starts at the root, outside any host window, so it does not depend on where the
    // host's window sits in the tree.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    return search(root, pid, host_pid, false);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }

  // Asks for one 32-bit item, so a usable answer is exactly 4 bytes. A window without the
  // property, or one that has already gone, gives nullopt, which compares unequal to both pids in
  // search().
  std::optional<uint32_t> pid_of(xcb_window_t w) {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
                                     nullptr);
    std::optional<uint32_t> pid;
    if (r && xcb_get_property_value_length(r) == 4) pid = *static_cast<uint32_t*>(xcb_get_property_value(r));
    free(r);
    return pid;
  }

  std::optional<Found> search(xcb_window_t w, uint32_t pid, uint32_t host_pid, bool below_host) {
    std::optional<uint32_t> owner = pid_of(w);
    // The flag is passed by value, so it holds for this window and its descendants but not for its
    // siblings. That keeps the app's ordinary windows, which are not under the host, from being
    // taken for the icon.
    if (owner == host_pid) below_host = true;
    if (below_host && owner == pid) {
      auto* attrs = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
      auto* geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
      auto* pos = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root, 0, 0), nullptr);
      std::optional<Found> f;
      // A reply may be null if the window disappears between the requests. Unmapped windows and
      // those one pixel wide are passed over, and the search goes on through their children.
      if (attrs && geo && pos && attrs->map_state == XCB_MAP_STATE_VIEWABLE && geo->width > 1)
        f = Found{w, pos->dst_x, pos->dst_y, geo->width, geo->height};
      free(attrs);
      free(geo);
      free(pos);
      if (f) return f;
    }
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    if (!tree) return std::nullopt;
    // The children array lies inside the reply, so it is copied before the reply is freed and the
    // recursion begins.
    std::vector<xcb_window_t> children(xcb_query_tree_children(tree),
                                       xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
    free(tree);
    for (xcb_window_t child : children)
      if (auto f = search(child, pid, host_pid, below_host)) return f;
    return std::nullopt;
  }

  xcb_connection_t* c_;
};

// Uses EXPECT, so a failing call is recorded with xdotool's error text and the test continues to
// its later checks.
void xdotool(const std::vector<std::string>& args) {
  auto r = proc::run_to_completion("xdotool", args, 10s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
}

TEST(AppTrayQuit, QuitFromTheTrayMenuFinishesTheRecordingFirst) {
  XTree x;
  ASSERT_TRUE(x.ok());
  proc::SpawnOptions host;
  host.program = "trayer";
  host.args = {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType",
               "true", "--transparent", "false"};
  auto trayer = proc::spawn(host);
  ASSERT_TRUE(trayer.ok()) << trayer.error();
  // A failed ASSERT returns from the test body, so the kill sits in a destructor that runs on that
  // path too. Locals are destroyed in reverse order, which means the app sessions declared below
  // go before the tray host does.
  struct KillOnExit {
    proc::Child& c;
    ~KillOnExit() { c.kill(); }
  } kill_trayer{*trayer};
  // The host has to own the selection before the app starts, so the app finds a tray from the
  // beginning. Polls every 50 ms for up to 10 s.
  for (auto until = Clock::now() + 10s; Clock::now() < until && !x.tray_selection_owned();)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(x.tray_selection_owned()) << "trayer did not take the tray selection";

  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto sources = a.eval("recorder", "window.__BRIVEL__.invoke('list_capture_sources')", 60s);
  ASSERT_TRUE(sources.ok() && (*sources)["ok"].get<bool>());
  // The first listed source is recorded; its id is pasted into the script of the next call.
  std::string display = (*sources)["value"][0]["id"];
  auto started = a.eval("recorder",
                        "window.__BRIVEL__.invoke('start_recording', {sourceId: '" + display + "', systemAudio: true})",
                        60s);
  ASSERT_TRUE(started.ok() && (*started)["ok"].get<bool>()) << (started.ok() ? started->dump() : started.error());
  std::string id = (*started)["value"]["projectId"];

  std::optional<XTree::Found> icon;
  for (auto until = Clock::now() + 10s; Clock::now() < until && !icon; std::this_thread::sleep_for(100ms))
    icon = x.embedded_window(static_cast<uint32_t>(a.pid()), static_cast<uint32_t>(trayer->pid()));
  ASSERT_TRUE(icon) << "the app's icon is not embedded in the tray host\n" << a.output();
  std::this_thread::sleep_for(2s);  // some recording to finalise

  // Right click opens the menu; Up from no selection lands on its last item, "退出映川".
  xdotool({"mousemove", std::to_string(icon->x + icon->width / 2), std::to_string(icon->y + icon->height / 2)});
  xdotool({"click", "3"});
  // Gives the menu time to open and take the keyboard before the keys are sent.
  std::this_thread::sleep_for(500ms);
  xdotool({"key", "Up"});
  xdotool({"key", "Return"});

  // Nothing here stops the recording or the app directly: the menu item alone has to lead to the
  // exit.
  auto code = a.wait_exit(40s);
  ASSERT_TRUE(code) << "the app did not exit\n" << a.output();
  EXPECT_EQ(*code, 0) << a.output();

  auto folder = a.data_home() / "com.brivel.app/projects" / id;
  auto text = read_text_file(folder / "project.json");
  ASSERT_TRUE(text.ok()) << text.error() << a.output();
  auto manifest = recorder::parse_project_manifest(*text);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->id, id);
  // The 2 s wait alone is enough for this at any rate above 15 frames a second.
  EXPECT_GT(manifest->capture.frames_encoded, 30u);
  // The recording was started with systemAudio set to true, so the manifest has to report audio.
  EXPECT_TRUE(manifest->capture.has_audio) << *text;

  // A second start of the app on the same library lists it.
  auto again = AppSession::start({.env = {{"XDG_DATA_HOME", a.data_home().string()}}});
  // Pointing XDG_DATA_HOME at the first session's directory makes the new process read what the
  // old one left on disk, so the list cannot come from memory.
  ASSERT_TRUE(again.ok()) << again.error();
  auto listed = (*again)->eval("library", "window.__BRIVEL__.invoke('list_projects')", 60s);
  ASSERT_TRUE(listed.ok() && (*listed)["ok"].get<bool>()) << (listed.ok() ? listed->dump() : listed.error());
  // Exactly one entry: the quit neither lost the project nor left a second one.
  ASSERT_EQ((*listed)["value"].size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)["value"][0]["id"], id);
  EXPECT_EQ((*listed)["value"][0]["hasAudio"], true) << listed->dump();
}

}  // namespace
}  // namespace brivel::testing
