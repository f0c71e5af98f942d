// The real app under the harness's Xvfb + openbox, driven through its pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/app_config.h"
#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"

namespace brivel::testing {
namespace {

using namespace std::chrono_literals;

// Each pair joins a page's label, which eval takes, to its window's title, which the X11 lookups
// take. The library's title also begins the other five, so expecting a single hit for it relies on
// whole titles being compared.
const std::vector<std::pair<std::string, std::string>> kWindows = {
    {"library", "映川"},           {"recorder", "映川 · 录制"}, {"area-picker", "映川 · 选区"},
    {"area-frame", "映川 · 框选范围"}, {"camera", "映川 · 摄像头"}, {"annotation", "映川 · 标注"},
};

// The search resumes one character past each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". The needle must not be empty, since an empty one matches at every position and yields
// size() + 1.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}


// One running app serves every test of this fixture, so page globals, listeners and the collected
// output carry over from one test to the next. A test that needs its own environment or a fresh
// start uses a plain TEST with its own session instead.
class ShellApp : public ::testing::Test {
 protected:
  // A failed start is only recorded here; SetUp then reports its text in each test.
  static void SetUpTestSuite() {
    auto s = AppSession::start();
    if (!s) {
      start_error = new std::string(s.error());
      return;
    }
    // Ownership leaves the smart pointer for the static raw pointer, and TearDownTestSuite gives
    // it back with delete. After a failed start that delete meets a null pointer, which does
    // nothing.
    app = s->release();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
  }
  // A fatal failure in SetUp makes googletest skip the test body, which is why the bodies use app
  // without checking it.
  void SetUp() override {
    ASSERT_TRUE(app) << (start_error ? *start_error : "");
  }
  // Two layers can fail: the evaluation itself, which leaves r without a value, and the expression
  // inside the page, which clears "ok". Both are recorded with EXPECT because ASSERT cannot be
  // used in a function that returns a value. The caller therefore carries on, with null after the
  // first kind of failure.
  static nlohmann::json eval_ok(const std::string& label, const std::string& expr) {
    auto r = app->eval(label, expr);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return nullptr;
    EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
    return (*r)["value"];
  }
  static AppSession* app;
  static std::string* start_error;
};
AppSession* ShellApp::app = nullptr;
std::string* ShellApp::start_error = nullptr;

TEST_F(ShellApp, SixWindowsOnlyTheLibraryMapped) {
  X11Probe x;
  ASSERT_TRUE(x.ok());
  for (const auto& [label, title] : kWindows) {
    SCOPED_TRACE(label);
    auto found = x.windows_titled(title);
    // Fatal, because found[0] below and the size-hint lookup after the loop both need the window
    // to exist.
    ASSERT_EQ(found.size(), 1u) << title;
    xcb_window_t w = found[0];
    // Mapping is checked for all six. In the decoration check that follows, a library window
    // without a Motif hint passes, as value_or(1) reads it as decorated, while an overlay must
    // carry an explicit 0.
    EXPECT_EQ(x.viewable(w), label == "library");
    // Undecorated overlays (their _NET_WM_STATE and size hints are written when they are
    // shown; the in-process shell test looks at those).
    if (label == "library") EXPECT_NE(x.motif_decorations(w).value_or(1), 0u);
    else EXPECT_EQ(x.motif_decorations(w), std::optional<uint32_t>(0));
  }
  auto hints = x.size_hints(x.windows_titled("映川")[0]);
  EXPECT_TRUE(hints.has_min);
  EXPECT_EQ(hints.min_w, 860);
  EXPECT_EQ(hints.min_h, 560);
}

// The overlays are kept out of captures on this stack (Composite, BGRX root): no warning.
TEST_F(ShellApp, CaptureExclusionSucceedsWithoutAWarning) {
  std::string out = app->output();
  EXPECT_EQ(count_of(out, "设置采集排除失败"), 0u) << out;
  // Finding the ready line shows that the output was really collected; on an empty text the count
  // of zero above would pass as well.
  EXPECT_NE(out.find("映川已启动"), std::string::npos);
}

// A person at the terminal sees one ready line, and none of Qt WebEngine's start-up dump
// (the fixture's BRIVEL_LOG asks for debug of the shell only).
TEST_F(ShellApp, TheTerminalSaysReadyOnceWithoutWebEnginesDump) {
  ASSERT_TRUE(app->wait_for_output("页面已全部加载", std::chrono::seconds(30))) << app->output();
  // Taken once after the wait, so that all the checks below judge the same text.
  std::string out = app->output();
  EXPECT_EQ(count_of(out, "页面已全部加载"), 1u) << out;
  // The whole record is matched, with level, target and page count; the 6 has to follow the number
  // of entries in kWindows.
  EXPECT_NE(out.find(" INFO brivel_lib::shell: 页面已全部加载 pages=6"), std::string::npos) << out;
  EXPECT_EQ(out.find("qt.webenginecontext"), std::string::npos) << out;
  EXPECT_EQ(out.find("Init Parameters"), std::string::npos) << out;
}

TEST_F(ShellApp, BothShortcutsAreHeld) {
  X11Probe x;
  // X lets only one client hold a passive grab on a key combination, so the probe's own attempt
  // failing is the evidence that the combination is taken.
  EXPECT_FALSE(x.grab_alt_shift('r'));
  EXPECT_FALSE(x.grab_alt_shift('e'));
  EXPECT_EQ(count_of(app->output(), "全局热键注册失败"), 0u);
  // The grab shows only that some client holds the keys. The shell's own answer, and the hint the
  // library draws, show that the app knows it is the holder.
  auto held = app->eval("library", "window.__BRIVEL__.invoke('record_shortcut_registered')");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["value"], true) << held->dump();
  auto hint = app->eval("library", "document.querySelector('.hotkey-hint')?.textContent ?? null");
  ASSERT_TRUE(hint) << hint.error();
  EXPECT_EQ((*hint)["value"], "Alt+Shift+R 快速录制") << hint->dump();
}

TEST_F(ShellApp, EveryPageInvokesWithItsOwnLabel) {
  for (const auto& [label, title] : kWindows) {
    // The call passes only a value, so the label in the answer has to come from the bridge. A
    // mix-up between pages would show up as another page's label.
    auto v = eval_ok(label, "window.__BRIVEL__.invoke('__bridge_echo', {value: document.title})");
    EXPECT_EQ(v["label"], label);
    EXPECT_EQ(v["value"], title);
  }
}

// A call of one long text goes to the shell as that text, not inside JSON; it must arrive
// whole, characters beyond ASCII and beyond the BMP included, as a short one does.
TEST_F(ShellApp, ALongSoleTextArrivesWhole) {
  // The comparison runs inside the page and only its verdict and the length come back, so the
  // return path does not have to carry the long text for the check to hold.
  auto v = eval_ok("library",
                   "(async () => { const t = '映川 \"\\\\ 😀 '.repeat(4000) + 'A'.repeat(40000);"
                   " const r = await window.__BRIVEL__.invoke('__bridge_echo', {value: t});"
                   " return [r.label, r.value === t, t.length]; })()");
  // JavaScript counts UTF-16 units: the repeated piece is two Chinese characters, a quote, a
  // backslash, three spaces and an emoji of two units, making 9. So 4000 * 9 + 40000 = 76000.
  EXPECT_EQ(v, (nlohmann::json{"library", true, 4000 * 9 + 40000}));
}

TEST_F(ShellApp, RejectionCarriesTheBareMessage) {
  // typeof is returned along with the reason because an Error object with the same message would
  // not do: pages receive a plain string.
  auto v = eval_ok("library",
                   "window.__BRIVEL__.invoke('delete_project', {id: 'nope'}).then(() => 'resolved', (e) => [typeof e, e])");
  EXPECT_EQ(v, (nlohmann::json{"string", "项目不存在"}));
  v = eval_ok("recorder", "window.__BRIVEL__.invoke('__bridge_echo', {fail: '设备忙'}).catch((e) => e)");
  EXPECT_EQ(v, "设备忙");
}

TEST_F(ShellApp, WorkerThreadEventsReachHiddenPagesInOrder) {
  // Listeners in two hidden pages; the emitting thread is a worker started by the command.
  eval_ok("camera",
          "(window.__got = [], window.__BRIVEL__.listen('bridge-test://order', (e) => window.__got.push(e.payload))"
          ".then(() => true))");
  // Both listen calls are awaited before the emit, since events sent earlier would be missed. The
  // loop then polls up to 100 times at 20 ms, about two seconds, because the command's answer may
  // arrive before the last event.
  auto answer = eval_ok("annotation",
                        "(async () => { const got = [];"
                        " await window.__BRIVEL__.listen('bridge-test://order', (e) => got.push(e.payload));"
                        " await window.__BRIVEL__.invoke('__bridge_echo', {emit: {event: 'bridge-test://order', count: 300}});"
                        " for (let i = 0; i < 100 && got.length < 300; i++) await new Promise((r) => setTimeout(r, 20));"
                        " return got; })()");
  // Payloads count up from 0, so comparing whole arrays catches a lost, repeated or reordered
  // event at once.
  nlohmann::json expected = nlohmann::json::array();
  for (int i = 0; i < 300; ++i) expected.push_back(i);
  EXPECT_EQ(answer, expected);
  // Delivery to one page says nothing about the other, so this page gets a polling loop of its own
  // over the array its listener filled.
  auto in_camera = eval_ok("camera",
                           "(async () => { for (let i = 0; i < 100 && window.__got.length < 300; i++)"
                           " await new Promise((r) => setTimeout(r, 20)); return window.__got; })()");
  EXPECT_EQ(in_camera, expected);
}

TEST_F(ShellApp, UnlistenStopsDelivery) {
  auto v = eval_ok("recorder",
                   "(async () => { const got = [];"
                   " const stop = await window.__BRIVEL__.listen('bridge-test://stop', (e) => got.push(e.payload));"
                   " await window.__BRIVEL__.invoke('__bridge_echo', {emit: {event: 'bridge-test://stop', count: 2}});"
                   " await new Promise((r) => setTimeout(r, 100)); stop();"
                   " await window.__BRIVEL__.invoke('__bridge_echo', {emit: {event: 'bridge-test://stop', count: 2}});"
                   " await new Promise((r) => setTimeout(r, 100)); return got; })()");
  // Each emit of count 2 delivers 0 and 1. Had stop() no effect, the second emit would make this
  // 0, 1, 0, 1; the 100 ms pause after it gives such late events time to appear.
  EXPECT_EQ(v, (nlohmann::json{0, 1}));
}

TEST_F(ShellApp, PagesStayOnTheAppScheme) {
  auto v = eval_ok("library",
                   "(async () => { window.open('https://example.invalid/'); location.href = 'https://example.invalid/';"
                   " await new Promise((r) => setTimeout(r, 500)); return location.href; })()");
  EXPECT_EQ(v, "app://localhost/index.html");
  std::this_thread::sleep_for(2500ms);  // the refused popup's page is gone by now
  // The bridge object is checked besides the address, to show that the page still works after both
  // refused attempts.
  EXPECT_EQ(eval_ok("library", "[location.href, typeof window.__BRIVEL__]"),
            (nlohmann::json{"app://localhost/index.html", "object"}));
  std::string out = app->output();
  EXPECT_NE(out.find("已拒绝页面打开新窗口 window=library"), std::string::npos) << out;
  EXPECT_NE(out.find("已拒绝导航到应用以外的地址 window=library url=https://example.invalid/"), std::string::npos);
}

TEST_F(ShellApp, PolicyRefusesOtherOriginsAndAllowsTheMediaScheme) {
  auto v = eval_ok("library",
                   "(async () => { const blocked = [];"
                   " document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective));"
                   " const xhr = (url) => new Promise((r) => { const x = new XMLHttpRequest(); x.open('GET', url);"
                   "   x.onload = () => r('loaded ' + x.status); x.onerror = () => r('error'); x.send(); });"
                   " const web = await xhr('http://127.0.0.1:9/x.json');"
                   " const media = await xhr(window.__BRIVEL__.mediaUrl('p1/cursor.json'));"
                   " await new Promise((r) => setTimeout(r, 100));"
                   " return { web, media, blocked }; })()");
  EXPECT_EQ(v["web"], "error");
  EXPECT_EQ(v["media"], "error");  // the stand-in media handler answers not found
  // Both requests end in "error", so only this list tells them apart: the web address was blocked
  // by the policy, while the media address passed it and failed in its handler. A second entry
  // would mean the media scheme was blocked too.
  EXPECT_EQ(v["blocked"], (nlohmann::json{"connect-src"})) << v.dump();
}

TEST_F(ShellApp, AppSchemeServesPagesWithTheirTypes) {
  auto v = eval_ok("library",
                   "(async () => { const get = (u) => new Promise((r) => { const x = new XMLHttpRequest();"
                   " x.open('GET', u); x.onload = () => r([x.status, x.getResponseHeader('content-type')]);"
                   " x.onerror = () => r('error'); x.send(); });"
                   " const js = document.querySelector('script[type=module]').src;"
                   " return [await get('app://localhost/recorder.html'), await get(js), await get('app://localhost/nope.js')]; })()");
  ASSERT_TRUE(v.is_array()) << v.dump();
  // rfind with position 0 is a prefix test, so a charset after the type is accepted.
  EXPECT_EQ(v[0][1].get<std::string>().rfind("text/html", 0), 0u) << v.dump();
  EXPECT_EQ(v[1][1].get<std::string>().rfind("text/javascript", 0), 0u) << v.dump();
  EXPECT_EQ(v[2], "error");
}

TEST_F(ShellApp, ClosingTheLibraryHidesItAndKeepsItsPage) {
  // Past the one-shot re-show after start, so it cannot bring the window back meanwhile.
  std::this_thread::sleep_for(1600ms);
  // A global lives only as long as its document; reading it back after the close shows that the
  // page was neither reloaded nor rebuilt.
  eval_ok("library", "(window.__kept = 'still here', true)");
  X11Probe x;
  auto found = x.windows_titled("映川");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(x.viewable(found[0]));
  x.request_close(found[0]);
  bool hidden = false;
  // Hiding happens asynchronously after the close request, so it is polled for up to 50 times 100
  // ms, five seconds, ending at the first success.
  for (int i = 0; i < 50 && !hidden; ++i) {
    std::this_thread::sleep_for(100ms);
    hidden = !x.viewable(found[0]);
  }
  EXPECT_TRUE(hidden);
  EXPECT_EQ(x.windows_titled("映川").size(), 1u);  // the window still exists
  EXPECT_EQ(eval_ok("library", "window.__kept"), "still here");
  // With a zero wait, an empty result means the process has not exited: closing the library does
  // not quit the app.
  EXPECT_FALSE(app->wait_exit(0ms).has_value());
}

TEST(ShellAppCamera, FakeCameraIsGrantedToTheCameraPageWithoutAPrompt) {
  // Chromium's flags are read at launch, so this needs a session of its own. The flag supplies a
  // fake device but does not answer permission requests; that remains the app's decision.
  auto app = AppSession::start({.env = {{"QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream"}}});
  ASSERT_TRUE(app) << app.error();
  // The promise resolves either way, to the number of video tracks or to the error's name, so one
  // expression serves the page that is granted access and those that are refused. The tracks are
  // stopped to release the device.
  std::string expr =
      "navigator.mediaDevices.getUserMedia({video: true, audio: true}).then((s) => { const n = s.getVideoTracks().length;"
      " s.getTracks().forEach((t) => t.stop()); return n; }, (e) => e.name)";
  auto camera = (*app)->eval("camera", expr);
  ASSERT_TRUE(camera) << camera.error();
  EXPECT_EQ((*camera)["value"], 1) << camera->dump();
  auto library = (*app)->eval("library", expr);
  ASSERT_TRUE(library) << library.error();
  EXPECT_EQ((*library)["value"], "NotAllowedError");
  auto recorder = (*app)->eval("recorder", expr);
  ASSERT_TRUE(recorder) << recorder.error();
  EXPECT_EQ((*recorder)["value"], "NotAllowedError");
}

TEST(ShellAppShortcuts, TakenRecordShortcutWarnsAndLeavesTheOtherUnregistered) {
  X11Probe x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.grab_alt_shift('r'));  // another program holds Alt+Shift+R
  // The grab above must come before this start, as the app would otherwise get the shortcut first.
  auto app = AppSession::start({.env = {}, .wait_for_pages = false});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*app)->wait_for_output("映川已启动", 40s)) << (*app)->output();
  std::string out = (*app)->output();
  // The count of one also shows that the second shortcut produced no warning of its own.
  EXPECT_EQ(count_of(out, "全局热键注册失败（录制仍可用悬浮条控制）: "), 1u) << out;
  EXPECT_NE(out.find(" WARN brivel_lib: 全局热键注册失败（录制仍可用悬浮条控制）: 热键 Alt+Shift+R 已被其他程序占用"),
            std::string::npos)
      << out;
  EXPECT_TRUE(x.grab_alt_shift('e'));  // the app did not take Alt+Shift+E
  x.ungrab_alt_shift('e');
  // The library does not offer the shortcut it does not hold.
  auto held = (*app)->eval("library", "window.__BRIVEL__.invoke('record_shortcut_registered')", 60s);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["value"], false) << held->dump();
  // The half second lets the page draw its final state. The two findings are joined by a bar: the
  // text of the empty view, then whether the hint is absent.
  auto hint = (*app)->eval("library",
                           "new Promise((done) => setTimeout(() => done((document.querySelector('.empty-sub')?.textContent ?? '')"
                           " + '|' + (document.querySelector('.hotkey-hint') === null)), 500))");
  ASSERT_TRUE(hint) << hint.error();
  EXPECT_EQ((*hint)["value"], "点击「新建录制」开始。录制完成后，视频会自动保存在这里。|true") << hint->dump();
  x.ungrab_alt_shift('r');
}

