// The recorder start's argument rules, project folders and phase refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "recorder/support/fake_audio_backend.h"
#include "recorder/support/fake_capture_backend.h"
#include "recorder/finalize/project_folder.h"
#include "recorder/session/start.h"
#include "proc/process.h"
#include <unistd.h>
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

using brivel::testing::TempDir;

// Gives the tests a minimal set of options; those that reach the capture layer replace the source
// with the id of their fake monitor.
StartOptions display_one() {
  StartOptions o;
  o.source_id = "display:1";
  return o;
}

// "YYYY-MM-DD-" then six lower-case hexadecimal digits.
bool is_dated_id(const std::string& id) {
  // Ten characters of date, one hyphen and six digits make 17. Checking the length first fixes
  // what each index below means.
  if (id.size() != 17) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    // Indexes 4, 7 and 10 are hyphens, the others below 10 are decimal digits, and 11 to 16 are
    // hexadecimal. Only the shape is checked, so month 99 would pass.
    bool ok = (i == 4 || i == 7 || i == 10) ? c == '-'
              : i < 10                      ? (c >= '0' && c <= '9')
                                            : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

// Trimming covers Unicode spaces such as the no-break space and the em space, but a space between
// digits is refused. One leading plus is allowed, and a value one past the u64 maximum gives no
// index instead of wrapping.
TEST(RecorderStartOptions, MicrophoneIndexIsAnUnsignedDecimalAfterTrimming) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  } cases[] = {{"1", 1},        {"+1", 1},      {" 1 ", 1},   {"\u00a07\u2003", 7}, {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt},
               {"a", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_mic_index(c.text), c.want) << c.text;
}

// Odd sides round down, as 1001 to 1000, with a floor of 2 so that 0 and 1 do not end up as an
// empty frame.
TEST(RecorderStartOptions, EvenFrameSides) {
  for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {1, 2}, {3, 2}, {1001, 1000}, {601, 600},
                                                                     {1921, 1920}, {1920, 1920}})
    EXPECT_EQ(even_frame_side(in), want) << in;
}

TEST(RecorderStartProjectFolder, DatedNameWithSixHexDigitsAndNoSharedFolders) {
  TempDir root;
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    auto made = create_project_folder(root.path());
    ASSERT_TRUE(made.ok());
    const auto& f = made.value();
    EXPECT_TRUE(is_dated_id(f.id)) << f.id;
    EXPECT_TRUE(std::filesystem::is_directory(f.path));
    ids.insert(f.id);
  }
  // The set drops repeats, so 20 entries mean that no two calls were given the same folder.
  EXPECT_EQ(ids.size(), 20u);
}

TEST(RecorderStartProjectFolder, FiveCollisionsFallBackToUnixSeconds) {
  TempDir root;
  // Occupies the one name that the fixed date and suffix can produce, so each attempt collides.
  std::filesystem::create_directory(root / "2026-12-16-aaaaaa");
  ProjectFolderNaming naming{[] { return std::string("2026-12-16"); }, [] { return std::string("aaaaaa"); },
                             [] { return int64_t{1781585253}; }};
  int tries = 0;
  // Replaces the suffix source with one that counts its calls; it must be set before the folder is
  // made, since the count is how the number of attempts is seen.
  naming.suffix = [&tries] {
    ++tries;
    return std::string("aaaaaa");
  };
  auto made = create_project_folder(root.path(), naming);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(tries, 5);
  EXPECT_EQ(made.value().id, "project-1781585253");
  EXPECT_TRUE(std::filesystem::is_directory(root / "project-1781585253"));
}

TEST(RecorderStartProjectFolder, FallbackFolderFromTheSameSecondIsNotReused) {
  TempDir root;
  std::filesystem::create_directory(root / "2026-12-16-aaaaaa");
  std::filesystem::create_directory(root / "project-1781585253");
  // Stands for a finished recording in the fallback folder, so reuse would show up as lost or
  // changed content.
  brivel::testing::write_file(root / "project-1781585253" / "screen.mp4", "the earlier recording");
  ProjectFolderNaming naming{[] { return std::string("2026-12-16"); }, [] { return std::string("aaaaaa"); },
                             [] { return int64_t{1781585253}; }};
  auto made = create_project_folder(root.path(), naming);
  ASSERT_FALSE(made.ok());
  // A position of 0 from rfind with start 0 means the message begins with this text; what follows
  // it is left open.
  EXPECT_EQ(made.error().rfind("项目错误: 项目文件夹已存在，不会覆盖 ", 0), 0u) << made.error();
  EXPECT_EQ(brivel::testing::read_file(root / "project-1781585253" / "screen.mp4"), "the earlier recording");
}

