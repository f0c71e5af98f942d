// A recording that fills the disk, in the real app on a small tmpfs as its data folder: the
// recording stops by itself, the bar says so, what reached the disk is kept and listed, and
// once space is freed the next recording works. Started and stopped by the pointer on the bar.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"
#include "integration/windows/page_calls.h"
#include "support/temp_dir.h"

namespace brivel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

uint64_t available_bytes(const fs::path& p) {
  struct statvfs s {};
  if (::statvfs(p.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json page_value(AppSession& app, const std::string& page, const std::string& js, std::chrono::seconds limit = 30s) {
  auto r = app.eval(page, js, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return json();
  EXPECT_TRUE(r->value("ok", false)) << r->dump();
  return r->value("value", json());
}

// Waits inside the page until `condition` holds; its value then, or false.
json wait_page(AppSession& app, const std::string& page, const std::string& condition, int limit_ms) {
  const std::string js = "new Promise((done) => { const t0 = Date.now(); const tick = () => { let v = false;"
                         " try { v = (" +
                         condition +
                         "); } catch (e) { v = false; }"
                         " if (v) done(v); else if (Date.now() - t0 > " +
                         std::to_string(limit_ms) + ") done(false); else setTimeout(tick, 50); }; tick(); })";
  return page_value(app, page, js, std::chrono::seconds(limit_ms / 1000 + 30));
}

// A tmpfs of its own, unmounted once the app is gone.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& at, const std::string& size) : at_(at) {
    auto r = proc::run_to_completion("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}, 10s);
    mounted_ = r.ok() && r->code == 0;
    why_ = r.ok() ? r->err : r.error();
  }
  ~SmallTmpfs() {
    if (mounted_) (void)proc::run_to_completion("umount", {"-l", at_.string()}, 10s);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system at `dir` with `filler` until less than `leave` bytes are free.
void fill_until(const fs::path& dir, const fs::path& filler, uint64_t leave) {
  std::ofstream out(filler, std::ios::binary | std::ios::app);
  const std::string block(64 * 1024, '\x5a');
  while (available_bytes(dir) > leave + block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.flush();
    if (!out) break;
  }
  if (leave > 0) return;
  const std::string page(4096, '\x5a');  // to the last page
  while (out) {
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    out.flush();
  }
}

class BarDriver {
 public:
  BarDriver(AppSession& app, X11Probe& x, xcb_window_t bar) : app_(app), x_(x), bar_(bar) {}
  void click(const std::string& selector) {
    json r = page_value(app_, "recorder",
                        "(() => { const r = document.querySelector(" + json(selector).dump() +
                            ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    auto origin = x_.root_rect(bar_);
    ASSERT_TRUE(origin.has_value() && r.is_array()) << r.dump();
    int px = origin->x + static_cast<int>(r[0].get<double>());
    int py = origin->y + static_cast<int>(r[1].get<double>());
    // Away first: a synced move onto the point the pointer is already at waits for ever.
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(px + 40), std::to_string(py - 40)}), 0);
    EXPECT_EQ(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "1"}), 0);
  }

 private:
  AppSession& app_;
  X11Probe& x_;
  xcb_window_t bar_;
};

// The recorder page keeps each state it hears, with the wall-clock time it heard it.
constexpr const char* kKeepPhases =
    "(async () => { window.__phases = []; await window.__BRIVEL__.listen('recorder://state', (e) => {"
    " const last = window.__phases[window.__phases.length - 1];"
    " if (!last || last.phase !== e.payload.phase) window.__phases.push({ ...e.payload, at: Date.now() }); });"
    " return true; })()";

bool file_has(const fs::path& file, const std::string& needle) { return read_file(file).find(needle) != std::string::npos; }

double probed_seconds(const fs::path& file) {
  auto r = proc::run_to_completion(
      "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, 60s);
  if (!r.ok() || r->code != 0) return -1;
  return std::atof(r->out.c_str());
}

// The frames a player gets from the file. Its format duration is no measure of them: with
// B-frames the first picture's time is a frame or two past zero, and the duration counts that.
double probed_frames(const fs::path& file) {
  auto r = proc::run_to_completion("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                               file.string()}, 60s);
  if (!r.ok() || r->code != 0) return -1;
  return std::atof(r->out.c_str());
}

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

class AppDiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    tmpfs_.emplace(data_, "160m");
    if (!tmpfs_->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << tmpfs_->why();
    AppSession::Options options;
    options.env = {{"XDG_DATA_HOME", data_.string()}};
    auto started = AppSession::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    app_ = std::move(*started);
    ASSERT_TRUE(app_->wait_for_output("映川已启动", 10s)) << app_->output();
    auto bar = app_window(x_, kRecorderTitle);
    ASSERT_TRUE(bar);
    invoke_from(*app_, "recorder", "show_recorder");
    ASSERT_EQ(wait_page(*app_, "recorder", "document.querySelector('.btn-record:not([disabled])') !== null", 20000),
              true);
    std::this_thread::sleep_for(500ms);  // placed at the bottom centre
    ASSERT_EQ(page_value(*app_, "recorder", kKeepPhases), true);
    driver_.emplace(*app_, x_, *bar);
  }
  void TearDown() override {
    app_.reset();  // before the tmpfs goes
    tmpfs_.reset();
  }

  // Clicks the bar's record button; the project's folder once the recording runs.
  fs::path start_by_pointer() {
    page_value(*app_, "recorder", "window.__phases = []");
    driver_->click(".btn-record");
    EXPECT_EQ(wait_page(*app_, "recorder", "window.__phases.some((p) => p.phase === 'recording')", 30000), true)
        << app_->output();
    recording_ = page_value(*app_, "recorder", "window.__phases.find((p) => p.phase === 'recording')");
    if (!recording_.is_object()) return {};
    return projects() / recording_["projectId"].get<std::string>();
  }

  // Waits for the failed phase; how long after `since_ms` the recording left "recording".
  int64_t stopped_after(int64_t since_ms) {
    EXPECT_EQ(wait_page(*app_, "recorder", "window.__phases.some((p) => p.phase === 'failed')", 120000), true)
        << app_->output();
    json phases = page_value(*app_, "recorder", "window.__phases");
    int64_t finalizing_at = 0;
    for (const auto& p : phases)
      if (p["phase"] == "finalizing") finalizing_at = p["at"].get<int64_t>();
    std::printf("  → finalizing after %lld ms; phases %s\n", static_cast<long long>(finalizing_at - since_ms),
                phases.dump().c_str());
    return finalizing_at == 0 ? INT64_MAX : finalizing_at - since_ms;
  }

  // The notice in the failed phase and in the bar's toast.
  std::string checked_notice() {
    const std::string notice = page_value(*app_, "recorder", "window.__phases[window.__phases.length - 1].error");
    EXPECT_EQ(notice.rfind("磁盘空间不足，录制已停止并保存（剩余 ", 0), 0u) << notice;
    EXPECT_NE(notice.find(" MB，位于 " + projects().string() + "）"), std::string::npos) << notice;
    EXPECT_EQ(
        wait_page(*app_, "recorder", "document.querySelector('.error-toast .message')?.textContent ?? false", 5000),
        notice);
    EXPECT_EQ(page_value(*app_, "recorder", "document.querySelector('.btn-record') !== null"), true);
    return notice;
  }

  json listed(const std::string& id) {
    json all = page_value(*app_, "library", "window.__BRIVEL__.invoke('list_projects')");
    for (const auto& p : all)
      if (p["id"] == id) return p;
    ADD_FAILURE() << id << " is not listed: " << all.dump() << app_->output();
    return json();
  }

  void expect_plays(const fs::path& screen) {
    auto decoded = proc::run_to_completion(
        "ffmpeg", {"-v", "error", "-i", screen.string(), "-map", "0:v:0", "-f", "null", "-"}, 120s);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->code, 0) << decoded->err;
  }

  fs::path projects() const { return data_ / "com.brivel.app/projects"; }

  TempDir dir_;
  fs::path data_ = [this] {
    fs::create_directories(dir_ / "data");
    return dir_ / "data";
  }();
  std::optional<SmallTmpfs> tmpfs_;
  std::unique_ptr<AppSession> app_;
  X11Probe x_;
  std::optional<BarDriver> driver_;
  json recording_;
};

// The recording itself fills the disk: it stops while finishing still fits, and everything up
// to the stop is kept finished (seekable, with its sound); then, space freed, a new one works.
TEST_F(AppDiskFull, ARecordingThatFillsTheDiskStopsInTimeAndIsKeptWhole) {
  const fs::path folder = start_by_pointer();
  ASSERT_FALSE(folder.empty());
  std::this_thread::sleep_for(4s);
  const fs::path filler = data_ / "filler.bin";
  // A few MiB more than finishing needs: the recording takes those itself.
  fill_until(data_, filler, size_of(folder / "screen.mp4") + (uint64_t{36} << 20));
  int64_t low_at = 0;
  for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until && !low_at;) {
    if (available_bytes(data_) < size_of(folder / "screen.mp4") + (uint64_t{32} << 20)) low_at = wall_ms();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(low_at, 0) << "the recording never filled the disk";
  std::printf("the recording ran low on space\n");
  EXPECT_LT(stopped_after(low_at), 2000) << "the recording went on with no room left to finish it";
  checked_notice();
  if (const char* shot = std::getenv("BRIVEL_TEST_SCREENSHOT"))
    (void)proc::run_to_completion(
        "ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-i", std::getenv("DISPLAY"), "-frames:v", "1", shot},
        30s);

  json mine = listed(recording_["projectId"]);
  ASSERT_TRUE(mine.is_object());
  const double recorded = static_cast<double>(low_at - recording_["at"].get<int64_t>()) / 1000.0;
  const double kept = probed_seconds(folder / "screen.mp4");
  std::printf("recorded until the space ran low: %.2f s; screen.mp4: %.2f s; listed %s\n", recorded, kept,
              mine.dump().c_str());
  EXPECT_GT(kept, recorded - 0.5);
  EXPECT_LT(kept, recorded + 2.5);  // it stopped within 2 s
  EXPECT_NEAR(mine["durationSecs"].get<double>() * 30, probed_frames(folder / "screen.mp4"), 1.0)
      << "the manifest must tell what the file holds";
  EXPECT_EQ(mine["hasAudio"], true);
  EXPECT_EQ(mine["hasCursorTrack"], true);
  expect_plays(folder / "screen.mp4");
  EXPECT_EQ(file_has(folder / "screen.mp4", "moof"), false) << "screen.mp4 left fragmented";
  for (const auto& entry : fs::directory_iterator(projects()))
    EXPECT_NE(entry.path().filename().string().rfind(".space.reserve", 0), 0u) << "left behind: " << entry.path();

  // Space freed: the next recording is an ordinary one.
  fs::remove(filler);
  const fs::path second = start_by_pointer();
  EXPECT_EQ(page_value(*app_, "recorder", "document.querySelector('.error-toast') === null"), true)
      << "the old notice stays over a new recording";
  std::this_thread::sleep_for(3s);
  driver_->click(".btn-stop");
  ASSERT_EQ(wait_page(*app_, "recorder", "window.__phases.some((p) => p.phase === 'idle')", 60000), true)
      << page_value(*app_, "recorder", "window.__phases").dump() << app_->output();
  EXPECT_GT(probed_seconds(second / "screen.mp4"), 2.0);
}