// At the default level, with the output in a pipe and NO_COLOR empty, a start prints the
// records and nothing else: no colour codes, no debug lines, nothing of Chromium's own.
TEST(ShellAppDefaultLevel, AStartPrintsOnlyItsRecords) {
  auto app = AppSession::start({.env = {{"BRIVEL_LOG", "info"}, {"NO_COLOR", ""}}, .wait_for_pages = false});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*app)->wait_for_output("页面已全部加载", 30s)) << (*app)->output();
  std::this_thread::sleep_for(3s);  // whatever a start prints late
  const std::string out = (*app)->output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // The level is fixed to INFO, so a warning or a debug line fails the match just as foreign text
  // does. The second group captures the message without its time and target.
  const std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO brivel_lib(::\w+)*: (.*))");
  std::vector<std::string> messages;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // What the test session itself asks for: no sandbox (it runs as root) and DevTools.
    if (line.empty() || line == "Sandboxing disabled by user." || line.starts_with("DevTools listening on ws://127.0.0.1:") ||
        line.starts_with("Remote debugging server started successfully."))
      continue;
    std::smatch m;
    // regex_match has to consume the whole line, so stray text before or after a record is
    // rejected too.
    ASSERT_TRUE(std::regex_match(line, m, record)) << "not a record: " << line << "\n" << out;
    messages.push_back(m[2].str());
  }
  // Sorting makes the check independent of the order in which the records were printed. The
  // expected list has to be in byte order: the ASCII text first, then 映 before 页.
  std::sort(messages.begin(), messages.end());
  // Comparing the full list means that an additional record or a repeated one fails, as does a
  // missing one.
  EXPECT_EQ(messages, (std::vector<std::string>{"take_area_frame 被调用", "映川已启动", "页面已全部加载 pages=6"})) << out;
}

