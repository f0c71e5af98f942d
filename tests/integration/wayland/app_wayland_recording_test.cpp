// The real app on a Wayland desktop, started as the desktop's user: displays and areas come
// through the ScreenCast portal (the real frontend, a stand-in backend) and PipeWire, X windows
// through Xwayland. What it records is compared with the compositor's own output (grim).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "integration/support/app_session.h"
#include "integration/support/wayland_session.h"
#include "recorder/cursor/cursor_journal.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

#define SKIP_WITHOUT_WAYLAND_HARNESS() \
  if (!WaylandSession::available()) GTEST_SKIP() << "the Wayland harness's programs are not installed"

constexpr RgbImage::Pixel kRed{0xc0, 0x30, 0x20}, kBlue{0x20, 0x40, 0xc0};

bool near(RgbImage::Pixel a, RgbImage::Pixel b, int tolerance = 16) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
std::string describe(RgbImage::Pixel p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

std::unique_ptr<WaylandSession> start_session(WaylandSession::Options options = {}) {
  auto s = WaylandSession::start(options);
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? std::move(s).value() : nullptr;
}

// The app as the desktop's user would start it; `extra` goes before the app (e.g. env -u ...).
std::unique_ptr<AppSession> start_app(WaylandSession& s, std::vector<std::string> extra = {}) {
  AppSession::Launcher as_user{{WaylandSession::script_path("run"), s.dir().string()}, s.user_uid(), s.user_gid()};
  as_user.argv.insert(as_user.argv.end(), extra.begin(), extra.end());
  AppSession::Options o;
  o.env.emplace_back("BRIVEL_LOG", "info,brivel_lib::shell=debug,brivel_lib::recorder=debug");
  auto app = AppSession::start(o, as_user);
  EXPECT_TRUE(app.ok()) << app.error();
  return app.ok() ? std::move(app).value() : nullptr;
}

json invoke(AppSession& a, const std::string& command, const json& args = json::object()) {
  auto r = a.eval("recorder", "window.__BRIVEL__.invoke('" + command + "', " + args.dump() + ")", 90s);
  return r.ok() ? *r : json{{"ok", false}, {"error", "harness: " + r.error()}};
}

// A Wayland-native window (foot) and an X window (xmessage under Xwayland), one colour each.
void open_windows(WaylandSession& s) {
  ASSERT_TRUE(s.spawn({"foot", "-o", "colors.background=c03020", "-o", "main.pad=0x0", "sh", "-c",
                       "printf '\\033[?25l'; exec sleep 600"})
                  .ok());
  ASSERT_TRUE(s.spawn({"xmessage", "-bg", "#2040c0", "-fg", "#2040c0", "-bd", "#2040c0", " "}).ok());
}

// The centre of the pixels near `colour` on a screenshot; none when there are few.
std::optional<std::pair<int, int>> centre_of(const RgbImage& img, RgbImage::Pixel colour) {
  long sx = 0, sy = 0, n = 0;
  for (int y = 0; y < img.height; y += 4)
    for (int x = 0; x < img.width; x += 4)
      if (near(img.at(x, y), colour, 4)) sx += x, sy += y, ++n;
  if (n < 500) return std::nullopt;
  return std::make_pair(static_cast<int>(sx / n), static_cast<int>(sy / n));
}

struct Layout {
  std::pair<int, int> red, blue;  // where each window's centre is
};

Result<Layout> wait_for_layout(WaylandSession& s, std::chrono::milliseconds limit,
                               const std::function<bool(const Layout&)>& ok = nullptr) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto shot = s.screenshot();
    if (shot.ok()) {
      auto red = centre_of(*shot, kRed), blue = centre_of(*shot, kBlue);
      if (red && blue && (!ok || ok(Layout{*red, *blue}))) return Layout{*red, *blue};
    }
    std::this_thread::sleep_for(200ms);
  }
  return err("the two windows never showed as asked");
}

