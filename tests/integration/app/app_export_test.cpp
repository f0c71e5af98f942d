// An export through the real app: a project whose screen and camera videos show their own
// frame index, the target chosen in the real save dialog (answered by xdotool), the exporter
// run in the library page, and the finished file read back with ffprobe and ffmpeg.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "integration/support/app_session.h"
#include "integration/windows/export_calls.h"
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

class AppExportBase : public ::testing::Test {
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

  void type_into_save_dialog(const fs::path& target) {
    ASSERT_TRUE(type_into_export_dialog(target)) << "no save dialog\n" << app_->output();
  }

  // choose_export_path with the real dialog: xdotool types the path and presses Return.
  void choose(const fs::path& target) {
    json chosen = choose_export_target(*app_, kProject, "mp4", target);
    ASSERT_TRUE(chosen.contains("v")) << chosen.dump() << app_->output();
  }

  // exportVideo from the exporter's module as the app ships it, its frames over `channel`;
  // `extra` ends the options.
  json export_video(const std::string& channel, const std::string& extra = "") {
    std::string options = "{projectId: '" + std::string(kProject) +
                          "', duration: 3, format: 'mp4', resolution: 1080, hasAudio: false, look: " + kDefaultLookJs +
                          ", videoUrl: window.__BRIVEL__.mediaUrl('" + std::string(kProject) + "/screen.mp4'),"
                          " faceCamUrl: window.__BRIVEL__.mediaUrl('" + std::string(kProject) + "/camera.mp4'),"
                          " cursorSamples: [], fragments: []" + extra + "}";
    return run_exporter(*app_, options, 300s, channel);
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

bool has_cjk(const std::string& utf8) {
  // Every CJK unified ideograph is three bytes in UTF-8, lead byte 0xE4..0xE9.
  for (char ch : utf8)
    if (const auto c = static_cast<unsigned char>(ch); c >= 0xe4 && c <= 0xe9) return true;
  return false;
}

// The shown dialog titled `title`, as the app's test command reads it, once it shows.
json dialog_titled(AppSession& app, const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    json shown = invoke_from(app, "recorder", "__dialog_texts")["value"];
    for (const json& d : shown)
      if (d.value("title", "") == title) return d;
    std::this_thread::sleep_for(100ms);
  }
  return json();
}

// Qt's own texts in the export dialog and the replace question read Chinese, and with no
// export yet the dialog opens in the videos folder, else home (never the working directory).
class AppExportDialogs : public AppExportBase {};

TEST_F(AppExportDialogs, DialogsSpeakChineseAndStartInTheVideosFolderElseHome) {
  // Typed in ASCII: xdotool drops CJK after the first character.
  fs::path existing = out_ / "exists.mp4";
  std::ofstream(existing) << "x";
  eval("(window.__chosen = window.__BRIVEL__.invoke('choose_export_path', {projectId: '" + std::string(kProject) +
       "', format: 'mp4'}).then((v) => ({done: true, v}), (e) => ({done: true, e})), null)");
  json save = dialog_titled(*app_, "选择导出文件夹和文件名");
  ASSERT_TRUE(save.is_object()) << app_->output();
  EXPECT_EQ(save["folder"], (app_->data_home().parent_path() / "home").string()) << save.dump();
  EXPECT_GE(save["labels"].size() + save["buttons"].size(), 5u) << save.dump();
  for (const char* part : {"labels", "buttons"})
    for (const json& text : save[part]) EXPECT_TRUE(has_cjk(text.get<std::string>())) << save.dump();
  for (const char* english : {"Look in", "File name", "Files of type", "Save", "Cancel"})
    EXPECT_EQ(save.dump().find(english), std::string::npos) << english << " in " << save.dump();

  type_into_save_dialog(existing);

  json replace = dialog_titled(*app_, "确认覆盖导出文件");
  ASSERT_TRUE(replace.is_object()) << app_->output();
  EXPECT_EQ(replace["labels"], json::array({existing.string() + " 已存在，是否替换？"})) << replace.dump();
  EXPECT_EQ(replace["buttons"], json::array({"是(&Y)", "否(&N)"})) << replace.dump();
  auto question = proc::run_to_completion("xdotool", {"search", "--sync", "--name", "确认覆盖导出文件"}, 20s);
  ASSERT_TRUE(question.ok() && question->code == 0);
  std::string box = question->out.substr(0, question->out.find('\n'));
  xdotool({"windowactivate", "--sync", box});
  xdotool({"key", "--clearmodifiers", "Escape"});  // 否
  json chosen;
  for (int i = 0; i < 100 && !(chosen = eval("window.__chosen"))["value"].contains("done"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(chosen["value"], json({{"done", true}, {"v", nullptr}})) << chosen.dump();
}

// The frames over each way to the native side: raw over the loopback endpoint and PNG calls.
class AppExport : public AppExportBase, public ::testing::WithParamInterface<std::string> {};

TEST_P(AppExport, EveryFrameRightAlsoMinimisedAndACancelLeavesNothing) {
  fs::path first = out_ / "demo.mp4";
  choose(first);
  json done = export_video(GetParam());
  ASSERT_EQ(done["ok"], true) << done.dump() << app_->output();
  EXPECT_EQ(done["v"]["path"], first.string());
  // The app's web view decodes the recording itself; the element path is only the fallback.
  EXPECT_EQ(done["source"], "decoder");
  EXPECT_EQ(done["channel"], GetParam());
  expect_all_frames_right(first);

  // The library window minimised: the decoder needs no presented frames.
  auto opened = invoke_from(*app_, "library", "open_library", {{"projectId", nullptr}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  auto window = proc::run_to_completion("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^映川$"}, 20s);
  ASSERT_TRUE(window.ok() && window->code == 0) << app_->output();
  xdotool({"windowminimize", "--sync", window->out.substr(0, window->out.find('\n'))});
  fs::path second = out_ / "minimised.mp4";
  choose(second);
  done = export_video(GetParam());
  ASSERT_EQ(done["ok"], true) << done.dump();
  expect_all_frames_right(second);

  // A cancel part-way: an abort error, and neither the file nor the encoder's temporary one.
  fs::path third = out_ / "cancelled.mp4";
  choose(third);
  done = export_video(GetParam(), ", signal: (window.__cancel = new AbortController()).signal,"
                      " onProgress: (d) => { if (d === 10) window.__cancel.abort(); }");
  EXPECT_EQ(done["ok"], false) << done.dump();
  EXPECT_EQ(done["name"], "AbortError");
  EXPECT_EQ(done["message"], "导出已取消");
  EXPECT_FALSE(fs::exists(third));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The loopback frame endpoint takes only this session's clients from the app's own pages:
// with the token, up to the number asked for, while the session is open; a bad frame fails
// the export with its message and leaves no file.
class AppExportSocket : public AppExportBase {
 protected:
  // Begins an export of 1280x720 and asks for the endpoint for `connections` clients; then
  // tries each of `tries` (a JS expression of the token `t`) and tells which stayed open.
  json begin_and_try(int connections, const std::string& tries) {
    return eval("(async () => { const B = window.__BRIVEL__;"
                " await B.invoke('begin_export', {projectId: '" + std::string(kProject) +
                "', format: 'mp4', width: 1280, height: 720, fps: 30, hasAudio: false});"
                " const a = await B.invoke('open_export_frame_socket', {connections: " + std::to_string(connections) + "});"
                " window.__address = a; window.__open = [];"
                " const tryOpen = (q) => new Promise((res) => { const ws = new WebSocket(a.url + q);"
                "   ws.binaryType = 'arraybuffer'; ws.onmessage = (e) => (ws.said = e.data);"
                "   ws.onopen = () => setTimeout(() => res(ws.readyState === 1 ? (window.__open.push(ws), true) : false), 400);"
                "   ws.onclose = () => res(false); });"
                " window.__tryOpen = tryOpen; const t = a.token; const out = [];"
                " for (const q of [" + tries + "]) out.push(await tryOpen(q));"
                " return {url: a.url, out}; })()",
                60s)["value"];
  }
};

// Sends an HTTP upgrade to 127.0.0.1:port with `origin` and answers what came back within a
// second (the server's handshake answer and any frame after it).
std::string raw_upgrade(int port, const std::string& path, const std::string& origin) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nOrigin: " + origin + "\r\n\r\n";
  (void)::write(fd, request.data(), request.size());
  std::string got;
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

TEST_F(AppExportSocket, OnlyItsOwnClientsAndABadFrameFailsTheExport) {
  fs::path first = out_ / "refusals.mp4";
  choose(first);
  json r = begin_and_try(2, "'', '?token=' + '0'.repeat(32), '?token=' + t.slice(0, 31), '?token=' + t,"
                            " '?token=' + t, '?token=' + t");
  ASSERT_TRUE(r.is_object()) << app_->output();
  // No token, a wrong one, a cut one; the two asked for; one beyond them.
  EXPECT_EQ(r["out"], json::array({false, false, false, true, true, false})) << r.dump();
  const std::string url = r["url"];
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string token = eval("window.__address.token")["value"];
  // The right token from another origin: answered by a close at once.
  std::string foreign = raw_upgrade(port, "/?token=" + token, "http://127.0.0.1:8000");
  EXPECT_NE(foreign.find("\x88", foreign.find("\r\n\r\n")), std::string::npos) << foreign;

  ASSERT_EQ(invoke_from(*app_, "library", "abort_export", json::object())["ok"], true);
  // After the session: nothing listens any more.
  EXPECT_EQ(raw_upgrade(port, "/?token=" + token, "app://localhost"), "connect failed");

  // A bad frame (a short payload) comes back as the export's failure, and no file is left.
  fs::path second = out_ / "bad.mp4";
  choose(second);
  r = begin_and_try(1, "'?token=' + t");
  ASSERT_EQ(r["out"], json::array({true})) << r.dump();
  // Four whole frames first, one after another: each answered with the count written.
  json acked = eval("(async () => { const ws = window.__open[0]; const m = new Uint8Array(16 + 1280 * 720 * 4);"
                    " new DataView(m.buffer).setUint32(4, 1280, true); new DataView(m.buffer).setUint32(8, 720, true);"
                    " new DataView(m.buffer).setUint32(12, 1, true); let said;"
                    " for (let i = 0; i < 4; i++) { new DataView(m.buffer).setUint32(0, i, true); ws.send(m);"
                    " for (let k = 0; k < 1000 && ws.said === undefined; k++) await new Promise((s) => setTimeout(s, 10));"
                    " said = ws.said; ws.said = undefined; }"
                    " return said instanceof ArrayBuffer ? Number(new DataView(said).getBigUint64(0, true)) : String(said); })()",
                    60s)["value"];
  EXPECT_EQ(acked, json(4)) << app_->output();
  json said = eval("(async () => { const ws = window.__open[0]; const m = new Uint8Array(16 + 100);"
                   " new DataView(m.buffer).setUint32(4, 1280, true); new DataView(m.buffer).setUint32(8, 720, true);"
                   " new DataView(m.buffer).setUint32(12, 1, true); ws.send(m);"
                   " for (let k = 0; k < 50 && ws.said === undefined; k++) await new Promise((s) => setTimeout(s, 100));"
                   " const finish = await window.__BRIVEL__.invoke('finish_export').then((v) => ({ok: v}), (e) => ({e}));"
                   " return {said: ws.said, finish}; })()",
                   60s)["value"];
  EXPECT_EQ(said["said"], said["finish"]["e"]) << said.dump();
  EXPECT_NE(said["said"].get<std::string>().find("长度不符"), std::string::npos) << said.dump();
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Sends one binary frame declaring `payload` bytes to an upgraded connection, then its payload
// until the server stops reading or closes; answers the close code the server sent (0 if none).
int send_one_big_frame(int port, const std::string& token, uint64_t payload) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  std::string request = "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nOrigin: app://localhost\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string got;
  char buf[4096];
  for (ssize_t n; got.find("\r\n\r\n") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  // FIN and binary, masked with a zero key, the 64-bit length.
  std::string header{'\x82', '\xff'};
  for (int b = 7; b >= 0; --b) header.push_back(static_cast<char>((payload >> (8 * b)) & 0xff));
  header.append(4, '\0');
  (void)::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
  std::vector<char> chunk(1 << 20, '\0');
  for (uint64_t sent = 0; sent < payload;) {
    ssize_t n = ::send(fd, chunk.data(), std::min<uint64_t>(chunk.size(), payload - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
  }
  std::string back = got.substr(std::min(got.size(), got.find("\r\n\r\n") + 4));
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) back.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t close_at = back.find('\x88');
  if (close_at == std::string::npos || back.size() < close_at + 4) return 0;
  return (static_cast<unsigned char>(back[close_at + 2]) << 8) | static_cast<unsigned char>(back[close_at + 3]);
}

// The app's resident and peak resident kilobytes.
std::pair<long, long> resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long rss = -1, peak = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  }
  return {rss, peak};
}

// A message far beyond a frame's size, in one transport frame, is refused at its header: the
// connection is closed as too big and the app never holds it (its peak memory, reset before
// the send, stays near where it was).
TEST_F(AppExportSocket, AnOversizedMessageIsRefusedBeforeTheAppHoldsIt) {
  fs::path target = out_ / "oversized.mp4";
  choose(target);
  json r = begin_and_try(1, "");
  ASSERT_TRUE(r.is_object()) << app_->output();
  const std::string url = r["url"];
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string token = eval("window.__address.token")["value"];
  const pid_t pid = app_->pid();
  // Writing 5 to clear_refs starts the peak over from the resident size now.
  std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
  const auto [before, _] = resident_kb(pid);
  ASSERT_GT(before, 0);
  // 1009: the message is too big.
  EXPECT_EQ(send_one_big_frame(port, token, 64ull << 20), 1009) << app_->output();
  const auto [after, peak] = resident_kb(pid);
  EXPECT_LT(peak - before, 16 * 1024) << "resident " << before << " kB before, peak " << peak << " kB, " << after
                                      << " kB after";
  ASSERT_EQ(invoke_from(*app_, "library", "abort_export", json::object())["ok"], true);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The editor's export through the window as a person does it.
class AppEditorExport : public AppExportBase {
 protected:
  // A click on the centre of the first element `finder` (an expression) gives in the library.
  bool click(X11Probe& x, const std::string& finder) {
    auto window = app_window(x, kLibraryTitle);
    json at = eval("(() => { const e = (" + finder +
                   "); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()")["value"];
    if (!window || !at.is_array()) return false;
    auto origin = x.root_rect(*window);
    if (!origin) return false;
    return xdotool({"mousemove", std::to_string(origin->x + static_cast<int>(at[0].get<double>())),
                    std::to_string(origin->y + static_cast<int>(at[1].get<double>())), "click", "1"}) == 0;
  }

  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (eval("!!(" + condition + ")")["value"] == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// Its folder removed while the frames go: the finish is refused, and the message box says the
// native text after the editor's own words, with no error kind in between.
TEST_F(AppEditorExport, ARefusedFinishShowsTheNativeTextInItsBox) {
  X11Probe x;
  ASSERT_TRUE(x.ok());
  // The library opens on the project's editor, as after a recording.
  auto opened = invoke_from(*app_, "library", "open_library", {{"projectId", kProject}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  ASSERT_TRUE(wait_for("document.querySelector('.btn-export')")) << app_->output();
  // Each message box's text is kept as well as shown.
  eval("(() => { const alert = window.alert.bind(window); window.__alerts = [];"
       " window.alert = (text) => { window.__alerts.push(text); alert(text); }; return true; })()");
  const auto library = app_window(x, kLibraryTitle);
  ASSERT_TRUE(library.has_value());
  fs::path folder = out_ / "removed";
  fs::create_directories(folder);
  ASSERT_TRUE(click(x, "document.querySelector('.btn-export')"));
  type_into_save_dialog(folder / "demo.mp4");
  // The encoder's temporary file is there once the session has begun; the folder goes then.
  bool begun = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !begun && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename().string().rfind(".brivel-", 0) == 0) begun = true;
    if (!begun) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(begun) << app_->output();
  fs::remove_all(folder);
  // The box is the other shown window of the library's title; Return presses its one button.
  std::optional<xcb_window_t> shown_box;
  for (int i = 0; i < 600 && !shown_box; ++i) {
    for (auto w : x.windows_titled(kLibraryTitle))
      if (w != *library && x.viewable(w)) shown_box = w;
    if (!shown_box) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(shown_box.has_value());
  xdotool({"windowactivate", "--sync", std::to_string(*shown_box)});
  xdotool({"key", "--clearmodifiers", "Return"});
  // The page waits in the box until it is closed; then what it showed can be read.
  EXPECT_TRUE(wait_for("document.querySelector('.btn-export')?.textContent === '导出' && !document.querySelector('.btn-export').disabled"));
  json shown = eval("window.__alerts")["value"];
  ASSERT_EQ(shown.size(), 1u) << shown.dump();
  const std::string text = shown[0];
  EXPECT_EQ(text.rfind("导出失败：编码器错误: ", 0), 0u) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(folder));
}

// A recording left in fragments (its faststart pass failed) that the manifest says is 2.9 s:
// the file has ceil(2.9 * 30) frames, whatever length the editor's video element reads.
TEST_F(AppEditorExport, AFragmentedRecordingExportsTheProjectsLength) {
  run_ffmpeg({"-i", (project_ / "screen.mp4").string(), "-c", "copy", "-movflags",
              "+frag_keyframe+empty_moov+default_base_moof", (project_ / "fragmented.mp4").string()});
  fs::rename(project_ / "fragmented.mp4", project_ / "screen.mp4");
  json manifest = json::parse(std::ifstream(project_ / "project.json"));
  manifest["capture"]["durationSecs"] = 2.9;
  std::ofstream(project_ / "project.json") << manifest.dump(2);
  X11Probe x;
  ASSERT_TRUE(x.ok());
  auto opened = invoke_from(*app_, "library", "open_library", {{"projectId", kProject}});
  ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
  ASSERT_TRUE(wait_for("document.querySelector('.btn-export') && document.querySelector('video')?.readyState >= 1"))
      << app_->output();
  // The element reads the file's own 3 s: the manifest is what must count.
  EXPECT_GT(eval("document.querySelector('video').duration")["value"].get<double>(), 2.95);
  fs::path target = out_ / "fragmented.mp4";
  ASSERT_TRUE(click(x, "document.querySelector('.btn-export')"));
  type_into_save_dialog(target);
  ASSERT_TRUE(wait_for("document.querySelector('.export-title')?.textContent === '导出完成'", 120s)) << app_->output();
  json s = ffprobe_stream(target);
  EXPECT_EQ(s["nb_read_frames"], "87") << s.dump();
}

INSTANTIATE_TEST_SUITE_P(Frames, AppExport, ::testing::Values("socket", "png"),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
}  // namespace brivel::testing
