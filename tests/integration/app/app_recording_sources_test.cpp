// Recordings of an area of a display and of one window through the real app: the page's
// start_recording, a recording recorder_state, stop_recording, then screen.mp4 as ffprobe and
// ffmpeg see it: the even frame size of the first frame, and the fixture window's colour.
#include <gtest/gtest.h>

#include <thread>

#include "integration/support/app_session.h"
#include "integration/x11/fixture_client.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json invoke(AppSession& app, const std::string& cmd, const json& args = json::object()) {
  auto r = app.eval("recorder", "window.__BRIVEL__.invoke('" + cmd + "', " + args.dump() + ")", 60s);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : json();
}

// Starts, checks the phase, records ~2 s, stops and waits for finalisation; the video's path.
std::filesystem::path record(AppSession& a, const json& args) {
  auto started = invoke(a, "start_recording", args);
  EXPECT_TRUE(started.value("ok", false)) << started.dump() << a.output();
  if (!started.value("ok", false)) return {};
  std::string id = started["value"]["projectId"];
  std::this_thread::sleep_for(2s);
  auto state = invoke(a, "recorder_state");
  EXPECT_EQ(state["value"]["phase"], "recording") << state.dump();
  EXPECT_EQ(state["value"]["projectId"], id);
  auto stopped = invoke(a, "stop_recording");
  EXPECT_TRUE(stopped.value("ok", false)) << stopped.dump();
  json phase;
  for (int i = 0; i < 100; ++i) {
    phase = invoke(a, "recorder_state")["value"];
    if (phase["phase"] != "finalizing") break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(phase["phase"], "idle") << phase.dump();
  return a.data_home() / "com.brivel.app/projects" / id / "screen.mp4";
}

// "WIDTHxHEIGHT" of the video stream.
std::string video_size(const std::filesystem::path& mp4) {
  auto probe = proc::run_to_completion("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=width,height", "-of", "csv=s=x:p=0", mp4.string()},
                                       30s);
  if (!probe.ok() || probe->code != 0) return "ffprobe failed: " + (probe.ok() ? probe->err : probe.error());
  std::string out = probe->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The RGB pixel at (x, y) of the frame 1 s into the video, decoded by ffmpeg; none when it fails.
std::optional<uint32_t> decoded_pixel(const std::filesystem::path& mp4, uint32_t x, uint32_t y) {
  auto r = proc::run_to_completion(
      "ffmpeg", {"-v", "error", "-ss", "1", "-i", mp4.string(), "-frames:v", "1", "-vf",
                 "format=rgb24,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      30s);
  if (!r.ok() || r->code != 0 || r->out.size() != 3) {
    std::printf("decode: %s code %d out %zu err %s\n", r.ok() ? "ran" : r.error().c_str(), r.ok() ? r->code : -1,
                r.ok() ? r->out.size() : 0, r.ok() ? r->err.c_str() : "");
    return std::nullopt;
  }
  auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(r->out[i])}; };
  return b(0) << 16 | b(1) << 8 | b(2);
}

// Within the rounding of a BGRA → 4:2:0 → RGB round trip.
bool near_colour(uint32_t got, uint32_t want) {
  for (int shift : {16, 8, 0}) {
    int g = static_cast<int>((got >> shift) & 0xff), w = static_cast<int>((want >> shift) & 0xff);
    if (std::abs(g - w) > 24) return false;
  }
  return true;
}

std::string hex(std::optional<uint32_t> c) {
  if (!c) return "none";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", *c);
  return buf;
}

// An odd-width area: the crop as asked is 641 x 363, the video the even 640 x 362, and what it
// shows is the solid window placed exactly on the area (near both corners too: a crop taken
// from anywhere else would show the desktop there).
TEST(AppRecordingSources, OddAreaOfADisplayRecordsItsEvenSizeAndItsContent) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;
  auto sources = invoke(a, "list_capture_sources");
  ASSERT_TRUE(sources.value("ok", false)) << sources.dump();
  std::string display = sources["value"][0]["id"];

  // Above everything the app may show (override-redirect, raised last).
  FixtureClient fx;
  FixtureWindowSpec spec;
  spec.title = "area fixture";
  spec.x = 101;
  spec.y = 57;
  spec.width = 641;
  spec.height = 363;
  spec.colour = 0x20c040;
  spec.override_redirect = true;
  xcb_window_t w = fx.create(spec);
  fx.raise(w);
  fx.sync();

  auto mp4 = record(a, {{"sourceId", display},
                        {"fps", 30},
                        {"systemAudio", false},
                        {"crop", {{"x", 101}, {"y", 57}, {"width", 641}, {"height", 363}}}});
  ASSERT_FALSE(mp4.empty());
  EXPECT_EQ(video_size(mp4), "640x362") << a.output();
  for (auto [x, y] : {std::pair{320u, 181u}, std::pair{3u, 3u}, std::pair{636u, 358u}}) {
    auto c = decoded_pixel(mp4, x, y);
    EXPECT_TRUE(c && near_colour(*c, 0x20c040)) << x << "," << y << ": " << hex(c);
  }
}

// A window source: listed by the capture sources command, recorded at its even size, and its
// own pixels even while another window covers it.
TEST(AppRecordingSources, WindowSourceRecordsTheWindowAtItsEvenSize) {
  auto app = AppSession::start();
  ASSERT_TRUE(app.ok()) << app.error();
  AppSession& a = **app;

  FixtureClient fx;
  FixtureWindowSpec spec;
  spec.title = "录制窗口 fixture";
  spec.x = 300;
  spec.y = 200;
  spec.width = 301;
  spec.height = 201;
  spec.colour = 0x2040e0;
  xcb_window_t w = fx.create(spec);
  FixtureWindowSpec cover;
  cover.title = "cover";
  cover.x = 350;
  cover.y = 250;
  cover.width = 100;
  cover.height = 100;
  cover.colour = 0xffff00;
  xcb_window_t over = fx.create(cover);
  ASSERT_TRUE(fx.wait_managed({w, over}));
  fx.raise(over);
  fx.sync();

  const std::string id = "window:" + std::to_string(w);
  json sources;
  bool listed = false;
  for (int i = 0; i < 25 && !listed; ++i) {  // the listing follows the window manager
    sources = invoke(a, "list_capture_sources");
    for (const auto& s : sources["value"])
      if (s["id"] == id) {
        listed = true;
        EXPECT_EQ(s["kind"], "window");
        EXPECT_EQ(s["title"], "录制窗口 fixture");
      }
    if (!listed) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(listed) << sources.dump();

  auto mp4 = record(a, {{"sourceId", id}, {"fps", 30}, {"systemAudio", false}});
  ASSERT_FALSE(mp4.empty());
  EXPECT_EQ(video_size(mp4), "300x200") << a.output();
  // (80, 80) of the window lies under the covering window on screen.
  for (auto [x, y] : {std::pair{150u, 100u}, std::pair{80u, 80u}}) {
    auto c = decoded_pixel(mp4, x, y);
    EXPECT_TRUE(c && near_colour(*c, 0x2040e0)) << x << "," << y << ": " << hex(c);
  }
}

}  // namespace
}  // namespace brivel::testing
