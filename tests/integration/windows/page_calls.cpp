/*
 * Runs JavaScript snippets in the app's pages and returns their results as JSON. Heard events live
 * in each page's own window.__heard: keep_events installs the listeners that fill it, and heard
 * and wait_heard read it back. So keep_events has to run before the action whose events are
 * wanted. The X window and xdotool helpers work without the pages.
 */
#include "integration/windows/page_calls.h"

#include <gtest/gtest.h>

#include <thread>

#include "proc/process.h"

namespace brivel::testing {

using nlohmann::json;

namespace {

json eval_value(AppSession& app, const std::string& page, const std::string& js) {
  auto r = app.eval(page, js);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  // A reply can arrive and still carry a script failure, so both levels are checked; these are
  // non-fatal, and the caller goes on.
  EXPECT_TRUE(r->value("ok", false)) << r->dump();
  return r->value("value", json());
}

}  // namespace

json invoke_from(AppSession& app, const std::string& page, const std::string& command, const json& args) {
  auto r = app.eval(page, "window.__BRIVEL__.invoke(" + json(command).dump() + ", " + args.dump() + ")");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : json();
}

void keep_events(AppSession& app, const std::string& page, const std::vector<std::string>& events) {
  // Calling this again for a name empties its list.
  eval_value(app, page,
             "Promise.all(" + json(events).dump() + ".map(name => { window.__heard = window.__heard || {};"
             " window.__heard[name] = [];"
             " return window.__BRIVEL__.listen(name, ev => window.__heard[name].push(ev.payload)); }))"
             ".then(() => true)");
}

json heard(AppSession& app, const std::string& page, const std::string& event) {
  return eval_value(app, page, "(window.__heard || {})[" + json(event).dump() + "] || []");
}

json wait_heard(AppSession& app, const std::string& page, const std::string& event, size_t count,
                std::chrono::milliseconds limit) {
  // Running out of time is no failure here: the shorter list comes back, so callers check its size
  // or contents.
  auto until = std::chrono::steady_clock::now() + limit;
  json got = heard(app, page, event);
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    got = heard(app, page, event);
  }
  return got;
}

std::optional<xcb_window_t> app_window(X11Probe& x, const std::string& title) {
  auto ws = x.windows_titled(title);
  if (ws.empty()) return std::nullopt;
  return ws.front();
}

bool same_rect(const std::optional<X11Probe::RootRect>& a, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  // A missing rectangle matches nothing, so polling callers simply try again.
  return a && a->x == x && a->y == y && a->width == w && a->height == h;
}

std::string describe(const std::optional<X11Probe::RootRect>& r) {
  if (!r) return "(no window)";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

int xdotool(const std::vector<std::string>& args) {
  auto r = proc::run_to_completion("xdotool", args, std::chrono::seconds(10));
  // -1 stands for a run that gave no result.
  return r ? r->code : -1;
}

}  // namespace brivel::testing
