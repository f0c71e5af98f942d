// The Wayland harness itself: a portal client gets real frames of sway's output through the
// real xdg-desktop-portal frontend and the stand-in backend, with cursor metadata; the
// desktop's "stop sharing" ends the stream; restore tokens spare the second choice; and the
// session leaves no process behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "integration/support/wayland_session.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

#define SKIP_WITHOUT_WAYLAND_HARNESS() \
  if (!WaylandSession::available()) GTEST_SKIP() << "the Wayland harness's programs are not installed"

std::unique_ptr<WaylandSession> start_session(WaylandSession::Options options = {}) {
  auto s = WaylandSession::start(options);
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? std::move(s).value() : nullptr;
}

// One line of portal_client.py's output per round.
std::vector<json> reports(const std::string& out) {
  std::vector<json> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '{') all.push_back(json::parse(line, nullptr, false));
  return all;
}

Result<proc::Output> portal_client(WaylandSession& s, const fs::path& work, std::vector<std::string> args,
                                   std::chrono::milliseconds limit = 60s) {
  std::vector<std::string> argv = {"/usr/bin/python3", WaylandSession::script_path("portal_client.py"),
                                   "--consumer", WaylandSession::consumer_path(), "--out",
                                   (work / "consumer.json").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return s.run(argv, limit);
}

// The BGRx picture the consumer kept, as RGB pixels.
RgbImage read_bgrx(const fs::path& path, int width, int height) {
  std::string raw = read_file(path);
  RgbImage image{width, height, {}};
  if (raw.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return image;
  image.rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0; i < raw.size(); i += 4) {
    image.rgb.push_back(static_cast<std::uint8_t>(raw[i + 2]));
    image.rgb.push_back(static_cast<std::uint8_t>(raw[i + 1]));
    image.rgb.push_back(static_cast<std::uint8_t>(raw[i]));
  }
  return image;
}

bool near(RgbImage::Pixel a, RgbImage::Pixel b, int tolerance = 16) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(RgbImage::Pixel p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

bool wait_for_pixel(WaylandSession& s, int x, int y, RgbImage::Pixel want, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto shot = s.screenshot();
    if (shot.ok() && near(shot->at(x, y), want, 4)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The processes still running (not zombies) in one of `groups` or with `in_session` (the
// session's XDG_RUNTIME_DIR=...) in their environment, by name.
std::string still_running(const std::vector<pid_t>& groups, const std::string& in_session) {
  std::string left;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name, state;
    pid_t group = -1;
    {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its ")".
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
      std::istringstream rest(line.substr(close + 2));
      pid_t ppid = 0;
      rest >> state >> ppid >> group;
    }
    if (state == "Z") continue;
    bool in = std::find(groups.begin(), groups.end(), group) != groups.end();
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    for (std::string variable; !in && std::getline(environ, variable, '\0');) in = variable == in_session;
    if (in) left += name + "(" + entry.path().filename().string() + ") ";
  }
  return left;
}

// A portal client streaming until the stream ends, once the backend has the stream.
Result<proc::Child> start_streaming_client(WaylandSession& s, const fs::path& work) {
  BRIVEL_TRY_ASSIGN(auto client, s.spawn({"/usr/bin/python3", WaylandSession::script_path("portal_client.py"),
                                          "--consumer", WaylandSession::consumer_path(), "--out",
                                          (work / "consumer.json").string(), "--frames", "0", "--timeout", "40"},
                                         {}, proc::Stdio::Pipe, proc::Stdio::Pipe));
  for (int i = 0; i < 200; i++) {
    auto state = s.backend_state();
    if (state.ok() && !(*state)["streams"].empty()) return client;
    std::this_thread::sleep_for(50ms);
  }
  return err("the backend never had a stream");
}

std::string read_all(UniqueFd fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

TEST(WaylandHarness, PortalClientGetsTheRealOutputWithCursorMetadataUntilTheDesktopEndsIt) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  auto window = s->open_wayland_window("c03020", "red");
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(wait_for_pixel(*s, 640, 360, {0xc0, 0x30, 0x20}, 20s)) << "the foot window never showed";
  ASSERT_TRUE(s->move_pointer(200, 100).ok());

  // The client streams until the stream ends; meanwhile the desktop changes and the pointer moves.
  auto client = s->spawn({"/usr/bin/python3", WaylandSession::script_path("portal_client.py"), "--consumer",
                          WaylandSession::consumer_path(), "--out", (*work / "consumer.json").string(), "--raw",
                          (*work / "last.raw").string(), "--frames", "0", "--timeout", "40", "--cursor-mode", "4"},
                         {}, proc::Stdio::Pipe, proc::Stdio::Pipe);
  ASSERT_TRUE(client.ok()) << client.error();
  json state;
  for (int i = 0; i < 200; i++) {
    auto st = s->backend_state();
    ASSERT_TRUE(st.ok()) << st.error();
    state = *st;
    if (!state["streams"].empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(state["streams"].size(), 1u) << state.dump();
  EXPECT_EQ(state["streams"][0]["cursor_mode"], 4);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(s->move_pointer(300, 150).ok());
  // X clients read the same pointer (Xwayland's).
  auto where = s->run({"xdotool", "getmouselocation"}, 20s);
  ASSERT_TRUE(where.ok()) << where.error();
  EXPECT_EQ(where->out.rfind("x:300 y:150 ", 0), 0u) << where->out << where->err;
  // A real change of the output: the window goes and sway's background shows.
  window->kill();
  ASSERT_TRUE(wait_for_pixel(*s, 640, 360, {0x20, 0x30, 0x20}, 10s));
  auto shot = s->screenshot();
  ASSERT_TRUE(shot.ok()) << shot.error();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(s->end_stream().ok());

  auto code = client->wait_for(30s);
  ASSERT_TRUE(code.has_value()) << "the client did not end after the desktop ended the stream";
  UniqueFd out = client->take_stdout();
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  auto rounds = reports(text);
  ASSERT_EQ(rounds.size(), 1u) << text;
  const json& r = rounds[0];
  EXPECT_EQ(r["version"], 4);
  EXPECT_EQ(r["responses"], json({{"CreateSession", 0}, {"SelectSources", 0}, {"Start", 0}}));
  ASSERT_EQ(r["streams"].size(), 1u);
  EXPECT_EQ(r["streams"][0][1]["size"], json({1280, 720}));
  EXPECT_EQ(r["streams"][0][1]["source_type"], 1);
  // The desktop's end: the node went and the portal closed the session.
  EXPECT_TRUE(r["closed_by_portal"]) << r.dump();
  const json& c = r["consumer"];
  EXPECT_TRUE(c["ended"] == "node-removed" || c["ended"] == "unconnected") << c["ended"];
  EXPECT_TRUE(c["format"]["bgrx"]);
  EXPECT_EQ(c["format"]["width"], 1280);
  EXPECT_EQ(c["format"]["height"], 720);
  const json& buffers = c["buffers"];
  ASSERT_GE(buffers.size(), 20u) << "about 3 s at 30 fps";

  // Real frames: the window's colour first, the background at the end, as grim saw it.
  std::set<std::string> checksums;
  for (const auto& b : buffers) checksums.insert(b["checksum"].get<std::string>());
  EXPECT_GE(checksums.size(), 2u) << "the stream never changed with the output";
  RgbImage last = read_bgrx(*work / "last.raw", 1280, 720);
  ASSERT_EQ(last.rgb.size(), shot->rgb.size());
  for (auto [x, y] : {std::pair{10, 10}, {640, 360}, {1270, 710}, {100, 600}})
    EXPECT_TRUE(near(last.at(x, y), shot->at(x, y))) << x << "," << y << ": stream " << describe(last.at(x, y))
                                                     << " grim " << describe(shot->at(x, y));

  // The cursor metadata: every buffer has a position, the first of them the pointer's then;
  // the bitmap (ARGB, 32x32) comes within a second at 30 fps, and not on every buffer.
  const json& first = buffers.front()["cursor"];
  ASSERT_TRUE(first.is_object()) << buffers.front().dump();
  EXPECT_EQ(first["x"], 200);
  EXPECT_EQ(first["y"], 100);
  size_t with_bitmap = 0, first_bitmap = buffers.size();
  for (size_t i = 0; i < buffers.size(); i++) {
    const json& cursor = buffers[i]["cursor"];
    if (!cursor.is_object() || !cursor.contains("bitmap")) continue;
    with_bitmap++;
    first_bitmap = std::min(first_bitmap, i);
    EXPECT_TRUE(cursor["bitmap"]["argb"]);
    EXPECT_EQ(cursor["bitmap"]["width"], 32);
    EXPECT_EQ(cursor["bitmap"]["height"], 32);
  }
  EXPECT_LE(first_bitmap, 30u);
  EXPECT_LT(with_bitmap, buffers.size() / 2) << "the bitmap rides only now and then";
  const json& final_cursor = buffers.back()["cursor"];
  ASSERT_TRUE(final_cursor.is_object());
  EXPECT_EQ(final_cursor["x"], 300);
  EXPECT_EQ(final_cursor["y"], 150);
  for (const auto& b : buffers) EXPECT_TRUE(b["cursor"].is_object()) << b.dump();

  auto after = s->backend_state();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ((*after)["sessions"], 0);
  EXPECT_TRUE((*after)["streams"].empty());
}

// A monitor unplugged: the node goes while the portal session stays; the stream ends all the same.
TEST(WaylandHarness, RemovedNodeEndsTheStreamWhileTheSessionStays) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  auto client = start_streaming_client(*s, *work);
  ASSERT_TRUE(client.ok()) << client.error();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(s->remove_stream_nodes().ok());
  auto state = s->backend_state();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ((*state)["sessions"], 1);
  EXPECT_TRUE((*state)["streams"].empty());

  ASSERT_TRUE(client->wait_for(30s).has_value()) << "the client did not see the stream end";
  auto rounds = reports(read_all(client->take_stdout()));
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_FALSE(rounds[0]["closed_by_portal"]) << rounds[0].dump();
  const json& c = rounds[0]["consumer"];
  EXPECT_TRUE(c["ended"] == "node-removed" || c["ended"] == "unconnected") << c["ended"];
  EXPECT_FALSE(c["buffers"].empty());
}

// The desktop the real-app tests record: a Wayland-native window and an X window side by
// side, then swapped; the stream shows each where sway put it.
TEST(WaylandHarness, WaylandAndXWindowsSideBySideThenSwapped) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  auto native = s->open_wayland_window("c03020", "native");
  ASSERT_TRUE(native.ok()) << native.error();
  ASSERT_TRUE(s->wait_for_windows(1, 20s).ok());
  auto x = s->open_x_window("3050c0", "xwin");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(s->wait_for_windows(2, 20s).ok());

  const RgbImage::Pixel red{0xc0, 0x30, 0x20}, blue{0x30, 0x50, 0xc0};
  auto check = [&](bool native_left) {
    auto listed = s->windows();
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 2u) << listed->dump();
    json by_shell;
    for (const auto& w : *listed) by_shell[w["shell"].get<std::string>()] = w;
    ASSERT_TRUE(by_shell.contains("xdg_shell") && by_shell.contains("xwayland")) << listed->dump();
    EXPECT_EQ(by_shell["xdg_shell"]["app_id"], "native");
    EXPECT_EQ(by_shell["xwayland"]["class"], "xwin");
    int native_x = by_shell["xdg_shell"]["rect"]["x"], x_x = by_shell["xwayland"]["rect"]["x"];
    EXPECT_EQ(native_x < x_x, native_left) << listed->dump();

    auto out = portal_client(*s, *work, {"--frames", "3", "--raw", (*work / "last.raw").string()});
    ASSERT_TRUE(out.ok()) << out.error();
    auto shot = s->screenshot();
    ASSERT_TRUE(shot.ok()) << shot.error();
    RgbImage streamed = read_bgrx(*work / "last.raw", 1280, 720);
    ASSERT_FALSE(streamed.rgb.empty()) << out->out << out->err;
    for (const auto& [shell, colour] : {std::pair{"xdg_shell", red}, {"xwayland", blue}}) {
      const json& rect = by_shell[shell]["rect"];
      int cx = rect["x"].get<int>() + rect["width"].get<int>() / 2;
      int cy = rect["y"].get<int>() + rect["height"].get<int>() / 2;
      EXPECT_TRUE(near(shot->at(cx, cy), colour)) << shell << " on screen " << describe(shot->at(cx, cy));
      EXPECT_TRUE(near(streamed.at(cx, cy), colour)) << shell << " streamed " << describe(streamed.at(cx, cy));
    }
  };
  check(true);
  auto listed = s->windows();
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::string x_id;
  for (const auto& w : *listed)
    if (w["shell"] == "xwayland") x_id = std::to_string(w["id"].get<int>());
  auto swapped = s->sway({"[app_id=native]", "swap", "container", "with", "con_id", x_id});
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  ASSERT_TRUE(s->wait_for_windows(2, 20s).ok());
  check(false);
}

// The other cursor modes: no metadata; "embedded" draws the arrow into the picture.
TEST(WaylandHarness, CursorModesOtherThanMetadata) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  ASSERT_TRUE(s->move_pointer(400, 300).ok());
  struct Case {
    int mode;
    bool drawn;
  };
  for (Case c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE("cursor mode " + std::to_string(c.mode));
    auto out = portal_client(*s, *work, {"--frames", "5", "--cursor-mode", std::to_string(c.mode), "--raw",
                                         (*work / "last.raw").string()});
    ASSERT_TRUE(out.ok()) << out.error();
    auto rounds = reports(out->out);
    ASSERT_EQ(rounds.size(), 1u) << out->out << out->err;
    const json& buffers = rounds[0]["consumer"]["buffers"];
    ASSERT_EQ(buffers.size(), 5u);
    for (const auto& b : buffers) EXPECT_FALSE(b.contains("cursor")) << b.dump();
    RgbImage picture = read_bgrx(*work / "last.raw", 1280, 720);
    ASSERT_FALSE(picture.rgb.empty());
    RgbImage::Pixel inside = picture.at(402, 310);  // within the arrow, below its tip
    RgbImage::Pixel background{0x20, 0x30, 0x20};
    if (c.drawn) {
      EXPECT_TRUE(near(inside, {0xff, 0xff, 0xff})) << describe(inside);
    } else {
      EXPECT_TRUE(near(inside, background)) << describe(inside);
    }
  }
}

// A desktop asks which monitor once; a restore token from persist_mode spares the next choice.
// The stand-in's "user" cancels every choice after the first, so a Start that needed one fails.
TEST(WaylandHarness, RestoreTokenSparesTheChoice) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();

  // Persistent (2): the token outlives the client.
  auto first = portal_client(*s, *work, {"--frames", "-1", "--persist-mode", "2"});
  ASSERT_TRUE(first.ok()) << first.error();
  auto r1 = reports(first->out);
  ASSERT_EQ(r1.size(), 1u) << first->out << first->err;
  ASSERT_TRUE(r1[0].contains("restore_token")) << r1[0].dump();
  std::string token = r1[0]["restore_token"];
  ASSERT_TRUE(s->set_chooser(false).ok());
  struct Case {
    std::string token;
    int start_response;
  };
  // A well-formed token the portal never gave: it restores nothing.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  for (const Case& c : {Case{token, 0}, Case{"", 1}, Case{unknown, 1}}) {
    SCOPED_TRACE("token '" + c.token + "'");
    std::vector<std::string> args = {"--frames", "-1", "--persist-mode", "2"};
    if (!c.token.empty()) args.insert(args.end(), {"--restore-token", c.token});
    auto out = portal_client(*s, *work, args);
    ASSERT_TRUE(out.ok()) << out.error();
    auto r = reports(out->out);
    ASSERT_EQ(r.size(), 1u) << out->out << out->err;
    EXPECT_EQ(r[0]["responses"]["Start"], c.start_response) << r[0].dump();
  }
  auto state = s->backend_state();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ((*state)["starts"], 4);
  EXPECT_EQ((*state)["choices"], 3) << "the restored Start needed no choice";

  // While the portal runs (1): the token holds on the connection that got it, as for an app
  // while it runs.
  ASSERT_TRUE(s->set_chooser(true).ok());
  auto transient = portal_client(*s, *work, {"--frames", "2", "--persist-mode", "1", "--repeat", "3"});
  ASSERT_TRUE(transient.ok()) << transient.error();
  auto rounds = reports(transient->out);
  ASSERT_EQ(rounds.size(), 3u) << transient->out << transient->err;
  for (const auto& r : rounds) {
    EXPECT_EQ(r["responses"]["Start"], 0) << r.dump();
    EXPECT_EQ(r["consumer"]["buffers"].size(), 2u);
  }
  auto after = s->backend_state();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ((*after)["starts"], 7);
  EXPECT_EQ((*after)["choices"], 4) << "one choice for three rounds";
}