TEST(RecorderStartProjectFolder, MissingProjectsFolderIsMadeWithItsParents) {
  TempDir tmp;
  ProjectFolderNaming naming;
  // Only the fallback time is fixed. Date and suffix keep their defaults, so the folder name is
  // taken from the result.
  naming.unix_seconds = [] { return int64_t{42}; };
  auto made = create_project_folder(tmp / "a" / "projects", naming);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "a" / "projects" / made.value().id));
}

TEST(RecorderStartProjectFolder, UnwritableProjectsFolderIsAProjectError) {
  TempDir tmp;
  // A regular file where the folder should be makes creation fail whatever rights the test runs
  // with, which removing write permission would not do for root.
  brivel::testing::write_file(tmp / "projects", "a file, not a folder");
  auto made = create_project_folder(tmp / "projects");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().rfind("项目错误: 无法创建项目文件夹 ", 0), 0u);
}

TEST(RecorderStartPhase, RefusedWhileRecordingPausedOrFinalizingAndNothingChanges) {
  // A failed phase is not in this list, because a start is allowed from it, as the next test
  // shows.
  for (auto phase : {RecorderPhase::recording(), RecorderPhase::paused(), RecorderPhase::finalizing()}) {
    int events = 0;
    RecorderController controller([&events](const std::string&, const nlohmann::json&) { ++events; });
    // The lock is held by a temporary that ends with this statement, so it is free again before
    // the start call looks at the phase.
    controller.shared()->lock()->phase = phase;
    // The dependencies are empty, so getting the phase message and not the one for a missing
    // capture layer shows that the phase is checked first.
    Status e = start_recorder_session(controller, RecorderStartDeps{}, display_one(), "id", "/nowhere");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(),
              std::string("录制状态错误: 当前状态（") + phase_wire_name(phase) + "）不能开始录制");
    EXPECT_EQ(controller.shared()->lock()->phase, phase);
    EXPECT_EQ(events, 0);
  }
}

TEST(RecorderStartPhase, WithoutACaptureLayerTheStartFailsAndLeavesTheFailedPhase) {
  RecorderController controller([](const std::string&, const nlohmann::json&) {});
  // A failed phase lets the start pass the phase check and reach the missing capture layer. The
  // old message must survive, so a refused start does not erase the earlier failure.
  controller.shared()->lock()->phase = RecorderPhase::failed("编码器错误: x");
  Status e = start_recorder_session(controller, RecorderStartDeps{}, display_one(), "id", "/nowhere");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.failure().kind, ErrorKind::Unsupported);
  EXPECT_EQ(controller.shared()->lock()->phase, RecorderPhase::failed("编码器错误: x"));
}

}  // namespace
}  // namespace brivel::recorder

