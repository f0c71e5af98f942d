// A recording cut off by kill -9 comes back at the next start: finished from its files and
// listed with its sound, its cursor track and its length; so does one cut off by a power cut
// (the app and every process it started killed at once). A folder whose screen.mp4 cannot
// be read is left as it is; a second instance started during a recording touches nothing of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "integration/app/page_eval.h"
#include "integration/app/steady_tone.h"
#include "integration/support/app_session.h"
#include "recorder/cursor/cursor_track.h"
#include "util/text_file.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
  auto r = proc::run_to_completion(program, args, 60s);
  EXPECT_TRUE(r.ok() && r->code == 0) << program << ": " << (r.ok() ? r->err : r.error());
  return r.ok() ? r->out : std::string();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// The box number that opens the file's first "moov" or "mdat", in the order they come.
std::string first_top_box(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
    std::string type(reinterpret_cast<char*>(head + 4), 4);
    if (type == "moov" || type == "mdat") return type;
    if (size < 8) return "";
    in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
  }
  return "";
}

// `root` and every process below it, read from /proc.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      auto read = read_text_file(fs::path("/proc") / e->d_name / "stat");
      const std::string stat = read.ok() ? *read : std::string();
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      children.emplace(parent, pid);
    }
    ::closedir(d);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [from, to] = children.equal_range(tree[i]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

// A power cut: the app and all it started die in the same instant. Every process is stopped
// first, so none sees another end (ffmpeg gets no end of input and flushes nothing).
void power_cut(pid_t app) {
  std::vector<pid_t> tree = process_tree(app);
  for (pid_t p : tree) ::kill(p, SIGSTOP);
  for (pid_t p : process_tree(app)) ::kill(p, SIGSTOP);  // any started meanwhile
  for (pid_t p : process_tree(app)) ::kill(p, SIGKILL);
}

TEST(AppRecovery, PowerCutTenSecondsInKeepsAllButAboutTheLastSecond) {
  TempDir work;
  auto player = play_steady_tone(work.path());
  ASSERT_TRUE(player.ok()) << player.error();

  auto first = AppSession::start();
  ASSERT_TRUE(first.ok()) << first.error();
  AppSession& a = **first;
  json sources = expect_page_value(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  ASSERT_TRUE(sources.is_array() && !sources.empty());
  json started = expect_page_value(a, "recorder", R"JS((async () => {
  const r = await window.__BRIVEL__.invoke('start_recording', { sourceId: ')JS" +
                                                          sources[0]["id"].get<std::string>() + R"JS(', systemAudio: true });
  const s = await window.__BRIVEL__.invoke('recorder_state');
  return { projectId: r.projectId, elapsedSec: s.elapsedSec, answeredMs: Date.now() };
})())JS");
  ASSERT_TRUE(started.contains("projectId")) << started.dump();
  const std::string id = started["projectId"];
  const auto clock_zero =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(started["answeredMs"].get<int64_t>())) -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(started["elapsedSec"].get<double>()));
  run_ok("xdotool", {"mousemove", "300", "400"});
  run_ok("xdotool", {"mousemove", "200", "250", "click", "1"});
  std::this_thread::sleep_until(clock_zero + 10s);
  power_cut(a.pid());
  a.wait_exit(10s);
  player->kill();
  player->wait();
  const fs::path folder = a.data_home() / "com.brivel.app/projects" / id;
  std::printf("left by the power cut:");
  for (const auto& n : names_in(folder)) std::printf(" %s (%ju bytes)", n.c_str(), fs::file_size(folder / n));
  std::printf("\n");

  auto next = AppSession::start({{{"XDG_DATA_HOME", a.data_home().string()}}});
  ASSERT_TRUE(next.ok()) << next.error();
  AppSession& b = **next;
  json listed = expect_page_value(b, "library", "window.__BRIVEL__.invoke('list_projects')");
  json mine;
  for (const auto& p : listed)
    if (p["id"] == id) mine = p;
  ASSERT_TRUE(mine.is_object()) << listed.dump() << b.output();
  std::printf("recovered after the power cut: %s\n", mine.dump().c_str());
  EXPECT_GE(mine["durationSecs"].get<double>(), 9.0);
  EXPECT_LE(mine["durationSecs"].get<double>(), 10.5);
  EXPECT_TRUE(mine["hasAudio"].get<bool>());
  EXPECT_TRUE(mine["hasCursorTrack"].get<bool>());

  const fs::path screen = folder / "screen.mp4";
  auto r = proc::run_to_completion("ffmpeg", {"-hide_banner", "-i", screen.string(), "-map", "0:a:0", "-af",
                                              "volumedetect", "-f", "null", "-"},
                                   60s);
  ASSERT_TRUE(r.ok());
  auto at = r->err.find("mean_volume: ");
  ASSERT_NE(at, std::string::npos) << r->err;
  EXPECT_GT(std::stod(r->err.substr(at + 13)), -30.0) << r->err;  // the tone, not silence
  auto cursor_text = read_text_file(folder / "cursor.json");
  ASSERT_TRUE(cursor_text.ok()) << cursor_text.error();
  auto cursor = recorder::parse_cursor_track(*cursor_text);
  ASSERT_TRUE(cursor.ok()) << cursor.error();
  bool down = false;
  for (const auto& s : cursor->samples) down = down || s.kind == recorder::CursorEventKind::Down;
  EXPECT_TRUE(down) << *cursor_text;
}