// Every frame of a video as RGB pixels at its own size.
struct Video {
  int width = 0, height = 0;
  std::vector<RgbImage> frames;
};
Video decode(const fs::path& mp4) {
  Video v;
  auto probe = proc::run_to_completion("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=width,height", "-of", "csv=p=0", mp4.string()},
                                       30s);
  if (!probe.ok() || std::sscanf(probe->out.c_str(), "%d,%d", &v.width, &v.height) != 2) return v;
  TempDir tmp;
  auto raw = tmp.path() / "frames.rgb";
  auto run = proc::run_to_completion("ffmpeg", {"-v", "error", "-i", mp4.string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
                                                "-y", raw.string()},
                                     120s);
  if (!run.ok() || run->code != 0) return v;
  std::string bytes = read_file(raw);
  const size_t frame = static_cast<size_t>(v.width) * static_cast<size_t>(v.height) * 3;
  for (size_t at = 0; frame && at + frame <= bytes.size(); at += frame) {
    RgbImage img{v.width, v.height, {}};
    img.rgb.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + frame));
    v.frames.push_back(std::move(img));
  }
  return v;
}

// A cursor sample (fractions of the 1280×720 output) at output pixel (x, y).
bool sample_at(double fx, double fy, int x, int y) {
  return std::abs(fx - x / 1280.0) < 0.005 && std::abs(fy - y / 720.0) < 0.005;
}