namespace brivel::recorder {
namespace {

using brivel::recorder::testing::FakeCaptureBackend;
using brivel::recorder::testing::monitor;

// ffprobe's view of the first video stream: "key=value" lines.
std::string probe_stream(const std::filesystem::path& file, const std::string& entries) {
  // With -count_frames ffprobe decodes the stream and reports nb_read_frames, a count taken from
  // the frames themselves and not from the file's header.
  auto out = proc::run_to_completion("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=" + entries, "-of",
                                                 "default=noprint_wrappers=1", file.string()});
  // If ffprobe could not be run, the empty text fails the caller's comparison.
  return out ? out->out : std::string();
}

// A whole start through the stand-in capture layer and the real ffmpeg, ended the way the
// stop step will end it (flags, joins).

TEST(RecorderStartSession, StartsRecordingWithAnEvenFrameAndPublishesTheState) {
  TempDir project;
  auto backend = std::make_shared<FakeCaptureBackend>();
  backend->monitors = std::vector<windows::MonitorInfo>{monitor(5, 0, 0, 1920, 1080)};
  // Both sides are odd and differ from the 1920x1080 monitor, so the expected 64x48 can only come
  // from the delivered frame rounded down to even sides.
  backend->frame_w = 65;
  backend->frame_h = 49;
  // The list and its mutex are declared before the controller, so they outlive it and its
  // callback. The mutex is needed because events may arrive from another thread while the test
  // reads the list.
  std::vector<nlohmann::json> states;
  std::mutex m;
  RecorderController controller([&](const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lk(m);
    if (event == kRecorderStateEvent) states.push_back(payload);
  });
  RecorderStartDeps deps;
  deps.capture = backend;
  // Fixes the encoder choice so that the test does not depend on detection.
  deps.detect_encoder = [](const std::string&) { return h264_encoder_candidates().back(); };
  deps.resolve_ffmpeg = [] { return std::string("ffmpeg"); };
  StartOptions opts = display_one();
  opts.source_id = "display:5";
  // No sound is asked for, so no audio backend is supplied and the list of sound writers must be
  // empty at the end.
  opts.system_audio = false;
  Status e = start_recorder_session(controller, deps, opts, "2026-12-16-abc123", project.path());
  ASSERT_TRUE(e.ok()) << e.error();
  {
    std::lock_guard lk(m);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front()["phase"], "recording");
    EXPECT_EQ(states.front()["projectId"], "2026-12-16-abc123");
    EXPECT_TRUE(states.front()["error"].is_null());
  }
  EXPECT_EQ(controller.status().phase, "recording");
  // A second start is refused by phase and leaves the running one alone.
  Status again = start_recorder_session(controller, deps, opts, "other", project.path());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "录制状态错误: 当前状态（recording）不能开始录制");

  // Gives the encoder thread real time to take in frames, since the count is later required to be
  // above zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Takes the session out under the lock and releases the lock on return, so the joins below
  // cannot block a thread that is waiting for it. A moved-from optional still holds a value, hence
  // the explicit reset.
  RecordingSession session = [&] {
    auto state = controller.shared()->lock();
    RecordingSession s = std::move(*state->session);
    state->session.reset();
    state->phase = RecorderPhase::idle();
    return s;
  }();
  // Both stop flags are raised before any join, because a join on a thread that was not told to
  // stop could wait without end.
  session.ticker_stop->store(true);
  session.encoder_stop->store(true);
  ASSERT_TRUE(session.encoder_thread);
  auto joined = session.encoder_thread->join();
  ASSERT_TRUE(joined);
  // There are two layers: the outer one tells whether the join yielded a result, the inner one
  // whether the encoding itself succeeded.
  ASSERT_TRUE(joined->ok()) << joined->error();
  const auto& summary = joined->value();
  EXPECT_EQ(summary.width, 64u);
  EXPECT_EQ(summary.height, 48u);
  EXPECT_GT(summary.frames_encoded, 0u);
  ASSERT_TRUE(session.cursor_sampler);
  session.cursor_sampler->stop_and_join();
  EXPECT_TRUE(session.pcm_writers.empty());
  EXPECT_GT(std::filesystem::file_size(project / "screen.mp4"), 0u);
  EXPECT_EQ(backend->alive->load(), 0);  // the capture was ended by the encoder thread
  // ffmpeg was started at the display's size before the first frame came at 65x49: the file
  // is of the frame's even size, with every frame the encoder thread counted.
  EXPECT_EQ(probe_stream(project / "screen.mp4", "width,height,nb_read_frames"),
            "width=64\nheight=48\nnb_read_frames=" + std::to_string(summary.frames_encoded) + "\n");
}

// Children of this process running `name` (zombies included).
int children_named(const std::string& name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Many entries in /proc are not processes, and a process can end during the scan; those
    // without a readable stat line are passed over.
    if (!std::getline(stat, line)) continue;
    // The name sits in parentheses and may itself contain spaces or parentheses, so it runs from
    // the first opening to the last closing one. In "123 (ffmpeg) S 77" these are at 4 and 11,
    // which gives the six characters from 5.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips the closing parenthesis and the space after it, so the next two fields are the state
    // and the parent's process id.
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // An ended child keeps its entry until its parent waits for it, so a count of zero also shows
    // that the child was reaped.
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == name) ++n;
  }
  return n;
}

// Declared here because the definition comes after the first test that calls it.
bool thread_named(const std::string& name);

