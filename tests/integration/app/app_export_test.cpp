// An export through the real app: a project whose screen and camera videos show their own
// frame index, the target chosen in the real save dialog (answered by xdotool), the exporter
// run in the library page, and the finished file read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProject = "2026-01-01-abc123";
constexpr int kScreenFrames = 90;  // 3 s at 30 fps
constexpr int kCameraFrames = 30;  // 1 s: shorter than the screen, so the face cam holds its last

void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = proc::run_to_completion("ffmpeg", all, 120s);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->code, 0) << r->out + r->err;
}

// Encoded as the recorder encodes: libx264 veryfast, crf 20, B-frames, GOP 250, faststart.
const std::vector<std::string> kRecorderH264{"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-bf", "3",
                                             "-g", "250", "-pix_fmt", "yuv420p", "-movflags", "+faststart"};

// Screen: frame k shows k in eight vertical stripes, bit 0 leftmost.
void make_screen(const fs::path& out) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "color=c=black:s=8x2:r=30:d=3", "-vf",
                             "geq=lum='if(bitand(floor(N/pow(2,X)),1),235,16)':cb=128:cr=128,scale=1920:1080:flags=neighbor"};
  a.insert(a.end(), kRecorderH264.begin(), kRecorderH264.end());
  a.push_back(out.string());
  run_ffmpeg(a);
}

// Camera: frame k shows k in eight bands between 10 % and 90 % of its height, bit 0 on top.
void make_camera(const fs::path& out) {
  std::vector<std::string> a{
      "-f", "lavfi", "-i", "color=c=black:s=2x20:r=30:d=1", "-vf",
      "geq=lum='if(between(Y,2,17),if(bitand(floor(N/pow(2,floor((Y-2)/2))),1),235,16),128)':cb=128:cr=128,"
      "scale=640:480:flags=neighbor"};
  a.insert(a.end(), kRecorderH264.begin(), kRecorderH264.end());
  a.push_back(out.string());
  run_ffmpeg(a);
}

struct Point {
  double x, y;
};

// Where the default look puts the screen's stripes and the face cam's bands in 1920 x 1080:
// padding 6 % of the height, the 16:9 screen fitted into what is left, the face cam a disc of
// 22 % of the screen's height at (84 %, 76 %).
std::vector<Point> screen_points() {
  const double pad = 0.06 * 1080, h = 1080 - 2 * pad, w = h * 16 / 9, x = (1920 - w) / 2, y = pad;
  std::vector<Point> p;
  for (int b = 0; b < 8; ++b) p.push_back({x + (b + 0.5) * w / 8, y + h / 2});
  return p;
}
std::vector<Point> face_points() {
  const double h = 1080 - 2 * 0.06 * 1080, d = h * 0.22, cx = 0.84 * 1920, cy = 0.76 * 1080;
  std::vector<Point> p;
  for (int b = 0; b < 8; ++b) p.push_back({cx, cy - d / 2 + (2 + 2 * b + 1) * d / 20});
  return p;
}