// Whether the running recording in `folder` keeps a cursor sample at (x, y) within `limit`.
bool journal_shows(const fs::path& folder, int x, int y, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto track = recorder::parse_cursor_journal(read_file(folder / recorder::kCursorJournalName)))
      for (const auto& p : track->samples)
        if (sample_at(p.x, p.y, x, y)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Stops the recording and waits for its finalisation; the project's folder.
fs::path stop_and_finish(AppSession& a, const std::string& id) {
  auto stopped = invoke(a, "stop_recording");
  EXPECT_TRUE(stopped.value("ok", false)) << stopped.dump();
  for (int i = 0; i < 150; ++i) {
    if (invoke(a, "recorder_state")["value"].value("phase", "") == "idle") break;
    std::this_thread::sleep_for(200ms);
  }
  return a.data_home() / "com.brivel.app/projects" / id;
}

std::string start_display(AppSession& a, const json& extra = json::object()) {
  auto sources = invoke(a, "list_capture_sources");
  if (!sources.value("ok", false) || sources["value"].empty() || sources["value"][0]["kind"] != "display") {
    ADD_FAILURE() << sources.dump();
    return "";
  }
  json args = extra;
  args["sourceId"] = sources["value"][0]["id"];
  auto started = invoke(a, "start_recording", args);
  if (!started.value("ok", false)) {
    ADD_FAILURE() << started.dump() << a.output();
    return "";
  }
  return started["value"]["projectId"];
}

TEST(WaylandAppRecording, DisplayShowsBothWindowsWhereTheyAreAlsoAfterASwapAndTheCursorTrackFollows) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto app = start_app(*s);
  ASSERT_TRUE(app);
  EXPECT_NE(app->output().find("Wayland 会话"), std::string::npos) << app->output();
  // Nothing can be left out of the desktop's cast: set-up's exclusion warns once.
  std::string out = app->output();
  EXPECT_NE(out.find("设置采集排除失败"), std::string::npos);
  EXPECT_EQ(out.find("设置采集排除失败"), out.rfind("设置采集排除失败"));
  open_windows(*s);
  ASSERT_TRUE(wait_for_layout(*s, 30s).ok());

  auto sources = invoke(*app, "list_capture_sources");
  ASSERT_TRUE(sources.value("ok", false)) << sources.dump();
  EXPECT_EQ(sources["value"][0]["kind"], "display") << sources.dump();

  std::string id = start_display(*app, {{"fps", 30}});
  ASSERT_FALSE(id.empty());
  // The start hides the library window and sway lays the others out again: where they are now.
  std::this_thread::sleep_for(1s);
  auto before = wait_for_layout(*s, 10s);
  ASSERT_TRUE(before.ok()) << before.error();
  // The cursor comes as metadata, never drawn into the picture (the editor draws it).
  auto casting = s->backend_state();
  ASSERT_TRUE(casting.ok());
  ASSERT_EQ((*casting)["streams"].size(), 1u) << casting->dump();
  EXPECT_EQ((*casting)["streams"][0]["cursor_mode"], 4) << casting->dump();
  // The pointer over the Wayland window, then elsewhere: the stream's metadata carries it.
  const auto [rx, ry] = before->red;
  // Each position is waited for in the running recording's cursor journal before the next.
  const fs::path folder = app->data_home() / "com.brivel.app/projects" / id;
  ASSERT_TRUE(s->move_pointer(rx, ry).ok());
  EXPECT_TRUE(journal_shows(folder, rx, ry, 20s)) << read_file(folder / recorder::kCursorJournalName);
  ASSERT_TRUE(s->move_pointer(rx + 100, ry - 150).ok());
  EXPECT_TRUE(journal_shows(folder, rx + 100, ry - 150, 20s)) << read_file(folder / recorder::kCursorJournalName);

  // The two windows change places mid-recording.
  auto marked = s->run({"swaymsg", "[class=Xmessage]", "mark", "xwin"}, 10s);
  ASSERT_TRUE(marked.ok() && marked->code == 0) << (marked.ok() ? marked->out + marked->err : marked.error());
  auto swapped = s->run({"swaymsg", "[app_id=foot]", "swap", "container", "with", "mark", "xwin"}, 10s);
  ASSERT_TRUE(swapped.ok() && swapped->code == 0) << (swapped.ok() ? swapped->out + swapped->err : swapped.error());
  const bool red_was_left = before->red.first < before->blue.first;
  auto after = wait_for_layout(*s, 10s, [&](const Layout& l) { return (l.red.first < l.blue.first) != red_was_left; });
  if (!after.ok()) (void)s->save_screenshot(s->dir() / "swap.png");
  ASSERT_TRUE(after.ok()) << after.error() << " (screenshot in " << (s->dir() / "swap.png") << ")";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(stop_and_finish(*app, id), folder);

  Video v = decode(folder / "screen.mp4");
  ASSERT_EQ(v.width, 1280);
  ASSERT_EQ(v.height, 720);
  ASSERT_GT(v.frames.size(), 60u);
  auto shows = [](const RgbImage& f, const Layout& l) {
    return near(f.at(l.red.first, l.red.second), kRed) && near(f.at(l.blue.first, l.blue.second), kBlue);
  };
  size_t first_after = v.frames.size();
  for (size_t i = 0; i < v.frames.size(); ++i)
    if (shows(v.frames[i], *after)) {
      first_after = i;
      break;
    }
  ASSERT_LT(first_after, v.frames.size()) << "no frame shows the swapped windows";
  bool before_seen = false;
  for (size_t i = 0; i < first_after; ++i) before_seen = before_seen || shows(v.frames[i], *before);
  EXPECT_TRUE(before_seen) << "no frame before the swap shows the windows where they were";
  const RgbImage& last = v.frames.back();
  EXPECT_TRUE(shows(last, *after)) << describe(last.at(after->red.first, after->red.second)) << " "
                                   << describe(last.at(after->blue.first, after->blue.second));

  // The cursor track: both positions, as fractions of the output.
  json cursor = json::parse(read_file(folder / "cursor.json"), nullptr, false);
  ASSERT_TRUE(cursor.is_object()) << read_file(folder / "cursor.json");
  auto seen = [&](int x, int y) {
    for (const auto& p : cursor["samples"])
      if (sample_at(p["x"].get<double>(), p["y"].get<double>(), x, y)) return true;
    return false;
  };
  EXPECT_TRUE(seen(rx, ry)) << cursor.dump();
  EXPECT_TRUE(seen(rx + 100, ry - 150)) << cursor.dump();

  // The desktop's choice was remembered: a second recording (an area) asks for none.
  auto state = s->backend_state();
  ASSERT_TRUE(state.ok());
  const int choices = (*state)["choices"];
  // An area across the two windows' border records only its crop.
  const int border = std::min(after->red.first, after->blue.first) + std::abs(after->red.first - after->blue.first) / 2;
  json crop = {{"x", border - 100}, {"y", 300}, {"width", 200}, {"height", 100}};
  std::string area = start_display(*app, {{"fps", 30}, {"crop", crop}});
  ASSERT_FALSE(area.empty());
  std::this_thread::sleep_for(2s);
  fs::path area_folder = stop_and_finish(*app, area);
  state = s->backend_state();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["choices"], choices) << state->dump();
  Video av = decode(area_folder / "screen.mp4");
  ASSERT_EQ(av.width, 200);
  ASSERT_EQ(av.height, 100);
  ASSERT_FALSE(av.frames.empty());
  const RgbImage& f = av.frames.back();
  const bool red_left = after->red.first < after->blue.first;
  EXPECT_TRUE(near(f.at(30, 50), red_left ? kRed : kBlue)) << describe(f.at(30, 50));
  EXPECT_TRUE(near(f.at(170, 50), red_left ? kBlue : kRed)) << describe(f.at(170, 50));
}

