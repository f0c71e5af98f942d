// Every wait on a helper program ends. A stand-in that never exits, and whose own child holds
// its output open, takes each helper's place in turn: the step waits its limit, kills the
// stand-in with what it started, reaps it and fails with a message of its own. Nothing is
// left behind: this process is made the reaper of orphans for the test, so a zombie or a
// grandchild still running shows up among its children in /proc.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../export/export_test_support.h"
#include "captions/caption_job.h"
#include "export/export_commands.h"
#include "log/log.h"
#include "proc/process.h"
#include "recorder/camera/finalize_camera.h"
#include "recorder/encode/stream_probe.h"
#include "recorder/finalize/audio_mux.h"
#include "recorder/encode/faststart_remux.h"
#include "recorder/finalize/finalize.h"
#include "support/temp_dir.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

constexpr auto kLimit = 300ms;
// Handed to the helper under test. kLimit is also the least time a step may take, so a helper that
// fails at once cannot pass for one that timed out.
const proc::RunLimit kShort{kLimit, std::chrono::duration<double>(0)};

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = '?';
};

// Gives nothing when the process is gone or its line cannot be parsed, so callers can treat a
// process that vanishes during a scan as absent.
std::optional<ProcEntry> read_proc(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return std::nullopt;
  // pid (comm) state ppid ...: the name may hold spaces and parentheses, the last ')' ends it.
  size_t close = line.rfind(')');
  // The state letter sits two places after the last ')' and the parent's pid starts four after it.
  // In "12 (a) b) S 7 1" the name is "a) b", the state S and the parent 7.
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  ProcEntry e;
  e.pid = pid;
  e.state = line[close + 2];
  e.ppid = static_cast<pid_t>(std::stol(line.substr(close + 4)));
  return e;
}

// Finds children by scanning /proc instead of waiting on them, so nothing is reaped by looking.
// Zombies are listed too, because they keep their entry until their parent waits for them.
std::vector<ProcEntry> children_of_this_process() {
  std::vector<ProcEntry> out;
  for (const auto& d : fs::directory_iterator("/proc")) {
    const std::string name = d.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto e = read_proc(static_cast<pid_t>(std::stol(name)));
    if (e && e->ppid == ::getpid()) out.push_back(*e);
  }
  return out;
}

// Declared early because Step's function takes the fixture by reference, while the fixture needs
// Step as its parameter type.
class WedgedHelperSteps;

struct Step {
  const char* name;
  // Runs the step with the stand-in in the helper's place; answers the step's error or log.
  std::function<std::string(WedgedHelperSteps&)> run;
  // Text that must occur somewhere in what run returns; the rest of the error or log is free to
  // differ.
  const char* message;
};

// Found by GoogleTest through argument lookup; without it a failing test would print the parameter
// as raw bytes.
void PrintTo(const Step& step, std::ostream* os) { *os << step.name; }