// The index every frame of the video shows at the points, read from grey frames at half size.
std::vector<int> indices_in(const fs::path& video, const std::vector<Point>& points, const fs::path& scratch) {
  fs::path raw = scratch / "frames.gray";
  run_ffmpeg({"-i", video.string(), "-vf", "scale=960:540", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> frame(960 * 540);
  std::vector<int> out;
  while (in.read(frame.data(), static_cast<std::streamsize>(frame.size()))) {
    int v = 0;
    for (size_t b = 0; b < points.size(); ++b) {
      auto px = static_cast<size_t>(std::lround(points[b].x / 2)), py = static_cast<size_t>(std::lround(points[b].y / 2));
      if (static_cast<unsigned char>(frame[py * 960 + px]) > 128) v |= 1 << b;
    }
    out.push_back(v);
  }
  return out;
}

json ffprobe_stream(const fs::path& video) {
  auto r = proc::run_to_completion("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width,height,nb_read_frames", "-of", "json", video.string()},
                                   60s);
  if (!r.ok() || r->code != 0) return json();
  return json::parse(r->out, nullptr, false)["streams"][0];
}

class AppExport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = AppSession::start();
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = std::move(*app);
    project_ = app_->data_home() / "com.brivel.app/projects" / kProject;
    fs::create_directories(project_);
    fs::create_directories(out_);
    make_screen(project_ / "screen.mp4");
    make_camera(project_ / "camera.mp4");
    std::ofstream(project_ / "project.json") << json{
        {"schemaVersion", 1},
        {"id", kProject},
        {"title", "录制 2026-01-01 10:00"},
        {"createdAt", "2026-01-01T10:00:00+00:00"},
        {"capture",
         {{"fps", 30}, {"width", 1920}, {"height", 1080}, {"durationSecs", 3.0}, {"framesEncoded", 90}, {"framesDropped", 0},
          {"hasCursorTrack", false}, {"hasAudio", false}, {"hasCamera", true}}}}.dump(2);
  }

  json eval(const std::string& expression, std::chrono::seconds limit = 30s) {
    auto r = app_->eval("library", expression, limit);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }

  // choose_export_path with the real dialog: xdotool types the path and presses Return.
  void choose(const fs::path& target) {
    eval("(window.__chosen = window.__BRIVEL__.invoke('choose_export_path', {projectId: '" + std::string(kProject) +
         "', format: 'mp4'}).then((v) => ({done: true, v}), (e) => ({done: true, e})), null)");
    auto found = proc::run_to_completion("xdotool", {"search", "--sync", "--name", "选择导出文件夹和文件名"}, 20s);
    ASSERT_TRUE(found.ok() && found->code == 0) << "no save dialog\n" << app_->output();
    std::string window = found->out.substr(0, found->out.find('\n'));
    xdotool({"windowactivate", "--sync", window});
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "--clearmodifiers", "ctrl+a"});
    xdotool({"type", "--delay", "5", target.string()});
    xdotool({"key", "Return"});
    json chosen;
    for (int i = 0; i < 100 && !(chosen = eval("window.__chosen"))["value"].contains("done"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(chosen["value"].contains("v")) << chosen.dump();
  }

  // exportVideo from the exporter's module as the app ships it; `extra` ends the options.
  json export_video(const std::string& extra = "") {
    std::string options = "{projectId: '" + std::string(kProject) +
                          "', duration: 3, format: 'mp4', resolution: 1080, hasAudio: false,"
                          " look: {background: '#141828', padding: 0.06, cornerRadius: 0.02, faceCam: true,"
                          " faceCamScale: 0.22, faceCamPos: {x: 0.84, y: 0.76}},"
                          " videoUrl: window.__BRIVEL__.mediaUrl('" + std::string(kProject) + "/screen.mp4'),"
                          " faceCamUrl: window.__BRIVEL__.mediaUrl('" + std::string(kProject) + "/camera.mp4'),"
                          " cursorSamples: [], fragments: []" + extra + "}";
    return eval("import(new URL('./assets/exporter.js', location.href).href).then((m) => m.exportVideo(" + options +
                    ", {onStats: (s) => (window.__stats = s)})).then((v) => ({ok: true, v, source: window.__stats.path}),"
                    " (e) => ({ok: false, name: e.name, message: e.message || String(e)}))",
                300s)["value"];
  }

  void expect_all_frames_right(const fs::path& video) {
    json s = ffprobe_stream(video);
    EXPECT_EQ(s["codec_name"], "h264") << s.dump();
    EXPECT_EQ(s["width"], 1920);
    EXPECT_EQ(s["height"], 1080);
    EXPECT_EQ(s["nb_read_frames"], std::to_string(kScreenFrames));
    std::vector<int> screen_expected, face_expected;
    for (int i = 0; i < kScreenFrames; ++i) {
      screen_expected.push_back(i);
      face_expected.push_back(std::min(i, kCameraFrames - 1));
    }
    EXPECT_EQ(indices_in(video, screen_points(), scratch_.path()), screen_expected);
    EXPECT_EQ(indices_in(video, face_points(), scratch_.path()), face_expected);
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_))
      if (e.path().filename().string().rfind(".brivel-", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }

  std::unique_ptr<AppSession> app_;
  fs::path project_;
  TempDir scratch_;
  fs::path out_ = scratch_.path() / "exports";
};

TEST_F(AppExport, EveryFrameRightAlsoMinimisedAndACancelLeavesNothing) {
  fs::path first = out_ / "demo.mp4";
  choose(first);
  json done = export_video();
  ASSERT_EQ(done["ok"], true) << done.dump() << app_->output();
  EXPECT_EQ(done["v"]["path"], first.string());
  // The app's web view decodes the recording itself; the element path is only the fallback.
  EXPECT_EQ(done["source"], "decoder");
  expect_all_frames_right(first);

  // The library window minimised: the decoder needs no presented frames.
  auto opened = invoke_from(*app_, "library", "open_library", {{"projectId", nullptr}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  auto window = proc::run_to_completion("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^映川$"}, 20s);
  ASSERT_TRUE(window.ok() && window->code == 0) << app_->output();
  xdotool({"windowminimize", "--sync", window->out.substr(0, window->out.find('\n'))});
  fs::path second = out_ / "minimised.mp4";
  choose(second);
  done = export_video();
  ASSERT_EQ(done["ok"], true) << done.dump();
  expect_all_frames_right(second);

  // A cancel part-way: an abort error, and neither the file nor the encoder's temporary one.
  fs::path third = out_ / "cancelled.mp4";
  choose(third);
  done = export_video(", signal: (window.__cancel = new AbortController()).signal,"
                      " onProgress: (d) => { if (d === 10) window.__cancel.abort(); }");
  EXPECT_EQ(done["ok"], false) << done.dump();
  EXPECT_EQ(done["name"], "AbortError");
  EXPECT_EQ(done["message"], "导出已取消");
  EXPECT_FALSE(fs::exists(third));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brivel::testing
