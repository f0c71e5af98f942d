// The library page in the real app, driven as a person would: the pointer and keys through
// xdotool on the real window, DevTools only to read the page and to find where things are.
#include <gtest/gtest.h>

#include <thread>

#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

json value_of(AppSession& app, const std::string& page, const std::string& js, std::chrono::seconds limit = 30s) {
  auto r = app.eval(page, js, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  EXPECT_TRUE(r->value("ok", false)) << r->dump();
  return r->value("value", json());
}

// Waits inside the page until `condition` (an expression) holds; its value then, or false.
json wait_page(AppSession& app, const std::string& page, const std::string& condition, int limit_ms = 20000) {
  const std::string js = "new Promise((done) => { const t0 = Date.now(); const tick = () => { let v = false;"
                         " try { v = (" +
                         condition +
                         "); } catch (e) { v = false; }"
                         " if (v) done(v); else if (Date.now() - t0 > " +
                         std::to_string(limit_ms) + ") done(false); else setTimeout(tick, 100); }; tick(); })";
  return value_of(app, page, js, std::chrono::seconds(limit_ms / 1000 + 30));
}

std::string text_of(AppSession& app, const std::string& selector) {
  json v = value_of(app, "library", "document.querySelector(" + json(selector).dump() + ")?.textContent ?? null");
  return v.is_string() ? v.get<std::string>() : "(none)";
}

std::string two(long n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The page's duration text: m:ss, or h:mm:ss from an hour on.
std::string duration_text(double secs) {
  long t = secs > 0 ? static_cast<long>(secs) : 0;
  long h = t / 3600, m = (t % 3600) / 60, s = t % 60;
  return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(s) : std::to_string(m) + ":" + two(s);
}

class LibraryDriver {
 public:
  LibraryDriver(AppSession& app, X11Probe& x, xcb_window_t window) : app_(app), x_(x), window_(window) {}

  // The screen point at the centre of the element: the client window's origin plus the client rect.
  std::pair<int, int> point_of(const std::string& selector) {
    json r = value_of(app_, "library",
                      "(() => { const r = document.querySelector(" + json(selector).dump() +
                          ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    auto origin = x_.root_rect(window_);
    EXPECT_TRUE(origin.has_value());
    if (!origin || !r.is_array()) return {0, 0};
    return {origin->x + static_cast<int>(r[0].get<double>()), origin->y + static_cast<int>(r[1].get<double>())};
  }

  void activate() { EXPECT_EQ(xdotool({"windowactivate", "--sync", std::to_string(window_)}), 0); }

  void click(const std::string& selector, const char* button = "1") {
    auto [px, py] = point_of(selector);
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", button}), 0);
  }

  void key(const std::string& keys) { EXPECT_EQ(xdotool({"key", "--clearmodifiers", keys}), 0); }
  void type(const std::string& text) { EXPECT_EQ(xdotool({"type", "--delay", "20", text}), 0); }

  // Waits for a box titled like the library window (ours are) other than the window itself.
  bool wait_box(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (xcb_window_t w : x_.windows_titled(kLibraryTitle))
        if (w != window_ && x_.viewable(w)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  int calls_of(const std::string& command) {
    json v = value_of(app_, "library",
                      "(window.__calls || []).filter((c) => c === " + json(command).dump() + ").length");
    return v.is_number() ? v.get<int>() : -1;
  }

 private:
  AppSession& app_;
  X11Probe& x_;
  xcb_window_t window_;
};

// Counts the library page's commands from here on (the page reads window.__BRIVEL__ per call).
constexpr const char* kCountCalls =
    "(() => { const b = window.__BRIVEL__; const invoke = b.invoke.bind(b); window.__calls = [];"
    " b.invoke = (c, a) => { window.__calls.push(c); return invoke(c, a); }; return true; })()";

TEST(AppLibraryPage, ARecordingsCardThenRenameSaveOpenAndDeleteByPointerAndKeys) {
  auto started = AppSession::start();
  ASSERT_TRUE(started.ok()) << started.error();
  AppSession& app = **started;
  const fs::path projects = app.data_home() / "com.brivel.app/projects";

  // The empty state; a marker shows the card below arrives in this same document.
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.empty-state .empty-title')?.textContent"),
            json("还没有录制"));
  value_of(app, "library", "(window.__marker = 'kept')");

  json sources = value_of(app, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  ASSERT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  json start = value_of(app, "recorder",
                        "window.__BRIVEL__.invoke('start_recording', {sourceId: " + sources[0]["id"].dump() +
                            ", fps: 30, systemAudio: false, micDevice: null, crop: null})",
                        90s);
  ASSERT_TRUE(start.is_object()) << start.dump() << app.output();
  const std::string id = start["projectId"];
  std::this_thread::sleep_for(2s);
  value_of(app, "recorder", "window.__BRIVEL__.invoke('stop_recording')", 60s);

  ASSERT_EQ(wait_page(app, "library", "document.querySelectorAll('.project-card').length === 1", 60000), json(true))
      << app.output();
  EXPECT_EQ(value_of(app, "library", "window.__marker"), json("kept"));
  json listed = value_of(app, "library", "window.__BRIVEL__.invoke('list_projects')");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const json& summary = listed[0];
  EXPECT_EQ(summary["id"], id);
  EXPECT_EQ(text_of(app, ".card-title"), summary["title"].get<std::string>());
  const std::string meta = summary["createdAt"].get<std::string>().substr(0, 10) + " · " +
                           std::to_string(summary["width"].get<int>()) + "×" +
                           std::to_string(summary["height"].get<int>()) +
                           (summary["hasAudio"].get<bool>() ? " · 有声音" : "");
  EXPECT_EQ(text_of(app, ".card-meta"), meta);
  EXPECT_EQ(text_of(app, ".card-duration"), duration_text(summary["durationSecs"].get<double>()));

  // From the recorder bar's way in, as a person comes back to the library.
  value_of(app, "recorder", "window.__BRIVEL__.invoke('open_library', {projectId: null})");
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto window = app_window(x, kLibraryTitle);
  ASSERT_TRUE(window.has_value());
  LibraryDriver lib(app, x, *window);
  std::this_thread::sleep_for(2s);  // the library is shown again a moment after set-up
  lib.activate();
  value_of(app, "library", kCountCalls);

  // Rename: select all, an ASCII title, Return.
  const fs::path manifest = projects / id / "project.json";
  lib.click(".card-actions .icon-btn:not(.danger)");
  ASSERT_EQ(wait_page(app, "library", "document.activeElement?.className === 'rename-input'"), json(true));
  lib.key("ctrl+a");
  lib.type("Demo take 2");
  lib.key("Return");
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.card-title')?.textContent === 'Demo take 2'"),
            json(true));
  EXPECT_EQ(json::parse(read_file(manifest))["title"], "Demo take 2");
  EXPECT_EQ(lib.calls_of("rename_project"), 1);

  // Escape sends nothing.
  lib.click(".card-actions .icon-btn:not(.danger)");
  ASSERT_EQ(wait_page(app, "library", "document.activeElement?.className === 'rename-input'"), json(true));
  lib.key("ctrl+a");
  lib.type("Not this");
  lib.key("Escape");
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.rename-input') === null"), json(true));
  EXPECT_EQ(text_of(app, ".card-title"), "Demo take 2");
  EXPECT_EQ(lib.calls_of("rename_project"), 1);
  EXPECT_EQ(json::parse(read_file(manifest))["title"], "Demo take 2");

  // Save a copy: the native menu's first item, then a path in the save dialog.
  TempDir out;
  const fs::path copy = out.path() / "copy.mp4";
  lib.click(".card-thumb", "3");
  std::this_thread::sleep_for(700ms);  // the menu is a native one: nothing in the page to wait on
  lib.key("Down");
  lib.key("Return");
  std::this_thread::sleep_for(1500ms);  // the save dialog opens from the native side
  lib.key("ctrl+a");
  lib.type(copy.string());
  lib.key("Return");
  ASSERT_EQ(wait_page(app, "library",
                      "document.querySelector('.library-file-notice')?.textContent === " +
                          json("已另存为：" + copy.string()).dump(),
                      30000),
            json(true))
      << text_of(app, ".library-file-notice") << app.output();
  EXPECT_EQ(lib.calls_of("save_project_video_as"), 1);
  EXPECT_EQ(read_file(copy), read_file(projects / id / "screen.mp4"));

  // Alt+Shift+E opens the newest project; a reload of the page opens it again from the slot.
  lib.key("alt+shift+e");
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.editor-view .player-title')?.textContent"),
            json("Demo take 2"));
  (void)app.eval("library", "(location.reload(), true)");
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.editor-view .player-title')?.textContent"),
            json("Demo take 2"));
  EXPECT_EQ(value_of(app, "library", "window.__marker ?? null"), json());
  lib.activate();
  lib.click(".editor-top .btn-back");
  ASSERT_EQ(wait_page(app, "library", "document.querySelectorAll('.project-card').length === 1"), json(true));

  // Delete: Escape in the box keeps the project (the page waits on the box meanwhile).
  lib.click(".card-actions .icon-btn.danger");
  ASSERT_TRUE(lib.wait_box());
  lib.key("Escape");
  ASSERT_EQ(wait_page(app, "library", "document.querySelectorAll('.project-card').length === 1"), json(true));
  EXPECT_TRUE(fs::exists(projects / id));

  // Return confirms: the folder goes and the empty state comes back.
  lib.click(".card-actions .icon-btn.danger");
  ASSERT_TRUE(lib.wait_box());
  lib.key("Return");
  ASSERT_EQ(wait_page(app, "library", "document.querySelector('.empty-state') !== null"), json(true))
      << app.output();
  EXPECT_FALSE(fs::exists(projects / id));
}

}  // namespace
}  // namespace brivel::testing