class WedgedHelperSteps : public ::testing::TestWithParam<Step> {
 public:
  void SetUp() override {
    // From here a descendant that loses its parent is handed to this process instead of init,
    // which is what makes a surviving grandchild visible among the children.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The final check counts every child of the process, so one left from earlier would be blamed
    // on this step.
    ASSERT_TRUE(children_of_this_process().empty()) << "children left by something before the test";
    log::configure(log::parse_filter(std::nullopt), false);
    log::set_sink_for_tests([this](std::string_view line) {
      // Guards log_ against a line logged from another thread while logged() copies it.
      std::lock_guard lock(log_mutex_);
      log_ += std::string(line) + "\n";
    });
    // Its pid, then its child's; then it waits for ever on a child that holds its outputs.
    write_script(wedged_, "echo $$ >> '" + pids_.string() + "'\nsleep 100000 &\necho $! >> '" + pids_.string() +
                              "'\nwait\n");
    fs::create_directories(project_);
  }

  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to go before the fixture is destroyed.
    log::set_sink_for_tests(nullptr);
    log::configure(log::parse_filter(std::nullopt), true);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  std::string logged() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // The stand-in itself must be reaped by the step; its child, an orphan once the stand-in is
  // gone, must be dead (this process, as the orphans' reaper, reaps it here); and no other
  // child of this process may be left, dead or alive.
  void expect_nothing_left() {
    std::vector<pid_t> pids;
    {
      std::ifstream f(pids_);
      for (pid_t p; f >> p;) pids.push_back(p);
    }
    // Without this, a step that failed before starting its helper would look as if it had cleaned
    // up well.
    ASSERT_FALSE(pids.empty()) << "the stand-in never ran";
    auto stand_in = read_proc(pids[0]);
    EXPECT_FALSE(stand_in && stand_in->ppid == ::getpid()) << "the stand-in was not reaped: state " << stand_in->state;
    // A killed grandchild needs a moment to die and become a zombie, so the loop polls until no
    // child runs. The deadline only stops a real leftover from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto left = children_of_this_process();
      bool running = false;
      for (const auto& c : left) running = running || c.state != 'Z';
      if (!running || std::chrono::steady_clock::now() > deadline) {
        for (const auto& c : left) {
          bool grandchild = pids.size() > 1 && c.pid == pids[1];
          EXPECT_TRUE(grandchild && c.state == 'Z') << "left behind: pid " << c.pid << " state " << c.state;
          // Waiting only for zombies keeps this from blocking on a child that still runs, and
          // clears the way for the next test's check in SetUp.
          if (c.state == 'Z') ::waitpid(c.pid, nullptr, 0);
        }
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // Makes a one-second video with the real ffmpeg, for steps that need a readable recording before
  // they reach the wedged helper. A failed start, a timeout or a non-zero exit all give false.
  bool make_recording(const fs::path& out, bool with_sound) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=10:duration=1"};
    // Both inputs have to be named before the codec options, because ffmpeg applies options to the
    // next file on its command line.
    if (with_sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (with_sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(out.string());
    auto r = proc::run_to_completion("ffmpeg", args, 60s);
    return r && r->code == 0;
  }

  // Only ffmpeg is replaced; ffprobe stays the real one.
  recorder::MediaTools wedged_tools() { return {wedged_.string(), "ffprobe"}; }

  fs::path wedged() const { return wedged_; }
  fs::path project() const { return project_; }
  fs::path screen() const { return screen_; }
  fs::path dir() const { return dir_.path(); }

 private:
  // Declared before the paths below, which are built from it in declaration order.
  TempDir dir_;
  fs::path wedged_ = dir_ / "wedged-helper";
  fs::path pids_ = dir_ / "pids";
  fs::path project_ = dir_ / "projects/p1";
  fs::path screen_ = project_ / "screen.mp4";
  std::mutex log_mutex_;
  std::string log_;
};

// The text for a success matches no expected message, so a probe that wrongly succeeds fails the
// test.
std::string encoder_error_of(const Result<recorder::StreamFacts>& o) {
  return o ? "<the probe succeeded>" : o.error();
}

// A stand-in encoder that reads its input to the end, writes the file it was named last and
// exits, so that the export reaches its finishing run.
constexpr const char* kWellBehavedEncoder = "cat > /dev/null\nfor last; do :; done\necho encoded > \"$last\"\n";

// Drives one export from begin through a single frame to finish, with either the encoder or the
// finishing run wedged. An error from begin or write is returned as it is, and then fails the
// message check in the test.
Result<PageJson> run_export(WedgedHelperSteps& t, bool wedge_the_finishing_run) {
  exporting::ExportState state;
  exporting::ExportServices services = exporting::testing::services_for(t.dir() / "projects");
  const fs::path out = t.dir() / "out";
  fs::create_directories(out);
  write_script(t.dir() / "encoder", kWellBehavedEncoder);
  services.ffmpeg_program = [&t, wedge_the_finishing_run, calls = 0]() mutable {
    bool wedged = wedge_the_finishing_run ? calls > 0 : calls == 0;
    ++calls;
    return (wedged ? t.wedged() : t.dir() / "encoder").string();
  };
  // Only the wedged run gets the short limit: the well-behaved one may be slow on a loaded machine.
  if (!wedge_the_finishing_run) services.limits.encoder_finish = kShort;
  services.limits.finishing_run = kShort;
  // Set directly in place of a user's choice of file; project and format agree with what
  // begin_export is given below.
  state.lock()->target = exporting::ExportTarget{out / "demo.webm", "p1", exporting::ExportFormat::Webm};
  auto begun = exporting::begin_export(state, services, "p1", "webm", 64, 48, 30, false);
  if (!begun) return begun;
  if (auto w = exporting::write_export_frame(state, exporting::testing::b64_of("a frame")); !w) return w;
  auto finished = exporting::finish_export(state, services);
  std::vector<std::string> files;
  // The directory also held no file before the export, so anything found here was left by the
  // failed run, a partial demo.webm included.
  for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
  EXPECT_THAT(files, ::testing::IsEmpty()) << "the export's temporary files stay behind";
  return finished;
}

std::string error_or_ok(const Result<PageJson>& r) { return r ? "<ok: " + r->dump() + ">" : r.error(); }

captions::CaptionJobInputs caption_inputs(WedgedHelperSteps& t) {
  captions::CaptionJobInputs in;
  in.project_id = "p1";
  in.project_dir = t.project();
  in.models_dir = t.dir() / "models";
  in.whisper_cli = t.wedged();
  fs::create_directories(in.models_dir);
  write_file(in.models_dir / "ggml-small.bin", "stand-in model");
  in.model_source.bytes = std::string("stand-in model").size();
  in.model_source.sha256 = *captions::sha256_file_hex(in.models_dir / "ggml-small.bin");
  in.model_source.url = "https://127.0.0.1:1/never-asked";
  return in;
}

// One row for each place a helper can hang. Steps that report through the log return logged(), the
// others return their error. The messages say 1 second although the limit is 300 ms, so the time
// shown is not cut down to 0.
const Step kSteps[] = {
    {"FaststartRemux",
     [](WedgedHelperSteps& t) {
       write_file(t.screen(), "fragmented video");
       Status s = recorder::remux_faststart(t.screen(), t.wedged().string(), kShort);
       // A remux that times out is no failure: the status stays good and the fragmented file is
       // kept, so the message is looked for in the log.
       EXPECT_TRUE(s) << s.error();
       EXPECT_EQ(read_file(t.screen()), "fragmented video");
       EXPECT_FALSE(fs::exists(recorder::faststart_temp_path(t.screen())));
       return t.logged();
     },
     "faststart remux 超时（1 秒），已终止，保留 fragmented MP4"},
    {"StreamProbe",
     [](WedgedHelperSteps& t) {
       write_file(t.screen(), "video");
       return encoder_error_of(recorder::probe_video_streams(t.screen(), t.wedged().string(), kShort));
     },
     "读取视频信息超时（1 秒），已终止："},
    {"AudioMux",
     [](WedgedHelperSteps& t) {
       EXPECT_TRUE(t.make_recording(t.screen(), false));
       // Compared byte for byte afterwards, because a failed mux must leave both the video and the
       // PCM as they were.
       const std::string before = read_file(t.screen());
       const std::string pcm(48000 * 8, '\0');  // one second of silence, stereo f32le
       write_file(t.project() / "mic.pcm", pcm);
       recorder::MediaTools tools = t.wedged_tools();
       tools.limits.audio_mux = kShort;
       recorder::RecordingSummary summary;
       summary.project_folder = t.project();
       recorder::mux_audio_tracks(summary, {{t.project() / "mic.pcm", 48000, 2}}, tools);
       EXPECT_EQ(read_file(t.screen()), before);
       EXPECT_EQ(read_file(t.project() / "mic.pcm"), pcm);
       EXPECT_FALSE(fs::exists(recorder::audio_mux_output_path(t.screen())));
       return t.logged();
     },
     "音轨混流失败: 编码器错误: 音轨混流超时（1 秒），已终止，保留原始视频和 PCM"},
    {"CameraTranscode",
     [](WedgedHelperSteps& t) {
       const std::string webm(4096, 'w');
       write_file(t.project() / "camera.webm", webm);
       recorder::MediaTools tools = t.wedged_tools();
       tools.limits.camera_transcode = kShort;
       EXPECT_FALSE(recorder::transcode_camera_track(t.project(), tools, 1.0));
       EXPECT_EQ(read_file(t.project() / "camera.webm"), webm);
       EXPECT_FALSE(fs::exists(t.project() / "camera.tmp.mp4"));
       EXPECT_FALSE(fs::exists(t.project() / "camera.mp4"));
       return t.logged();
     },
     "摄像头轨转码超时（1 秒），已终止，保留 webm 原始数据"},
    {"Thumbnail",
     [](WedgedHelperSteps& t) {
       write_file(t.screen(), "video");
       const fs::path jpg = t.project() / "thumbnail.jpg";
       Status s = recorder::make_thumbnail(t.wedged().string(), t.screen(), jpg, kShort);
       // Neither the temporary picture nor a finished one may exist, or a half-written thumbnail
       // could be taken for a good one.
       EXPECT_FALSE(fs::exists(recorder::thumbnail_temp_path(jpg)));
       EXPECT_FALSE(fs::exists(jpg));
       return s ? std::string("<ok>") : s.error();
     },
     "生成缩略图超时（1 秒），已终止"},
    {"ExportEncoder",
     [](WedgedHelperSteps& t) { return error_or_ok(run_export(t, false)); },
     "编码器错误: ffmpeg 导出超时（1 秒仍未结束），已终止"},
    {"ExportFinishingRun",
     [](WedgedHelperSteps& t) { return error_or_ok(run_export(t, true)); },
     "编码器错误: 导出收尾（混流/faststart）超时（1 秒），已终止"},
    {"CaptionSoundExtraction",
     [](WedgedHelperSteps& t) {
       write_file(t.screen(), "video");
       captions::CaptionJobInputs in = caption_inputs(t);
       in.ffmpeg = t.wedged().string();
       in.limits.extraction = kShort;
       auto r = captions::run_caption_job(in);
       EXPECT_FALSE(fs::exists(t.project() / "captions-audio.wav"));
       return r ? std::string("<ok>") : r.error();
     },
     "抽取音轨超时（1 秒），已终止"},
    {"WhisperCli",
     [](WedgedHelperSteps& t) {
       // Needs a sound track: the real ffmpeg has to extract it before the job gets as far as
       // whisper-cli.
       EXPECT_TRUE(t.make_recording(t.screen(), true));
       captions::CaptionJobInputs in = caption_inputs(t);
       in.ffmpeg = "ffmpeg";
       in.limits.transcription = kShort;
       auto r = captions::run_caption_job(in);
       EXPECT_FALSE(fs::exists(t.project() / "captions-audio.wav"));
       EXPECT_FALSE(fs::exists(t.project() / "captions.json"));
       return r ? std::string("<ok>") : r.error();
     },
     "whisper-cli 运行超时（1 秒），已终止"},
};

TEST_P(WedgedHelperSteps, EndsAtItsLimitWithItsMessageAndLeavesNoProcess) {
  const Step& step = GetParam();
  auto start = std::chrono::steady_clock::now();
  std::string said = step.run(*this);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(said, HasSubstr(step.message));
  // There is no upper bound on purpose-built timing here; a helper that is never killed would hang
  // the step itself.
  EXPECT_GE(took, kLimit) << "the step gave up before its limit";
  expect_nothing_left();
}

// The step's name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Helpers, WedgedHelperSteps, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& step) { return std::string(step.param.name); });

}  // namespace
}  // namespace brivel
