// The recorder bar in the real app, driven as a person would: the shortcut, real clicks at the
// elements' places on screen, a select chosen, a real press-and-drag; the native effects read
// back from X11, the recorder and the projects folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"
#include "integration/x11/fixture_client.h"
#include "proc/process.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json page_value(AppSession& a, const std::string& js) {
  auto r = a.eval("recorder", js);
  if (!r.ok() || !r->value("ok", false)) return json();
  return r->value("value", json());
}

bool wait_page(AppSession& a, const std::string& condition, std::chrono::milliseconds limit = 15s) {
  return eventually([&] { return page_value(a, "Boolean(" + condition + ")") == true; }, limit);
}

// Where an element's centre lies on screen: the window's origin plus its client rectangle
// times the device-pixel ratio.
struct ScreenPoint {
  int x = 0, y = 0;
};

std::optional<ScreenPoint> on_screen(AppSession& a, X11Probe& x, xcb_window_t bar, const std::string& selector,
                                     double fx = 0.5, double fy = 0.5) {
  json r = page_value(a, "(() => { const e = document.querySelector(" + json(selector).dump() +
                             "); if (!e) return null; const b = e.getBoundingClientRect();"
                             " return {x: b.left + b.width * " + std::to_string(fx) + ", y: b.top + b.height * " +
                             std::to_string(fy) + ", dpr: devicePixelRatio}; })()");
  auto origin = x.root_rect(bar);
  if (!r.is_object() || !origin) return std::nullopt;
  const double dpr = r["dpr"].get<double>();
  return ScreenPoint{origin->x + static_cast<int>(std::lround(r["x"].get<double>() * dpr)),
                     origin->y + static_cast<int>(std::lround(r["y"].get<double>() * dpr))};
}

// The viewable top-level windows (window manager frames, children of the root) stacked above
// w's own and holding the point p, but for `skip`'s: where a click through `skip` would land
// instead of on w. Empty when w is next below.
std::vector<xcb_window_t> stacked_over(X11Probe& x, xcb_window_t w, xcb_window_t skip, const ScreenPoint& p) {
  xcb_connection_t* c = x.connection();
  const int mine = x.stack_position(w), theirs = x.stack_position(skip);
  std::vector<xcb_window_t> over;
  auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr);
  if (!t) return over;
  const xcb_window_t* kids = xcb_query_tree_children(t);
  for (int i = mine + 1; i < xcb_query_tree_children_length(t); ++i) {
    if (i == theirs || !x.viewable(kids[i])) continue;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
    if (!g) continue;
    if (p.x >= g->x && p.y >= g->y && p.x < g->x + g->width && p.y < g->y + g->height) over.push_back(kids[i]);
    std::free(g);
  }
  std::free(t);
  return over;
}

bool click_at(const ScreenPoint& p) {
  return xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)}) == 0 && xdotool({"click", "1"}) == 0;
}

json node_check(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(BRIVEL_SOURCE_DIR) + "/web/tests/e2e/page_checks.mjs"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = proc::run_to_completion("node", argv, std::chrono::milliseconds(90s));
  if (!r) return json{{"ok", false}, {"error", r.error()}};
  return json::parse(r->out, nullptr, false);
}

// Chooses an entry of a select as a person's choice arrives: its value, then a bubbling change.
std::string choose(const std::string& selector, const std::string& value) {
  return "(() => { const s = document.querySelector(" + json(selector).dump() + "); s.value = " + json(value).dump() +
         "; s.dispatchEvent(new Event('change', {bubbles: true})); return s.value; })()";
}

