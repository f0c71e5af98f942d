// The editor in the real app, driven as a person would: a recording with clicks made by the
// app, opened from the library by a click on its card, then the zoom buttons, the timeline,
// Space, the caption job without whisper-cli and with the real one, and the export's save
// dialog, all through xdotool on the real window. DevTools only reads what the page shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "captions/loopback_model_server.h"
#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json eval_ok(AppSession& app, const std::string& page, const std::string& js) {
  auto r = app.eval(page, js, std::chrono::seconds(60));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  return (*r)["value"];
}

// Waits in the page until `condition` (an expression) is truthy; its value, or false.
json wait_in(AppSession& app, const std::string& page, const std::string& condition, int limit_ms = 15000) {
  return eval_ok(app, page, R"JS(new Promise((resolve) => {
    const started = performance.now();
    const check = () => {
      let v = false;
      try { v = ()JS" + condition + R"JS(); } catch (e) { v = false; }
      if (v) resolve(v);
      else if (performance.now() - started > )JS" + std::to_string(limit_ms) + R"JS() resolve(false);
      else setTimeout(check, 50);
    };
    check();
  }))JS");
}

// The centre of the first element that `finder` (an expression) gives, in the page's pixels.
std::optional<std::pair<int, int>> centre_of(AppSession& app, const std::string& finder, double fx = 0.5,
                                             double fy = 0.5) {
  json r = eval_ok(app, "library", "(() => { const e = (" + finder +
                                       "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left + b.width * " +
                                       std::to_string(fx) + ", b.top + b.height * " + std::to_string(fy) + "]; })()");
  if (!r.is_array()) return std::nullopt;
  return std::make_pair(static_cast<int>(r[0].get<double>()), static_cast<int>(r[1].get<double>()));
}

// A person's click on an element of the library window.
bool click(AppSession& app, X11Probe& x, const std::string& finder, double fx = 0.5, double fy = 0.5) {
  auto window = app_window(x, kLibraryTitle);
  if (!window) return false;
  auto origin = x.root_rect(*window);
  auto at = centre_of(app, finder, fx, fy);
  if (!origin || !at) return false;
  return xdotool({"mousemove", std::to_string(origin->x + at->first), std::to_string(origin->y + at->second), "click",
                  "1"}) == 0;
}

std::string button(const std::string& label) {
  return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " + json(label).dump() + ")";
}

constexpr const char* kVideo = "document.querySelector('video.native-preview-video')";

// Starts a recording of the display's top-left 640x360 at 30 fps, with `more` start options
// ("key: value, "); its project id, or "" after a test failure.
std::string start_corner_recording(AppSession& a, const std::string& more = "") {
  json sources = eval_ok(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  EXPECT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  if (!sources.is_array() || sources.empty()) return "";
  json started = eval_ok(a, "recorder", R"JS((async () => {
    const B = window.__BRIVEL__;
    window.__phases = [];
    await B.listen('recorder://state', (e) => window.__phases.push(e.payload.phase));
    return B.invoke('start_recording', { sourceId: )JS" + sources[0]["id"].dump() + ", " + more +
                                             R"JS(fps: 30, crop: { x: 0, y: 0, width: 640, height: 360 } });
  })())JS");
  EXPECT_TRUE(started.is_object() && started.contains("projectId")) << started.dump() << a.output();
  if (!started.is_object() || !started.contains("projectId")) return "";
  return started["projectId"].get<std::string>();
}

// Stops the recording and waits until the recorder is idle again (its files are written).
void stop_corner_recording(AppSession& a) {
  eval_ok(a, "recorder", "window.__BRIVEL__.invoke('stop_recording')");
  json idle = wait_in(a, "recorder", "window.__phases[window.__phases.length - 1] === 'idle'", 40000);
  EXPECT_EQ(idle, true) << eval_ok(a, "recorder", "window.__phases").dump() << a.output();
}

