// The camera bubble in the real app. Chromium's fake capture device stands in for a camera
// (QTWEBENGINE_CHROMIUM_FLAGS); without it the web view finds no camera at all. The shell's
// own permission rule grants the camera window's request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"
#include "recorder/finalize/manifest.h"
#include "util/text_file.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCameraTitle = "映川 · 摄像头";
constexpr const char* kFakeCamera = "--use-fake-device-for-media-stream";

json eval_ok(AppSession& app, const std::string& page, const std::string& js) {
  auto r = app.eval(page, js, std::chrono::seconds(90));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  return (*r)["value"];
}

// Waits inside the page until `condition` (an expression) is truthy; its last value.
json wait_in_page(AppSession& app, const std::string& page, const std::string& condition, int limit_ms = 20000) {
  return eval_ok(app, page, "new Promise((resolve) => { const t0 = performance.now(); const check = () => { "
                            "let v; try { v = (" + condition + "); } catch (e) { v = null; } "
                            "if (v || performance.now() - t0 > " + std::to_string(limit_ms) +
                            ") resolve(v ?? null); else setTimeout(check, 50); }; check(); })");
}

const char* kStatus = "document.querySelector('.camera-status')?.textContent";
const char* kListening = "document.querySelector('.camera-bubble[data-listening=\"true\"]') !== null";

std::string probe(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(file.string());
  auto r = proc::run_to_completion("ffprobe", all, 60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : std::string();
}

double duration_of(const std::filesystem::path& file) {
  std::string d = probe(file, {"-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"});
  return d.empty() ? -1 : std::stod(d);
}

// Each decoded picture of a video, small and grey, for comparing neighbours.
constexpr int kW = 160, kH = 90;
std::vector<std::vector<uint8_t>> grey_pictures(const std::filesystem::path& file) {
  std::filesystem::path raw = file.parent_path() / "grey.raw";
  auto r = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", file.string(), "-vf",
                                              "scale=160:90,format=gray", "-f", "rawvideo", raw.string()},
                                   60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << (r.ok() ? r->err : r.error());
  auto bytes = read_text_file(raw);
  std::error_code ec;
  std::filesystem::remove(raw, ec);
  std::vector<std::vector<uint8_t>> out;
  if (!bytes.ok()) return out;
  for (size_t off = 0; off + kW * kH <= bytes->size(); off += kW * kH)
    out.emplace_back(bytes->begin() + static_cast<long>(off), bytes->begin() + static_cast<long>(off + kW * kH));
  return out;
}

int largest_change(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

std::optional<recorder::ProjectManifest> manifest_of(const std::filesystem::path& folder) {
  auto text = read_text_file(folder / "project.json");
  if (!text.ok()) return std::nullopt;
  auto m = recorder::parse_project_manifest(*text);
  if (!m.ok()) return std::nullopt;
  return *m;
}

// From the recorder page, on the page's own timers: start, the camera switched on at 2 s
// (the recorder clock read right after), a pause from 4 s to 5 s, the stop at 7 s; then the
// wait for idle. Answers {projectId, switchOn, recorded, phases}.
std::string recording_script(const std::string& source, bool with_camera) {
  return R"JS((async () => {
  const B = window.__BRIVEL__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const phases = [];
  await B.listen('recorder://state', (e) => phases.push(e.payload.phase));
  const { projectId } = await B.invoke('start_recording', { sourceId: )JS" +
         json(source).dump() + R"JS(, fps: 30, systemAudio: false, crop: {x: 0, y: 0, width: 640, height: 360} });
  const t0 = performance.now();
  const at = (ms) => sleep(Math.max(0, t0 + ms - performance.now()));
  let switchOn = null;
  if ()JS" + (with_camera ? "true" : "false") + R"JS() {
    await at(2000);
    await B.invoke('show_camera');
    switchOn = (await B.invoke('recorder_state')).elapsedSec;
  }
  await at(4000); await B.invoke('pause_recording');
  await at(5000); await B.invoke('resume_recording');
  await at(7000);
  const recorded = (await B.invoke('recorder_state')).elapsedSec;
  await B.invoke('stop_recording');
  const t1 = performance.now();
  while (!['idle', 'failed'].includes(phases[phases.length - 1]) && performance.now() - t1 < 60000) await sleep(50);
  return { projectId, switchOn, recorded, phases: [...new Set(phases)] };
})())JS";
}