// On a scaled output the stream comes in the output's own pixels (1280×720) while areas are
// chosen in the desktop's (Xwayland: 640×360): the area's crop lands on that area, at full detail.
TEST(WaylandAppRecording, AreaOnAScaledOutputRecordsThatAreaInTheStreamsPixels) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto scaled = s->run({"swaymsg", "output", "*", "scale", "2"}, 10s);
  ASSERT_TRUE(scaled.ok() && scaled->code == 0) << (scaled.ok() ? scaled->out + scaled->err : scaled.error());
  auto app = start_app(*s);
  ASSERT_TRUE(app);
  open_windows(*s);
  ASSERT_TRUE(wait_for_layout(*s, 30s).ok());
  // A first recording hides the library window, and sway lays the others out again.
  std::string id = start_display(*app, {{"fps", 30}});
  ASSERT_FALSE(id.empty());
  std::this_thread::sleep_for(1s);
  (void)stop_and_finish(*app, id);
  auto layout = wait_for_layout(*s, 10s);  // in the output's pixels
  ASSERT_TRUE(layout.ok()) << layout.error();
  auto sources = invoke(*app, "list_capture_sources");
  ASSERT_TRUE(sources.value("ok", false)) << sources.dump();
  EXPECT_EQ(sources["value"][0]["width"], 640) << sources.dump();
  EXPECT_EQ(sources["value"][0]["height"], 360) << sources.dump();

  // Across the windows' border, in desktop pixels.
  const int border = (std::min(layout->red.first, layout->blue.first) +
                      std::abs(layout->red.first - layout->blue.first) / 2) / 2;
  json crop = {{"x", border - 50}, {"y", 150}, {"width", 100}, {"height", 50}};
  std::string area = start_display(*app, {{"fps", 30}, {"crop", crop}});
  ASSERT_FALSE(area.empty());
  std::this_thread::sleep_for(2s);
  Video v = decode(stop_and_finish(*app, area) / "screen.mp4");
  ASSERT_EQ(v.width, 200);
  ASSERT_EQ(v.height, 100);
  ASSERT_FALSE(v.frames.empty());
  const RgbImage& f = v.frames.back();
  const bool red_left = layout->red.first < layout->blue.first;
  EXPECT_TRUE(near(f.at(30, 50), red_left ? kRed : kBlue)) << describe(f.at(30, 50));
  EXPECT_TRUE(near(f.at(170, 50), red_left ? kBlue : kRed)) << describe(f.at(170, 50));
}

// The share ends from the desktop's side: the user stops it, or the monitor goes (its node is
// removed while the portal's session stays).
class WaylandShareEnd : public ::testing::TestWithParam<bool> {};

TEST_P(WaylandShareEnd, EndsTheCaptureKeepsTheRecordingSoFarAndClosesTheSession) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  const bool monitor_gone = GetParam();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto app = start_app(*s);
  ASSERT_TRUE(app);
  open_windows(*s);
  ASSERT_TRUE(wait_for_layout(*s, 30s).ok());
  std::string id = start_display(*app, {{"fps", 30}});
  ASSERT_FALSE(id.empty());
  // The start hides the library window and sway lays the others out again: where they are now.
  std::this_thread::sleep_for(1s);
  auto layout = wait_for_layout(*s, 10s);
  ASSERT_TRUE(layout.ok()) << layout.error();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE((monitor_gone ? s->remove_stream_nodes() : s->end_stream()).ok());
  EXPECT_TRUE(app->wait_for_output("屏幕共享已结束", 10s)) << app->output();
  std::this_thread::sleep_for(1s);
  fs::path folder = stop_and_finish(*app, id);
  EXPECT_TRUE(fs::exists(folder / "project.json"));
  Video v = decode(folder / "screen.mp4");
  ASSERT_GT(v.frames.size(), 30u);
  // The last frame is the picture when the share ended, repeated to the stop.
  EXPECT_TRUE(near(v.frames.back().at(layout->red.first, layout->red.second), kRed))
      << describe(v.frames.back().at(layout->red.first, layout->red.second));
  EXPECT_TRUE(near(v.frames.back().at(layout->blue.first, layout->blue.second), kBlue))
      << describe(v.frames.back().at(layout->blue.first, layout->blue.second)) << " of " << v.frames.size();
  auto state = s->backend_state();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["sessions"], 0) << state->dump();
  // The next recording asks the desktop again and records.
  std::string again = start_display(*app, {{"fps", 30}});
  ASSERT_FALSE(again.empty());
  std::this_thread::sleep_for(1s);
  Video v2 = decode(stop_and_finish(*app, again) / "screen.mp4");
  EXPECT_FALSE(v2.frames.empty());
}
INSTANTIATE_TEST_SUITE_P(WaylandAppRecording, WaylandShareEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "MonitorGone" : "UserStopsSharing");
                         });