// Records about 6 s with three clicks in it: two close together, one well after them, so the
// suggestions make two fragments.
std::string record_with_clicks(AppSession& a) {
  std::string id = start_corner_recording(a);
  if (id.empty()) return "";
  std::this_thread::sleep_for(800ms);
  xdotool({"mousemove", "100", "100", "click", "1"});
  std::this_thread::sleep_for(400ms);
  xdotool({"mousemove", "300", "200", "click", "1"});
  std::this_thread::sleep_for(2800ms);
  xdotool({"mousemove", "500", "300", "click", "1"});
  std::this_thread::sleep_for(2000ms);
  stop_corner_recording(a);
  return id;
}

TEST(AppEditor, OpensARecordingFromTheLibraryAndDrivesTheEditor) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  X11Probe x;
  ASSERT_TRUE(x.ok());

  std::string id = record_with_clicks(a);
  ASSERT_FALSE(id.empty());

  // What the page does is counted from here on: display-frame callbacks and their script
  // time, and message boxes (still shown, so a person would see them).
  eval_ok(a, "library", R"JS((() => {
    const raf = window.requestAnimationFrame.bind(window);
    window.__raf = { n: 0, ms: 0 };
    window.requestAnimationFrame = (cb) => raf((ts) => {
      const t0 = performance.now();
      cb(ts);
      window.__raf.ms += performance.now() - t0;
      window.__raf.n += 1;
    });
    const alert = window.alert.bind(window);
    window.__alerts = [];
    window.alert = (text) => { window.__alerts.push(String(text)); alert(text); };
    return true;
  })())JS");
  invoke_from(a, "recorder", "open_library", {{"projectId", nullptr}});
  // The card of the new recording: the list is newest first.
  ASSERT_EQ(wait_in(a, "library", "document.querySelectorAll('.card-thumb').length === 1"), true) << a.output();
  ASSERT_TRUE(click(a, x, "document.querySelector('.card-thumb')"));
  ASSERT_EQ(wait_in(a, "library", std::string(kVideo) + " && " + kVideo + ".readyState >= 2", 20000), true)
      << a.output();
  double duration = eval_ok(a, "library", std::string(kVideo) + ".duration").get<double>();
  // About 6 s: the stop's own time adds to it.
  EXPECT_GT(duration, 5.0);
  EXPECT_LT(duration, 12.0);
  char clock[32];
  std::snprintf(clock, sizeof clock, "00:00 / 00:%02d", static_cast<int>(duration));
  EXPECT_EQ(eval_ok(a, "library", "document.querySelector('.transport-time').textContent"), clock);

  // "＋ 缩放片段" adds one chip, "点击建议" the two suggested ones.
  ASSERT_TRUE(click(a, x, button("＋ 缩放片段")));
  EXPECT_EQ(wait_in(a, "library", "document.querySelectorAll('.zoom-chip').length === 1"), true);
  ASSERT_EQ(wait_in(a, "library", "!(" + button("点击建议") + ").disabled"), true);
  ASSERT_TRUE(click(a, x, button("点击建议")));
  EXPECT_EQ(wait_in(a, "library", "document.querySelectorAll('.zoom-chip').length === 3"), true)
      << eval_ok(a, "library", "[...document.querySelectorAll('.zoom-chip')].map((c) => c.getAttribute('aria-label'))");

  // Timeline presses move the playhead and the picture: a frame of that time is presented.
  eval_ok(a, "library", std::string(R"JS((() => {
    const v = )JS") + kVideo + R"JS(;
    window.__presented = [];
    const next = () => v.requestVideoFrameCallback((now, meta) => { window.__presented.push(meta.mediaTime); next(); });
    next();
    return true;
  })())JS");
  for (double f : {0.2, 0.7}) {
    eval_ok(a, "library", "window.__presented.length = 0");
    ASSERT_TRUE(click(a, x, "document.querySelector('.timeline')", f, 0.08));
    double want = f * duration;
    json seen = wait_in(a, "library",
                        std::string("!") + kVideo + ".seeking && window.__presented.some((t) => Math.abs(t - " +
                            std::to_string(want) + ") < 0.1)");
    EXPECT_EQ(seen, true) << "presented " << eval_ok(a, "library", "window.__presented").dump();
    EXPECT_NEAR(eval_ok(a, "library", std::string(kVideo) + ".currentTime").get<double>(), want, 0.1);
    EXPECT_NEAR(eval_ok(a, "library", "parseFloat(document.querySelector('.playhead').style.left)").get<double>(),
                f * 100, 2.0);
  }

  // Space plays from the start, also when held past the key's repeat delay (the X server then
  // sends repeats, as it does for a press whose release comes late on a busy machine); the
  // loop's rate while it plays. The recording is about 6 s, and on a slow machine the page
  // calls below take long enough for it to play to its end: a pause at the end is the end, any
  // other pause is the held key toggling playback back.
  ASSERT_TRUE(click(a, x, "document.querySelector('.timeline')", 0.01, 0.08));
  EXPECT_EQ(wait_in(a, "library", std::string("!") + kVideo + ".seeking && " + kVideo + ".currentTime < 0.3"), true);
  eval_ok(a, "library", std::string(R"JS((() => {
    const v = )JS") + kVideo + R"JS(;
    window.__keys = [];
    for (const type of ['keydown', 'keyup'])
      window.addEventListener(type, (e) => window.__keys.push([type, e.code, e.repeat, Math.round(e.timeStamp)]), true);
    window.__pauses = [];
    window.__endedAt = null;
    v.addEventListener('pause', () => window.__pauses.push({ t: v.currentTime, ended: v.ended }));
    v.addEventListener('ended', () => { window.__endedAt = performance.now(); });
    return true;
  })())JS");
  json before = eval_ok(a, "library", "({ raf: { ...window.__raf }, frames: window.__presented.length, t: performance.now() })");
  xdotool({"keydown", "space"});
  std::this_thread::sleep_for(1200ms);
  xdotool({"keyup", "space"});
  EXPECT_EQ(wait_in(a, "library", std::string("!") + kVideo + ".paused || " + kVideo + ".ended"), true)
      << eval_ok(a, "library", "({ keys: window.__keys, focus: document.hasFocus(), active: document.activeElement?.tagName })").dump();
  std::this_thread::sleep_for(2s);
  json after = eval_ok(a, "library",
                       std::string("({ raf: { ...window.__raf }, frames: window.__presented.length, t: performance.now(), playing: !") +
                           kVideo + ".paused, ended: " + kVideo +
                           ".ended, endedAt: window.__endedAt, pauses: window.__pauses, label: document.querySelector('.transport-btn').textContent })");
  // The rates count while it played: up to its end when it got there.
  double played_until = after["endedAt"].is_number() ? after["endedAt"].get<double>() : after["t"].get<double>();
  double secs = (played_until - before["t"].get<double>()) / 1000.0;
  double callbacks = after["raf"]["n"].get<double>() - before["raf"]["n"].get<double>();
  double script_ms = after["raf"]["ms"].get<double>() - before["raf"]["ms"].get<double>();
  double frames = after["frames"].get<double>() - before["frames"].get<double>();
  std::printf("preview while playing: %.1f loop callbacks/s, %.2f ms script each, %.1f video frames shown/s%s\n",
              callbacks / secs, callbacks > 0 ? script_ms / callbacks : 0.0, frames / secs,
              after["ended"] == true ? " (played to its end)" : "");
  bool ended = after["ended"] == true;
  EXPECT_TRUE(after["playing"] == true || ended) << after.dump();
  EXPECT_EQ(after["label"], ended ? "播放" : "暂停");
  for (const auto& pause : after["pauses"])
    EXPECT_EQ(pause["ended"], true) << "paused before its end: " << after.dump();
  // The held key's repeats came as presses only: its one release is the real one.
  json keys = eval_ok(a, "library", "window.__keys");
  EXPECT_EQ(eval_ok(a, "library", "window.__keys.filter((k) => k[0] === 'keyup').length"), 1) << keys.dump();
  EXPECT_GT(eval_ok(a, "library", "window.__keys.filter((k) => k[0] === 'keydown').length").get<int>(), 1)
      << keys.dump();
  EXPECT_GT(callbacks / secs, 10.0);
  EXPECT_GT(frames / secs, 10.0);
  // Space pauses; after the end it first plays again from the start.
  if (ended) {
    xdotool({"key", "space"});
    EXPECT_EQ(wait_in(a, "library", std::string("!") + kVideo + ".paused"), true);
  }
  xdotool({"key", "space"});
  EXPECT_EQ(wait_in(a, "library", std::string(kVideo) + ".paused"), true);

  // "生成字幕" without whisper-cli: the native side's own text behind the page's prefix.
  ASSERT_TRUE(click(a, x, "[...document.querySelectorAll('.rail-tab')].find((b) => b.textContent === '字幕')"));
  ASSERT_TRUE(click(a, x, button("生成字幕")));
  json shown = wait_in(a, "library", "document.querySelector('.rail-hint[role=\"alert\"]')?.textContent");
  json direct = invoke_from(a, "library", "generate_captions", {{"projectId", id}});
  ASSERT_TRUE(shown.is_string()) << shown.dump();
  ASSERT_FALSE(direct["ok"].get<bool>()) << direct.dump();
  EXPECT_EQ(shown.get<std::string>(), "字幕生成失败：" + direct["error"].get<std::string>());
  EXPECT_EQ(eval_ok(a, "library", "!!(" + button("生成字幕") + ")"), true);

  // "导出" opens the save dialog; Escape closes it and leaves no message and free controls.
  ASSERT_TRUE(click(a, x, "document.querySelector('.btn-export')"));
  bool dialog = false;
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until && !dialog;) {
    for (auto w : x.windows_titled("选择导出文件夹和文件名"))
      if (x.viewable(w)) dialog = true;
    if (!dialog) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(dialog) << a.output();
  EXPECT_EQ(eval_ok(a, "library", "document.querySelector('.btn-export').textContent"), "选择保存位置…");
  xdotool({"key", "Escape"});
  EXPECT_EQ(wait_in(a, "library",
                    "document.querySelector('.btn-export').textContent === '导出' && "
                    "![...document.querySelectorAll('.export-controls select, .btn-export')].some((e) => e.disabled)"),
            true);
  EXPECT_EQ(eval_ok(a, "library", "window.__alerts"), json::array());
  EXPECT_EQ(eval_ok(a, "library", "document.querySelector('.export-overlay')"), nullptr);
}