TEST(AppRecovery, KilledRecordingIsFinishedAndListedAtTheNextStart) {
  TempDir work;
  auto player = play_steady_tone(work.path());
  ASSERT_TRUE(player.ok()) << player.error();

  auto first = AppSession::start();
  ASSERT_TRUE(first.ok()) << first.error();
  AppSession& a = **first;
  const fs::path projects = a.data_home() / "com.brivel.app/projects";
  // A folder a crash left with a screen.mp4 that holds nothing readable.
  fs::create_directories(projects / "2026-01-01-0bad00");
  { std::ofstream(projects / "2026-01-01-0bad00" / "screen.mp4") << "ftypisom, then nothing"; }

  json sources = expect_page_value(a, "recorder", "window.__BRIVEL__.invoke('list_capture_sources')");
  ASSERT_TRUE(sources.is_array() && !sources.empty());
  std::string display = sources[0]["id"];
  json started = expect_page_value(a, "recorder", "window.__BRIVEL__.invoke('start_recording', {sourceId: '" + display +
                                            "', systemAudio: true})");
  auto t_started = Clock::now();
  ASSERT_TRUE(started.contains("projectId")) << started.dump();
  std::string id = started["projectId"];
  const fs::path folder = projects / id;
  run_ok("xdotool", {"mousemove", "300", "400"});
  run_ok("xdotool", {"mousemove", "200", "250", "click", "1"});

  // A second instance on the same library while the first records: it leaves the folder alone.
  {
    auto second = AppSession::start({{{"XDG_DATA_HOME", a.data_home().string()}}});
    ASSERT_TRUE(second.ok()) << second.error();
    json listed = expect_page_value(**second, "library", "window.__BRIVEL__.invoke('list_projects')");
    for (const auto& p : listed) EXPECT_NE(p["id"], id) << listed.dump();
    EXPECT_FALSE(fs::exists(folder / "project.json"));
    EXPECT_FALSE(fs::exists(folder / "thumbnail.jpg"));
    EXPECT_TRUE(fs::exists(folder / "recording.lock"));
    EXPECT_NE(first_top_box(folder / "screen.mp4"), "mdat");  // still the fragmented file
  }

  std::this_thread::sleep_until(t_started + 5s);
  // What the recorder's clock says just before the kill is what the file should hold. The
  // page's round trip takes a second on a busy machine, so the page notes when the answer
  // came, on the system clock the test reads too.
  json state = expect_page_value(a, "recorder", R"JS((async () => {
  const s = await window.__BRIVEL__.invoke('recorder_state');
  return { elapsedSec: s.elapsedSec, answeredMs: Date.now() };
})())JS");
  ::kill(a.pid(), SIGKILL);
  const double killed_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  a.wait_exit(10s);
  std::this_thread::sleep_for(3s);  // ffmpeg ends the file on its closed input
  player->kill();
  player->wait();
  const double since_answer = (killed_ms - state.value("answeredMs", killed_ms)) / 1000.0;
  const double recorded = state.value("elapsedSec", 0.0) + since_answer;

  auto third = AppSession::start({{{"XDG_DATA_HOME", a.data_home().string()}}});
  ASSERT_TRUE(third.ok()) << third.error();
  AppSession& c = **third;
  json listed = expect_page_value(c, "library", "window.__BRIVEL__.invoke('list_projects')");
  json mine;
  for (const auto& p : listed)
    if (p["id"] == id) mine = p;
  ASSERT_TRUE(mine.is_object()) << listed.dump() << c.output();
  std::printf("recovered: %s (recorded about %.2f s, the kill %.0f ms after the clock's answer)\n",
              mine.dump().c_str(), recorded, since_answer * 1000.0);
  EXPECT_TRUE(mine["hasAudio"].get<bool>());
  EXPECT_TRUE(mine["hasCursorTrack"].get<bool>());
  EXPECT_NEAR(mine["durationSecs"].get<double>(), recorded, 0.5);

  const fs::path screen = folder / "screen.mp4";
  EXPECT_EQ(first_top_box(screen), "moov");
  auto r = proc::run_to_completion("ffmpeg", {"-hide_banner", "-i", screen.string(), "-map", "0:a:0", "-af",
                                              "volumedetect", "-f", "null", "-"},
                                   60s);
  ASSERT_TRUE(r.ok());
  auto at = r->err.find("mean_volume: ");
  ASSERT_NE(at, std::string::npos) << r->err;
  double mean_db = std::stod(r->err.substr(at + 13));
  EXPECT_GT(mean_db, -30.0) << r->err;  // the tone, not silence

  auto cursor_text = read_text_file(folder / "cursor.json");
  ASSERT_TRUE(cursor_text.ok()) << cursor_text.error();
  auto cursor = recorder::parse_cursor_track(*cursor_text);
  ASSERT_TRUE(cursor.ok()) << cursor.error();
  bool down = false;
  for (const auto& s : cursor->samples) down = down || s.kind == recorder::CursorEventKind::Down;
  EXPECT_TRUE(down) << *cursor_text;
  EXPECT_GT(cursor->capture_rect.width, 0.0);
  for (auto until = Clock::now() + 10s; Clock::now() < until && !fs::exists(folder / "thumbnail.jpg");)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::is_regular_file(folder / "thumbnail.jpg"));
  auto names = names_in(folder);
  EXPECT_FALSE(names.count("system.pcm")) << c.output();
  EXPECT_FALSE(names.count("recording.lock"));
  EXPECT_FALSE(names.count("cursor.samples"));

  // The unreadable one: left as it was, and said so.
  EXPECT_EQ(names_in(projects / "2026-01-01-0bad00"), (std::set<std::string>{"screen.mp4"}));
  EXPECT_NE(c.output().find("中断的录制无法恢复，保留原样: " + (projects / "2026-01-01-0bad00").string()),
            std::string::npos)
      << c.output();
}

}  // namespace
}  // namespace brivel::testing