bool any_screen_file(const fs::path& data) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename() == "screen.mp4") return true;
  return false;
}

TEST(WaylandAppRecording, WithoutTheScreenCastPortalADisplayFailsAtOnceAndXWindowsStillRecord) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  WaylandSession::Options o;
  o.screencast = false;
  auto s = start_session(o);
  ASSERT_TRUE(s);
  auto app = start_app(*s);
  ASSERT_TRUE(app);
  open_windows(*s);
  auto layout = wait_for_layout(*s, 30s);
  ASSERT_TRUE(layout.ok()) << layout.error();

  auto sources = invoke(*app, "list_capture_sources");
  ASSERT_TRUE(sources.value("ok", false)) << sources.dump();
  auto started = invoke(*app, "start_recording", {{"sourceId", sources["value"][0]["id"]}});
  EXPECT_FALSE(started.value("ok", true)) << started.dump();
  const std::string message = started.value("error", "");
  EXPECT_EQ(message.rfind("启动屏幕捕获失败: 此 Wayland 桌面没有可用的屏幕共享门户", 0), 0u) << message;
  std::printf("without the portal: %s\n", message.c_str());
  EXPECT_NE(message.find("xdg-desktop-portal"), std::string::npos) << message;
  EXPECT_NE(message.find("X11 会话"), std::string::npos) << message;
  EXPECT_FALSE(any_screen_file(app->data_home())) << "a display start without the portal left a file";
  EXPECT_EQ(invoke(*app, "recorder_state")["value"].value("phase", ""), "idle");

  std::string x_window;
  for (const auto& src : sources["value"])
    if (src["kind"] == "window" && src["title"] == "xmessage") x_window = src["id"];
  ASSERT_FALSE(x_window.empty()) << sources.dump();
  auto window = invoke(*app, "start_recording", {{"sourceId", x_window}, {"fps", 30}});
  ASSERT_TRUE(window.value("ok", false)) << window.dump();
  std::this_thread::sleep_for(2s);
  Video v = decode(stop_and_finish(*app, window["value"]["projectId"]) / "screen.mp4");
  ASSERT_FALSE(v.frames.empty());
  EXPECT_TRUE(near(v.frames.back().at(v.width / 2, v.height / 2), kBlue))
      << describe(v.frames.back().at(v.width / 2, v.height / 2));
}

TEST(WaylandAppRecording, TheX11LayerOnXwaylandFailsTheStartWithItsCauseNotABlackFile) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  // The app told it is on X11: it grabs Xwayland's root, which reads only zeros.
  auto app = start_app(*s, {"env", "-u", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE=x11"});
  ASSERT_TRUE(app);
  EXPECT_EQ(app->output().find("Wayland 会话"), std::string::npos);
  open_windows(*s);
  ASSERT_TRUE(wait_for_layout(*s, 30s).ok());
  auto sources = invoke(*app, "list_capture_sources");
  ASSERT_TRUE(sources.value("ok", false)) << sources.dump();
  auto started = invoke(*app, "start_recording", {{"sourceId", sources["value"][0]["id"]}});
  EXPECT_FALSE(started.value("ok", true)) << started.dump();
  const std::string message = started.value("error", "");
  EXPECT_NE(message.find("启动屏幕捕获失败: Xwayland 不提供屏幕画面"), std::string::npos) << message;
  EXPECT_EQ(message.find("捕获会话没有产生任何画面"), std::string::npos) << message;
  EXPECT_FALSE(any_screen_file(app->data_home()));
}

}  // namespace
}  // namespace brivel::testing