std::string first_display(AppSession& app) {
  json sources = eval_ok(app, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  EXPECT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
  return sources.is_array() && !sources.empty() ? sources[0]["id"].get<std::string>() : std::string();
}

TEST(CameraBubbleApp, RecordsTheCameraAlongsideTheScreen) {
  auto app = AppSession::start({.env = {{"QTWEBENGINE_CHROMIUM_FLAGS", kFakeCamera}}});
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  ASSERT_EQ(wait_in_page(a, "camera", kListening), true);

  json run = eval_ok(a, "recorder", recording_script(first_display(a), true));
  ASSERT_TRUE(run.is_object() && run["projectId"].is_string()) << run.dump() << a.output();
  EXPECT_EQ(run["phases"].back(), "idle") << run.dump() << a.output();
  auto folder = a.data_home() / "com.brivel.app/projects" / run["projectId"].get<std::string>();

  auto manifest = manifest_of(folder);
  ASSERT_TRUE(manifest) << a.output();
  EXPECT_TRUE(manifest->capture.has_camera) << a.output();
  EXPECT_FALSE(std::filesystem::exists(folder / "camera.pending"));

  // The upload began once the camera had opened: a moment after the switch-on.
  double switch_on = run["switchOn"].get<double>();
  auto offset_text = read_text_file(folder / "camera.offset");
  ASSERT_TRUE(offset_text.ok()) << offset_text.error();
  double offset = std::stod(*offset_text);
  std::printf("switched on at %.3f s, upload at %.3f s on the recorder clock; recorded %.3f s\n", switch_on, offset,
              run["recorded"].get<double>());
  EXPECT_GE(offset, switch_on);
  EXPECT_LE(offset, switch_on + 1.5);

  // The camera track lasts as long as the screen's (with the pause in it, 1 s longer).
  double screen = duration_of(folder / "screen.mp4");
  double camera = duration_of(folder / "camera.mp4");
  // What the web view's recorder delivered: on a loaded machine it encodes few frames, but the
  // ones still queued at the stop reach the file before the upload finishes.
  std::istringstream packets(
      probe(folder / "camera.webm", {"-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}));
  size_t frames = 0;
  double last = 0;
  for (std::string line; std::getline(packets, line); ++frames) last = std::max(last, std::atof(line.c_str()));
  std::printf("screen.mp4 %.3f s, camera.mp4 %.3f s; camera.webm %zu frames, the last at %.3f s\n", screen, camera,
              frames, last);
  EXPECT_NEAR(camera, screen, 0.5);

  // Its first picture stands still until the offset, and the fake camera's moving picture
  // shows within 0.2 s after it.
  auto pictures = grey_pictures(folder / "camera.mp4");
  ASSERT_GT(pictures.size(), 30u);
  size_t first_moving = 0;
  for (size_t i = 1; i < pictures.size() && first_moving == 0; ++i)
    if (largest_change(pictures[i - 1], pictures[i]) > 40) first_moving = i;
  ASSERT_GT(first_moving, 0u);
  double moving_at = static_cast<double>(first_moving) / 30.0;
  std::printf("camera.mp4 first moves at %.3f s\n", moving_at);
  EXPECT_GE(moving_at, offset - 0.05);
  EXPECT_LE(moving_at, offset + 0.2);

  // The upload is over and the camera stays open: the bubble previews again.
  EXPECT_EQ(wait_in_page(a, "camera", std::string(kStatus) + " === '预览中 · 拖动'"), true)
      << eval_ok(a, "camera", kStatus).dump();
  EXPECT_EQ(eval_ok(a, "camera", "document.querySelector('.camera-error') === null"), true);
}

TEST(CameraBubbleApp, WithoutACameraSaysSoAndRecordsNone) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  ASSERT_EQ(wait_in_page(a, "camera", kListening), true);

  json run = eval_ok(a, "recorder", recording_script(first_display(a), true));
  ASSERT_TRUE(run.is_object() && run["projectId"].is_string()) << run.dump() << a.output();
  auto folder = a.data_home() / "com.brivel.app/projects" / run["projectId"].get<std::string>();

  EXPECT_EQ(eval_ok(a, "camera", kStatus), "摄像头不可用 · 拖动");
  EXPECT_EQ(eval_ok(a, "camera", "document.querySelector('.camera-error')?.textContent"), "摄像头不可用");
  auto manifest = manifest_of(folder);
  ASSERT_TRUE(manifest) << a.output();
  EXPECT_FALSE(manifest->capture.has_camera);
  for (const char* name : {"camera.webm", "camera.pending", "camera.mp4", "camera.offset"})
    EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
}

std::optional<X11Probe::RootRect> wait_rect_change(X11Probe& x, xcb_window_t w, const X11Probe::RootRect& before) {
  std::optional<X11Probe::RootRect> now;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    now = x.root_rect(w);
    if (now && (now->x != before.x || now->y != before.y || now->width != before.width || now->height != before.height)) {
      std::this_thread::sleep_for(300ms);  // let the last motion land
      return x.root_rect(w);
    }
    std::this_thread::sleep_for(50ms);
  }
  return now;
}

// A press, a motion in small steps and a release, as a hand does it.
void drag(int from_x, int from_y, int dx, int dy) {
  ASSERT_EQ(xdotool({"mousemove", std::to_string(from_x), std::to_string(from_y)}), 0);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  std::this_thread::sleep_for(200ms);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    ASSERT_EQ(xdotool({"mousemove", std::to_string(from_x + dx * i / kSteps), std::to_string(from_y + dy * i / kSteps)}),
              0);
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
}

TEST(CameraBubbleApp, DragMovesTheWindowAndTheGripResizesItFromTheLowerLeft) {
  auto app = AppSession::start({.env = {{"QTWEBENGINE_CHROMIUM_FLAGS", kFakeCamera}}});
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  ASSERT_EQ(wait_in_page(a, "camera", kListening), true);
  ASSERT_TRUE(eval_ok(a, "camera", "window.__BRIVEL__.invoke('show_camera')").is_null());
  ASSERT_EQ(wait_in_page(a, "camera", std::string(kStatus) + " === '预览中 · 拖动'"), true) << a.output();

  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto w = app_window(x, kCameraTitle);
  ASSERT_TRUE(w);
  std::optional<X11Probe::RootRect> start;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
    if ((start = x.root_rect(*w)) && x.viewable(*w)) break;
  ASSERT_TRUE(start);

  // The bubble's middle, moved by (80, 50).
  drag(start->x + int(start->width) / 2, start->y + int(start->height) / 2, 80, 50);
  auto moved = wait_rect_change(x, *w, *start);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->x, start->x + 80, 3) << describe(moved);
  EXPECT_NEAR(moved->y, start->y + 50, 3) << describe(moved);
  EXPECT_EQ(moved->width, start->width);
  EXPECT_EQ(moved->height, start->height);

  // The grip, 14 px in from the lower-left corner, pulled 60 left and 40 down: the top and
  // right edges stay.
  drag(moved->x + 14, moved->y + int(moved->height) - 14, -60, 40);
  auto resized = wait_rect_change(x, *w, *moved);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->y, moved->y) << describe(resized);
  EXPECT_NEAR(resized->x + int(resized->width), moved->x + int(moved->width), 2) << describe(resized);
  EXPECT_NEAR(int(resized->width), int(moved->width) + 60, 3) << describe(resized);
  EXPECT_NEAR(int(resized->height), int(moved->height) + 40, 3) << describe(resized);

  // Hidden and shown again, the bubble comes back where the user left it.
  ASSERT_TRUE(eval_ok(a, "camera", "window.__BRIVEL__.invoke('hide_camera')").is_null());
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until && x.viewable(*w);)
    std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(x.viewable(*w));
  ASSERT_TRUE(eval_ok(a, "camera", "window.__BRIVEL__.invoke('show_camera')").is_null());
  std::optional<X11Probe::RootRect> again;
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms))
    if ((again = x.root_rect(*w)) && x.viewable(*w)) break;
  ASSERT_TRUE(again);
  std::this_thread::sleep_for(500ms);  // a window manager's placement would come by now
  again = x.root_rect(*w);
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->x, resized->x, 2) << describe(again) << " left at " << describe(resized);
  EXPECT_NEAR(again->y, resized->y, 2) << describe(again) << " left at " << describe(resized);
}

}  // namespace
}  // namespace brivel::testing