// Something else fills the disk at once: the writes fail, the recording stops within 2 s of
// that, and what reached the disk is kept, listed and plays.
TEST_F(AppDiskFull, AFailedWriteStopsTheRecordingAndWhatReachedTheDiskIsKept) {
  const fs::path folder = start_by_pointer();
  ASSERT_FALSE(folder.empty());
  std::this_thread::sleep_for(4s);
  fill_until(data_, data_ / "filler.bin", 0);
  const int64_t full_at = wall_ms();
  ASSERT_LT(available_bytes(data_), uint64_t{256} << 10);
  EXPECT_LT(stopped_after(full_at), 2000) << "the recording went on after the disk filled";
  checked_notice();
  json mine = listed(recording_["projectId"]);
  ASSERT_TRUE(mine.is_object());
  const double kept = probed_seconds(folder / "screen.mp4");
  std::printf("screen.mp4 kept: %.2f s; listed %s\n", kept, mine.dump().c_str());
  EXPECT_GT(kept, 0.0);
  EXPECT_NEAR(mine["durationSecs"].get<double>() * 30, probed_frames(folder / "screen.mp4"), 1.0)
      << "the manifest must tell what the file holds";
  expect_plays(folder / "screen.mp4");
}

}  // namespace
}  // namespace brivel::testing