// A start that fails after ffmpeg ran ends everything it set going and leaves the phase and
// the project folder as they were: no half-written or frameless screen.mp4.
TEST(RecorderStartSession, AStartFailingHalfWayLeavesNothingRunningAndNoFile) {
  struct Case {
    const char* name;
    // Selects the failing step: the sampler here, otherwise the writer of whichever sound source
    // the next two flags turn on.
    bool cursor_fails;
    bool system_audio;
    bool mic;
    const char* want;
  } cases[] = {
      {"the cursor sampler", true, false, false, "录制状态错误: 启动光标采样线程失败: 没有线程"},
      {"the system sound's writer", false, true, false, "录制状态错误: 启动音频写入线程失败（测试）"},
      {"the microphone's writer", false, false, true, "录制状态错误: 启动音频写入线程失败（测试）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    auto capture = std::make_shared<FakeCaptureBackend>();
    capture->monitors = std::vector<windows::MonitorInfo>{monitor(5, 0, 0, 64, 48)};
    auto audio = std::make_shared<testing::FakeAudioBackend>();
    audio->output = testing::fake_output("Speakers");
    audio->inputs = {testing::fake_input("Mic")};
    int events = 0;
    RecorderController controller([&events](const std::string&, const nlohmann::json&) { ++events; });
    // Starts from a failed phase with its own message, so that a phase left untouched can be told
    // from one reset to idle.
    controller.shared()->lock()->phase = RecorderPhase::failed("编码器错误: 上次");
    RecorderStartDeps deps;
    deps.capture = capture;
    deps.audio = audio;
    deps.detect_encoder = [](const std::string&) { return h264_encoder_candidates().back(); };
    deps.resolve_ffmpeg = [] { return std::string("ffmpeg"); };
    if (c.cursor_fails)
      deps.start_cursor_sampler = [](const CaptureRect&, double, SharedClock, CursorJournalPtr) -> Result<CursorSampler> {
        return err("启动光标采样线程失败: 没有线程");
      };
    // Set in all cases, but with no sound source turned on, as in the sampler case, no writer is
    // started and this failure is not met.
    deps.spawn_pcm_writer = [](PcmWriterArgs) -> Result<PcmWriterHandle> { return err("启动音频写入线程失败（测试）"); };
    StartOptions opts = display_one();
    opts.source_id = "display:5";
    opts.system_audio = c.system_audio;
    // The microphone is named by index text, and the fake backend lists a single input.
    if (c.mic) opts.mic_device = "0";
    Status e = start_recorder_session(controller, deps, opts, "2026-12-16-abc125", project.path());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), c.want);
    EXPECT_EQ(controller.shared()->lock()->phase, RecorderPhase::failed("编码器错误: 上次"));
    EXPECT_FALSE(controller.shared()->lock()->session);
    // No event at all may be sent, so listeners never see a recording phase that is then taken
    // back.
    EXPECT_EQ(events, 0);
    // Checked right after the call with no waiting, so the failing start must have ended and
    // reaped ffmpeg before it returned.
    EXPECT_EQ(children_named("ffmpeg"), 0);
    EXPECT_FALSE(thread_named("brivel-encode"));
    EXPECT_FALSE(thread_named("brivel-ffmpeg-stderr"));
    EXPECT_EQ(capture->alive->load(), 0);
    EXPECT_FALSE(std::filesystem::exists(project / "screen.mp4"));
    // The second file name is checked too, so that cleaning up only screen.mp4 is not enough.
    EXPECT_FALSE(std::filesystem::exists(project / "screen.faststart.mp4"));
  }
}

bool thread_named(const std::string& name) {
  // Linux keeps one directory per live thread here, with the thread's name in comm. A thread that
  // ends during the scan reads as an empty name and does not match.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) return true;
  }
  return false;
}

// The audio streams open before the capture, so their sound flows by the time the clock
// starts (a sound server renders a sink's monitor far ahead until a low-latency stream is
// attached, and what it rendered before never reaches the stream); the recording then runs
// with its encoder thread as before.
TEST(RecorderStartSession, AudioStreamsOpenBeforeTheCaptureAndTheRecordingRuns) {
  TempDir project;
  auto capture = std::make_shared<FakeCaptureBackend>();
  capture->monitors = std::vector<windows::MonitorInfo>{monitor(5, 0, 0, 1920, 1080)};
  auto audio = std::make_shared<testing::FakeAudioBackend>();
  auto speaker = testing::fake_output("Speakers");
  // Starts at -1, a value no capture count takes, so the later check for 0 also proves that the
  // hook ran.
  std::atomic<int> captures_at_audio_start{-1};
  // Runs when the output stream is built and notes how many captures are alive at that moment; 0
  // means the sound was opened first.
  speaker->on_build = [&] { captures_at_audio_start = capture->alive->load(); };
  audio->output = speaker;
  RecorderController controller([](const std::string&, const nlohmann::json&) {});
  RecorderStartDeps deps;
  deps.capture = capture;
  deps.audio = audio;
  deps.detect_encoder = [](const std::string&) { return h264_encoder_candidates().back(); };
  deps.resolve_ffmpeg = [] { return std::string("ffmpeg"); };
  StartOptions opts = display_one();
  opts.source_id = "display:5";
  opts.system_audio = true;
  Status e = start_recorder_session(controller, deps, opts, "2026-12-16-abc124", project.path());
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_EQ(captures_at_audio_start.load(), 0);
  EXPECT_TRUE(thread_named("brivel-encode"));

  RecordingSession session = [&] {
    auto state = controller.shared()->lock();
    RecordingSession s = std::move(*state->session);
    state->session.reset();
    state->phase = RecorderPhase::idle();
    return s;
  }();
  session.ticker_stop->store(true);
  session.encoder_stop->store(true);
  // Here sound writers are running as well, so their flag must be up before they are joined on the
  // next line.
  session.audio_stop->store(true);
  for (auto& w : session.pcm_writers) (void)w.join();
  ASSERT_TRUE(session.encoder_thread);
  auto joined = session.encoder_thread->join();
  ASSERT_TRUE(joined);
  EXPECT_TRUE(joined->ok());
  // The sampler is optional in this test, which is about the sound order, but one that exists must
  // be joined before the session goes away.
  if (session.cursor_sampler) session.cursor_sampler->stop_and_join();
}

}  // namespace
}  // namespace brivel::recorder