// No app is started here. The policy is rebuilt by joining the contents of every double-quoted
// string in the source, so "a; " and "b" give "a; b". Any other double-quoted text added to that
// file, even in a comment, would become part of the result and break the comparison.
TEST(ShellPolicy, PagesCarryTheConfiguredPolicy) {
  std::ifstream f(std::string(BRIVEL_SOURCE_DIR) + "/web/config/csp.ts");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str(), joined;
  std::regex quoted("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
    joined += (*it)[1].str();
  EXPECT_EQ(joined, generated_context().content_security_policy);
}

// The product's bridge has no echo command: only the test session's variable adds it.
TEST(ShellAppWithoutTestCommand, HasNoEchoCommand) {
  auto app = AppSession::start({.env = {{"BRIVEL_BRIDGE_TEST_COMMAND", "0"}}});
  ASSERT_TRUE(app) << app.error();
  // The catch turns the rejection into an ordinary value, so "ok" stays true and the prefix proves
  // that the call was rejected rather than answered.
  auto r = (*app)->eval("library", "window.__BRIVEL__.invoke('__bridge_echo', {value: 1}).catch((e) => 'refused: ' + e)");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  EXPECT_EQ((*r)["value"], "refused: 未找到命令: __bridge_echo");
}

}  // namespace
}  // namespace brivel::testing