// Records about 8 s, with the system's sound, while whisper.cpp's speech sample plays into the
// harness's speaker.
std::string record_with_speech(AppSession& a) {
  std::string id = start_corner_recording(a, "systemAudio: true, ");
  if (id.empty()) return "";
  proc::SpawnOptions play;
  play.program = "paplay";
  play.args = {"-d", "spk", BRIVEL_WHISPER_SAMPLE_WAV};
  auto player = proc::spawn(play);
  EXPECT_TRUE(player) << (player ? "" : player.error());
  std::this_thread::sleep_for(8s);
  stop_corner_recording(a);
  if (player) player->kill();
  return id;
}

// "生成字幕" with the real whisper-cli (named by WHISPER_CPP_PATH) in the caption tests' build
// of the app, which fetches whisper.cpp's test model from the loopback server: the phases run to
// the end, captions.json is in the project and the panel shows no failure. The test model's
// random weights hear noise, so the list may well be empty (the panel then says no speech was
// recognised).
TEST(AppEditor, CaptionsARecordingWithTheRealWhisperCli) {
  if (std::string(BRIVEL_WHISPER_CLI).empty()) GTEST_SKIP() << "whisper.cpp archive not found at configure time";
  LoopbackModelServer server(BRIVEL_CAPTION_TEST_SERVER_DIR, read_file(BRIVEL_WHISPER_TEST_MODEL),
                             BRIVEL_CAPTION_TEST_PORT);
  ASSERT_TRUE(server.running()) << server.failure();
  AppSession::Options options;
  options.env = {{"WHISPER_CPP_PATH", BRIVEL_WHISPER_CLI}};
  options.app = BRIVEL_CAPTION_TEST_APP;
  auto app = AppSession::start(options);
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  X11Probe x;
  ASSERT_TRUE(x.ok());

  std::string id = record_with_speech(a);
  ASSERT_FALSE(id.empty());
  invoke_from(a, "recorder", "open_library", {{"projectId", nullptr}});
  ASSERT_EQ(wait_in(a, "library", "document.querySelectorAll('.card-thumb').length === 1"), true) << a.output();
  ASSERT_TRUE(click(a, x, "document.querySelector('.card-thumb')"));
  ASSERT_EQ(wait_in(a, "library", std::string(kVideo) + " && " + kVideo + ".readyState >= 2", 20000), true)
      << a.output();

  keep_events(a, "library", {"captions://progress"});
  ASSERT_TRUE(click(a, x, "[...document.querySelectorAll('.rail-tab')].find((b) => b.textContent === '字幕')"));
  ASSERT_TRUE(click(a, x, button("生成字幕")));
  // The job is over when the panel shows the switch of a caption list, or the button again.
  json over = wait_in(a, "library",
                      "(!!document.querySelector('[aria-label=\"显示字幕\"]') || !!(" + button("生成字幕") +
                          ")) && (window.__heard['captions://progress'] || []).length > 0",
                      180000);
  ASSERT_EQ(over, true) << a.output();

  json events = heard(a, "library", "captions://progress");
  std::vector<std::string> phases;
  for (const auto& e : events) {
    EXPECT_EQ(e["projectId"], id);
    std::string phase = e["phase"].get<std::string>();
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases,
            (std::vector<std::string>{"extracting", "downloading", "verifying", "transcribing", "parsing", "done"}))
      << events.dump() << a.output();

  const std::filesystem::path folder = a.data_home() / "com.brivel.app/projects" / id;
  ASSERT_TRUE(std::filesystem::exists(folder / "captions.json")) << a.output();
  json captions = json::parse(read_file(folder / "captions.json"));
  ASSERT_TRUE(captions.is_array());
  EXPECT_EQ(read_file(a.data_home() / "com.brivel.app/models/ggml-small.bin"), read_file(BRIVEL_WHISPER_TEST_MODEL));
  json alert = eval_ok(a, "library", "document.querySelector('.rail-hint[role=\"alert\"]')?.textContent ?? null");
  if (captions.empty()) EXPECT_EQ(alert, "未识别到语音，请确认录音中有清晰的人声。");
  else EXPECT_EQ(alert, nullptr);
  EXPECT_EQ(eval_ok(a, "library", "!!document.querySelector('[aria-label=\"显示字幕\"]')"), !captions.empty());

  // What a person sees then, kept for a look.
  std::filesystem::create_directories(std::filesystem::path(BRIVEL_BUILD_DIR) / "test-screens");
  auto shot = proc::run_to_completion(
      "ffmpeg", {"-y", "-loglevel", "error", "-f", "x11grab", "-i", std::getenv("DISPLAY"), "-frames:v", "1",
                 std::string(BRIVEL_BUILD_DIR) + "/test-screens/editor-captions.png"},
      std::chrono::seconds(30));
  EXPECT_TRUE(shot && shot->code == 0);
}

}  // namespace
}  // namespace brivel::testing