TEST(RecorderBarApp, SetUpRecordSaveAndMoveTheBar) {
  FixtureClient fixture;  // keeps the display up and makes the window that vanishes
  X11Probe x;
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto bar = app_window(x, kRecorderTitle);
  ASSERT_TRUE(bar);
  ASSERT_TRUE(a.wait_for_output("映川已启动", 10s)) << a.output();

  // The shortcut shows the bar with the harness's display and microphone.
  ASSERT_EQ(xdotool({"key", "--clearmodifiers", "alt+shift+r"}), 0);
  ASSERT_TRUE(eventually([&] { return x.viewable(*bar); }, 10s)) << a.output();
  ASSERT_TRUE(wait_page(a, "[...document.querySelectorAll('.mic-select option')].some(o => o.textContent === 'FakeMic')"));
  json sources = invoke_from(a, "recorder", "list_capture_sources")["value"];
  ASSERT_TRUE(sources.is_array() && !sources.empty());
  const json& display = sources[0];
  ASSERT_EQ(display["kind"], "display");
  const std::string display_label = display["title"].get<std::string>() + (display["isPrimary"] == true ? "（主屏）" : "") +
                                    " · " + std::to_string(display["width"].get<int>()) + "×" +
                                    std::to_string(display["height"].get<int>());
  json shown = page_value(a,
                          "({ value: document.querySelector('.source-select').value,"
                          " first: document.querySelector('.source-select optgroup[label=\"显示器\"] option')?.textContent,"
                          " sound: document.querySelector('.pill[title^=\"系统声音\"]').title,"
                          " mics: [...document.querySelectorAll('.mic-select option')].map(o => [o.value, o.textContent]) })");
  EXPECT_EQ(shown["value"], display["id"]) << shown.dump();
  EXPECT_EQ(shown["first"], display_label) << shown.dump();
  EXPECT_EQ(shown["sound"], "系统声音（来自 TestSpeaker）");
  // The transparent strip above the bar lets a click through to the window beneath it.
  {
    auto strip = on_screen(a, x, *bar, ".recorder-bar", 0.5, 0.25);
    ASSERT_TRUE(strip);
    FixtureWindowSpec beneath_spec;
    beneath_spec.title = "条下的窗口";
    beneath_spec.x = static_cast<int16_t>(strip->x - 100);
    beneath_spec.y = static_cast<int16_t>(strip->y - 60);
    xcb_window_t beneath = fixture.create(beneath_spec);
    ASSERT_TRUE(fixture.wait_managed({beneath}));
    fixture.watch_button_presses(beneath);
    fixture.sync();
    std::optional<X11Probe::RootRect> under;
    ASSERT_TRUE(eventually([&] {  // where the manager put it: under the point of the strip
      under = x.root_rect(beneath);
      return under && under->x < strip->x && under->y < strip->y &&
             under->x + static_cast<int32_t>(under->width) > strip->x &&
             under->y + static_cast<int32_t>(under->height) > strip->y;
    })) << describe(under);
    // The page sends its input region once laid out; on a loaded machine that can come late.
    ASSERT_TRUE(eventually([&] { return !x.input_shape_takes(*bar, strip->x, strip->y); }, std::chrono::seconds(20)))
        << "the strip never left the window's input shape";
    // On a loaded machine one of the app's own windows can be mapped late over the new one:
    // the click must have the window beneath as the next one down.
    fixture.raise(beneath);
    std::vector<xcb_window_t> over;
    ASSERT_TRUE(eventually([&] { return (over = stacked_over(x, beneath, *bar, *strip)).empty(); }, 10s))
        << over.size() << " window(s) between the bar and the window beneath, the first " << over.front();
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(click_at(*strip));
    // The window manager holds a click on a window it frames until it has looked at it (its
    // click-to-focus grab); with every core busy and other app tests beside this one, the click
    // came later than five seconds (twice), and within twenty in every run since.
    EXPECT_TRUE(eventually([&] { return fixture.button_presses(beneath) == 1; }, 20s)) << "the strip took the click";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    if (took > 5s) std::printf("the click through the strip reached the window beneath after %lld ms\n", static_cast<long long>(took.count()));
    // The bar itself still takes its clicks.
    auto sound_button = on_screen(a, x, *bar, ".pill[title^=\"系统声音\"]");
    ASSERT_TRUE(sound_button);
    ASSERT_TRUE(click_at(*sound_button));
    EXPECT_TRUE(wait_page(a, "document.querySelector('.pill[title^=\"系统声音\"]').textContent === '系统声音 · 关'"));
    ASSERT_TRUE(click_at(*sound_button));
    EXPECT_TRUE(wait_page(a, "document.querySelector('.pill[title^=\"系统声音\"]').textContent === '系统声音'"));
    fixture.destroy(beneath);
    fixture.sync();
  }

  std::string mic_id;
  for (const auto& m : shown["mics"])
    if (m[1] == "FakeMic") mic_id = m[0].get<std::string>();
  ASSERT_FALSE(mic_id.empty()) << shown.dump();
  EXPECT_EQ(page_value(a, choose(".mic-select", mic_id)), mic_id);
  ASSERT_TRUE(wait_page(a, "document.querySelector('.mic-select').title === '麦克风：FakeMic'"));

  // The record button, clicked where it shows.
  auto record = on_screen(a, x, *bar, ".btn-record");
  ASSERT_TRUE(record);
  ASSERT_TRUE(click_at(*record));
  ASSERT_TRUE(wait_page(a, "document.querySelector('.rec-indicator.rec-pulse')")) << a.output();
  EXPECT_EQ(invoke_from(a, "recorder", "recorder_state")["value"]["phase"], "recording");
  EXPECT_TRUE(wait_page(a, "document.querySelector('.level-meter[title=\"麦克风输入电平\"]')"));
  EXPECT_EQ(page_value(a, "[...document.querySelectorAll('.audio-badges > span')].map(s => s.textContent).join('')"), "声麦");
  const json first = page_value(a, "document.querySelector('.elapsed').textContent");
  EXPECT_TRUE(wait_page(a, "document.querySelector('.elapsed').textContent !== " + first.dump(), 10s)) << first;

  // Pause and resume.
  page_value(a, "document.querySelector('.pill[title=\"暂停\"]').click()");
  EXPECT_TRUE(wait_page(a, "document.querySelector('.pill[title=\"继续\"]') && !document.querySelector('.rec-pulse')"));
  EXPECT_FALSE(page_value(a, "Boolean(document.querySelector('.level-meter'))").get<bool>());
  page_value(a, "document.querySelector('.pill[title=\"继续\"]').click()");
  EXPECT_TRUE(wait_page(a, "document.querySelector('.rec-pulse') && document.querySelector('.pill[title=\"暂停\"]')"));

  // Stop: the saving view, then the set-up view again and the project in the library.
  page_value(a,
             "(() => { window.__sawSaving = false; new MutationObserver(() => {"
             " if (document.querySelector('.finalizing .spinner')) window.__sawSaving = true; })"
             ".observe(document.body, {subtree: true, childList: true}); return true; })()");
  auto stop = on_screen(a, x, *bar, ".btn-stop");
  ASSERT_TRUE(stop);
  ASSERT_TRUE(click_at(*stop));
  ASSERT_TRUE(wait_page(a, "document.querySelector('.btn-record')", 60s)) << a.output();
  EXPECT_EQ(page_value(a, "window.__sawSaving"), true);
  EXPECT_EQ(page_value(a, "Boolean(document.querySelector('.error-toast'))"), false);
  json projects = invoke_from(a, "library", "list_projects")["value"];
  ASSERT_EQ(projects.size(), 1u) << projects.dump();
  EXPECT_TRUE(std::filesystem::exists(a.data_home() / "com.brivel.app" / "projects" /
                                      projects[0]["id"].get<std::string>() / "screen.mp4"));

  // A window that is listed and then gone: the start's refusal shows whole inside the window.
  FixtureWindowSpec spec;
  spec.title = "即将关闭的窗口";
  spec.x = 200;
  spec.y = 200;
  xcb_window_t doomed = fixture.create(spec);
  ASSERT_TRUE(fixture.wait_managed({doomed}));
  const std::string doomed_id = "window:" + std::to_string(doomed);
  EXPECT_TRUE(eventually([&] {
    invoke_from(a, "recorder", "show_recorder");  // each showing refreshes the lists
    return wait_page(a, "document.querySelector('.source-select option[value=\"" + doomed_id + "\"]')", 3s);
  }, 20s));
  EXPECT_EQ(page_value(a, choose(".source-select", doomed_id)), doomed_id);
  fixture.destroy(doomed);
  fixture.sync();
  record = on_screen(a, x, *bar, ".btn-record");
  ASSERT_TRUE(record);
  ASSERT_TRUE(click_at(*record));
  ASSERT_TRUE(wait_page(a, "document.querySelector('.error-toast')", 20s))
      << "recorder " << invoke_from(a, "recorder", "recorder_state").dump() << ", source "
      << page_value(a, "document.querySelector('.source-select')?.value").dump() << ", bar "
      << page_value(a, "document.body.innerText").dump() << "\n"
      << a.output();
  json toast = page_value(
      a,
      "(() => { const t = document.querySelector('.error-toast'); const m = t.querySelector('.message');"
      " const r = t.getBoundingClientRect(); const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
      " return { text: m.textContent, whole: m.scrollWidth <= m.clientWidth, dismiss: t.querySelector('.dismiss').textContent,"
      " inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, onTop: t.contains(hit),"
      " viewport: [innerWidth, innerHeight] }; })()");
  EXPECT_FALSE(toast["text"].get<std::string>().empty()) << toast.dump();
  EXPECT_EQ(toast["whole"], true) << toast.dump();
  EXPECT_EQ(toast["inside"], true) << toast.dump();
  EXPECT_EQ(toast["onTop"], true) << toast.dump();
  EXPECT_EQ(toast["dismiss"], "点击关闭");
  EXPECT_EQ(toast["viewport"], json::array({960, 128}));
  EXPECT_EQ(invoke_from(a, "recorder", "recorder_state")["value"]["phase"], "idle");

  // A picture of the bar with its toast (transparent parts are black without a compositor).
  auto rect = x.root_rect(*bar);
  ASSERT_TRUE(rect);
  const std::string picture = std::string(BRIVEL_BUILD_DIR) + "/recorder-bar.png";
  const char* display_name = std::getenv("DISPLAY");
  auto grab = proc::run_to_completion(
      "ffmpeg", {"-y", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                 std::to_string(rect->width) + "x" + std::to_string(rect->height), "-i",
                 std::string(display_name ? display_name : ":0") + "+" + std::to_string(rect->x) + "," +
                     std::to_string(rect->y),
                 "-frames:v", "1", picture},
      std::chrono::milliseconds(30s));
  EXPECT_TRUE(grab && grab->code == 0) << (grab ? grab->err : grab.error());

  // The record button's text is drawn with the CJK face alone.
  json fonts = node_check({"fonts", std::to_string(a.devtools_port()), "recorder", ".btn-record"});
  ASSERT_EQ(fonts["ok"], true) << fonts.dump();
  ASSERT_EQ(fonts["fonts"].size(), 1u) << fonts.dump();
  EXPECT_EQ(fonts["fonts"][0]["familyName"], "Noto Sans CJK SC") << fonts.dump();

  // The app's engine keeps every rule and declaration of the sheet that Debian's Chromium keeps.
  json sheet = node_check({"sheet", std::to_string(a.devtools_port()), "recorder",
                              std::string(BRIVEL_SOURCE_DIR) + "/web/dist"});
  ASSERT_EQ(sheet["ok"], true) << sheet.dump();
  EXPECT_GT(sheet["reference"].get<int>(), 100) << sheet.dump();
  EXPECT_EQ(sheet["missing"], json::array()) << sheet.dump();
  EXPECT_EQ(sheet["emptied"], json::array()) << sheet.dump();
  // Only the reset's height for a date field's value, which that engine does not take on the
  // pseudo-element; no page has a date field.
  EXPECT_EQ(sheet["dropped"], json::array({"@base » ::-webkit-date-and-time-value { min-height }"})) << sheet.dump();

  // The toast goes with a click on it.
  page_value(a, "document.querySelector('.error-toast').click()");
  ASSERT_TRUE(wait_page(a, "!document.querySelector('.error-toast')"));

  // A press on the background moves the window by the pointer's offset; one on a button does not.
  auto before = x.root_rect(*bar);
  auto logo = on_screen(a, x, *bar, ".logo-dot");
  ASSERT_TRUE(before && logo);
  ASSERT_EQ(xdotool({"mousemove", std::to_string(logo->x), std::to_string(logo->y)}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  std::this_thread::sleep_for(300ms);  // the press reaches the page and the move starts
  for (int step = 1; step <= 4; ++step) {
    ASSERT_EQ(xdotool({"mousemove", std::to_string(logo->x + 25 * step), std::to_string(logo->y - 10 * step)}), 0);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  std::optional<X11Probe::RootRect> after;
  EXPECT_TRUE(eventually([&] {
    after = x.root_rect(*bar);
    return same_rect(after, before->x + 100, before->y - 40, before->width, before->height);
  })) << describe(before) << " → " << describe(after);

  before = x.root_rect(*bar);
  auto sound = on_screen(a, x, *bar, ".pill[title^=\"系统声音\"]", 0.2);
  ASSERT_TRUE(before && sound);
  ASSERT_EQ(xdotool({"mousemove", std::to_string(sound->x), std::to_string(sound->y)}), 0);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(xdotool({"mousemove", std::to_string(sound->x + 60), std::to_string(sound->y - 30)}), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(same_rect(x.root_rect(*bar), before->x, before->y, before->width, before->height))
      << describe(before) << " → " << describe(x.root_rect(*bar));
}

}  // namespace
}  // namespace brivel::testing