TEST(WaylandHarness, WithoutTheBackendThePortalOffersNoScreenCast) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  WaylandSession::Options options;
  options.screencast = false;
  auto s = start_session(options);
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  auto out = portal_client(*s, *work, {"--frames", "-1"});
  ASSERT_TRUE(out.ok()) << out.error();
  auto r = reports(out->out);
  ASSERT_EQ(r.size(), 1u) << out->out << out->err;
  EXPECT_TRUE(r[0].contains("error")) << r[0].dump();
  EXPECT_FALSE(r[0]["responses"].contains("Start"));
  // The rest of the desktop is there: its output and Xwayland.
  auto shot = s->screenshot();
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->width, 1280);
  auto x = s->run({"xdpyinfo"}, 20s);
  ASSERT_TRUE(x.ok()) << x.error();
  EXPECT_EQ(x->code, 0) << x->err;
}

// Every process group of the session (each daemon, the producer in the backend's, a spawned
// window) is gone after stop, and a stopped session's folder has no live socket users.
TEST(WaylandHarness, StopLeavesNoProcessBehind) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  auto s = start_session();
  ASSERT_TRUE(s);
  auto work = s->user_dir("client");
  ASSERT_TRUE(work.ok()) << work.error();
  auto window = s->open_wayland_window("3050c0", "blue");
  ASSERT_TRUE(window.ok()) << window.error();
  // A stream left open: its producer is running when the session stops.
  auto client = s->spawn({"/usr/bin/python3", WaylandSession::script_path("portal_client.py"), "--consumer",
                          WaylandSession::consumer_path(), "--out", (*work / "consumer.json").string(), "--frames",
                          "0", "--timeout", "60"});
  ASSERT_TRUE(client.ok()) << client.error();
  for (int i = 0; i < 200; i++) {
    auto st = s->backend_state();
    if (st.ok() && !(*st)["streams"].empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  // A program that leaves its group, as the app's ffmpeg does.
  auto escaped = s->spawn({"setsid", "-f", "sleep", "600"});
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  std::vector<pid_t> groups = {window->pid(), client->pid()};
  const std::string in_session = "XDG_RUNTIME_DIR=" + (s->dir() / "run").string();
  std::ifstream pids(s->dir() / "pids");
  for (pid_t g; pids >> g;) groups.push_back(g);
  ASSERT_GE(groups.size(), 8u) << "bus, sway, PipeWire, WirePlumber, pulse, backend, store, portal";

  auto live = [&] { return still_running(groups, in_session); };
  std::string before;
  for (int i = 0; i < 50 && before.find("sleep") == std::string::npos; i++) {
    std::this_thread::sleep_for(100ms);
    before = live();
  }
  ASSERT_NE(before.find("sleep"), std::string::npos) << "the program that left its group is not running: " << before;
  s->stop();
  std::string left = live();
  for (int i = 0; i < 30 && !left.empty(); i++) {
    std::this_thread::sleep_for(100ms);
    left = live();
  }
  EXPECT_EQ(left, "");
}

// A test that crashes or is killed never leaves a desktop running: the session ends itself
// once its owner is gone.
TEST(WaylandHarness, SessionEndsWithItsOwner) {
  SKIP_WITHOUT_WAYLAND_HARNESS();
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  proc::SpawnOptions sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"600"};
  auto owner = proc::spawn(sleeper);
  ASSERT_TRUE(owner.ok()) << owner.error();
  fs::path session = dir / "session";
  auto started = proc::run_to_completion(
      "env",
      {"BRIVEL_SCREENCAST_PRODUCER=" + std::string(BRIVEL_BUILD_DIR) + "/bin/brivel_screencast_producer",
       WaylandSession::script_path("start"), session.string(), "--owner", std::to_string(owner->pid())},
      60s);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_EQ(started->code, 0) << started->out << started->err;
  std::vector<pid_t> groups;
  std::ifstream pids(session / "pids");
  for (pid_t g; pids >> g;) groups.push_back(g);
  const std::string in_session = "XDG_RUNTIME_DIR=" + (session / "run").string();
  ASSERT_NE(still_running(groups, in_session).find("sway"), std::string::npos);

  owner->kill();
  owner->wait();
  std::string left = still_running(groups, in_session);
  for (int i = 0; i < 100 && !left.empty(); i++) {
    std::this_thread::sleep_for(100ms);
    left = still_running(groups, in_session);
  }
  EXPECT_EQ(left, "");
  (void)proc::run_to_completion(WaylandSession::script_path("stop"), {session.string()}, 30s);
}

}  // namespace
}  // namespace brivel::testing
