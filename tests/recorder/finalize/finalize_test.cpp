// Finalisation's folder steps: the createdAt and title texts, and the outcome table of
// finalize_recording run with the product's steps on real project folders (real ffmpeg and
// ffprobe; the encoder thread is a plain thread handing back a summary or an error).
#include "recorder/finalize/finalize.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recorder/support/log_capture.h"
#include "recorder/support/media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using testing::file_bytes;

// The fraction is written in groups of three digits, using as few as lose nothing: 45678900 ns
// needs nine digits, 45678000 six, 45000000 three, and 0 drops the point as well. An offset of
// -12600 s splits into 3 h and 30 min under one sign, giving -03:30.
TEST(FinalizeTexts, CreatedAtFractionAndOffset) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 5 is June.
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 1;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  const std::tuple<long, uint32_t, const char*> cases[] = {
      {8 * 3600, 45678900, "2025-06-01T14:05:09.045678900+08:00"},
      {8 * 3600, 45678000, "2025-06-01T14:05:09.045678+08:00"},
      {8 * 3600, 45000000, "2025-06-01T14:05:09.045+08:00"},
      {8 * 3600, 0, "2025-06-01T14:05:09+08:00"},
      {0, 1, "2025-06-01T14:05:09.000000001+00:00"},
      {-(3 * 3600 + 30 * 60), 500000000, "2025-06-01T14:05:09.500-03:30"},
      {5 * 3600 + 45 * 60, 0, "2025-06-01T14:05:09+05:45"},
  };
  for (const auto& [offset, nanos, expected] : cases) EXPECT_EQ(rfc3339_local(tm, offset, nanos), expected);
  // The title stops at the minute and has neither seconds nor offset.
  EXPECT_EQ(recording_title(tm), "录制 2025-06-01 14:05");
}

// yyyy-mm-ddThh:mm:ss, an optional fraction of 3, 6 or 9 digits, then +hh:mm or -hh:mm.
bool rfc3339_shape(const std::string& s) {
  // A position past the end counts as "not a digit", so a short text gives false instead of a read
  // out of bounds.
  auto digits_at = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // 25 is the shortest form: 19 characters up to the seconds and 6 for the offset. The size test
  // has to come first, since the direct index reads after it depend on it.
  if (s.size() < 25 || !digits_at(0, 4) || s[4] != '-' || !digits_at(5, 2) || s[7] != '-' || !digits_at(8, 2) ||
      s[10] != 'T' || !digits_at(11, 2) || s[13] != ':' || !digits_at(14, 2) || s[16] != ':' || !digits_at(17, 2))
    return false;
  // What lies between the seconds and the offset, counting the point, so 3, 6 or 9 digits show up
  // as 4, 7 or 10 characters.
  size_t fraction = s.size() - 25;
  if (fraction != 0 && fraction != 4 && fraction != 7 && fraction != 10) return false;
  if (fraction != 0 && (s[19] != '.' || !digits_at(20, fraction - 1))) return false;
  // Index of the sign. The text is exactly six characters longer than this, so the reads that
  // follow stay inside it.
  size_t z = 19 + fraction;
  return (s[z] == '+' || s[z] == '-') && digits_at(z + 1, 2) && s[z + 3] == ':' && digits_at(z + 4, 2);
}

// Tries the checker itself first, on a good text, a two-digit fraction and a Z ending. Then UTC
// has to come out as a numeric offset, and St John's covers a zone that is not a whole number of
// hours from UTC.
TEST(FinalizeTexts, NowIsLocalNeverZ) {
  EXPECT_TRUE(rfc3339_shape("2025-06-01T14:05:09.045678900+08:00"));
  EXPECT_FALSE(rfc3339_shape("2025-06-01T14:05:09.04+08:00"));
  EXPECT_FALSE(rfc3339_shape("2025-06-01T14:05:09Z"));
  for (const char* tz : {"UTC", "Asia/Shanghai", "America/St_Johns"}) {
    brivel::testing::ScopedEnv env("TZ", tz);
    // The C library keeps the zone it has read, so a changed TZ must be loaded explicitly.
    tzset();
    std::string now = rfc3339_local_now();
    EXPECT_TRUE(rfc3339_shape(now)) << tz << ": " << now;
    EXPECT_EQ(now.find('Z'), std::string::npos);
  }
  // The last ScopedEnv has ended by now; this loads the surrounding zone again for the tests that
  // follow.
  tzset();
}

// Collects what finalisation emits. The lock allows the emitter to run on a thread other than the
// one reading the list.
struct Events {
  std::mutex m;
  std::vector<std::pair<std::string, nlohmann::json>> list;
  // The returned function holds a plain pointer to this object, so the object must outlive the job
  // that uses it; the fixture keeps it as a member.
  EmitFn fn() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lk(m);
      list.emplace_back(name, payload);
    };
  }
};

// Runs a real thread whose only work is to return the given outcome, so finalize_recording joins
// it and reads its result as it would for the encoder.
JoinHandle<Result<RecordingSummary>> encoder_giving(Result<RecordingSummary> outcome) {
  auto h = spawn_named("test-encode", [outcome] { return outcome; });
  EXPECT_TRUE(h.ok());
  return std::move(*h);
}

class FinalizeRecording : public ::testing::Test {
 protected:
  // 60 frames at 30 per second agree with the 2.0 s video, and the capture rectangle and scale are
  // distinct values that can be recognised in cursor.json later. The phase starts as finalizing,
  // so a test that ends in idle or failed has seen a real change.
  void SetUp() override {
    ASSERT_TRUE(testing::make_test_mp4(dir_ / "screen.mp4", 2.0, 30));
    summary_.project_id = "20250601-140500";
    summary_.project_folder = dir_.path();
    summary_.frames_encoded = 60;
    summary_.fps = 30;
    summary_.width = 160;
    summary_.height = 120;
    summary_.capture_x = 10;
    summary_.capture_y = 20;
    summary_.capture_width = 160;
    summary_.capture_height = 120;
    summary_.scale_factor = 1.25;
    controller_->lock()->phase = RecorderPhase::finalizing();
  }

  // The plainest job: no PCM tracks and no cursor track, which tests add as needed. Three captures
  // are already counted as dropped, so a manifest that ignored the counter would show.
  FinalizeJob job(Result<RecordingSummary> outcome) {
    FinalizeJob j;
    j.encoder_thread = encoder_giving(std::move(outcome));
    j.frames_dropped = make_dropped_frame_counter();
    j.frames_dropped->store(3);
    j.controller = controller_;
    j.emit = events_.fn();
    return j;
  }
  // The product's steps with the system's ffmpeg and a short camera wait.
  FinalizeSteps steps(MediaTools tools = {"ffmpeg", "ffprobe"}) {
    FinalizeOptions options;
    options.tools = std::move(tools);
    options.camera_wait = milliseconds(300);
    return finalize_steps(options);
  }
  void finalize(FinalizeJob j, MediaTools tools = {"ffmpeg", "ffprobe"}) { finalize_recording(std::move(j), steps(tools)); }

  RecorderPhase phase() { return controller_->lock()->phase; }
  // Empty both when the file is missing and when it cannot be parsed. Each call reads the disk
  // again.
  std::optional<ProjectManifest> manifest() {
    if (!fs::exists(dir_ / "project.json")) return std::nullopt;
    auto m = parse_project_manifest(brivel::testing::read_file(dir_ / "project.json"));
    if (!m) return std::nullopt;
    return *m;
  }
  // The final event must be the only one, and both endings share its shape: projectId is null and
  // elapsedSec is 0, while error is null for idle and the text for failed. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void expect_one_final_event(const char* phase, const nlohmann::json& error) {
    std::lock_guard lk(events_.m);
    ASSERT_EQ(events_.list.size(), 1u);
    EXPECT_EQ(events_.list[0].first, "recorder://state");
    const auto& p = events_.list[0].second;
    EXPECT_EQ(p["phase"], phase);
    EXPECT_TRUE(p["projectId"].is_null());
    EXPECT_EQ(p["elapsedSec"], 0);
    EXPECT_EQ(p["error"], error);
  }
  // Waits up to 200 times 50 ms, about 10 s, because the thumbnail may appear after
  // finalize_recording has returned.
  bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(milliseconds(50));
    return fs::exists(p);
  }

  TempDir dir_;
  RecordingSummary summary_;
  SharedControllerState controller_ = std::make_shared<ControllerCell>();
  Events events_;
};

// Frames the encoder let go while ffmpeg was behind never reached the file either.
TEST_F(FinalizeRecording, FramesDroppedCountsTheCapturesAndTheEncodersSkips) {
  // The two sources are added: 3 dropped captures and 4 skips by the encoder give 7.
  summary_.frames_skipped = 4;
  finalize(job(summary_));
  auto m = manifest();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->capture.frames_dropped, 7u);
}

// With no tracks to mix, the video must stay the same byte for byte. The duration comes out as 60
// frames / 30 = 2.0, and a job without a cursor track writes no cursor.json at all.
TEST_F(FinalizeRecording, NoAudioNoCameraLeavesScreenUntouched) {
  const std::string screen = file_bytes(dir_ / "screen.mp4");
  finalize(job(summary_));
  EXPECT_EQ(phase(), RecorderPhase::idle());
  expect_one_final_event("idle", nullptr);
  EXPECT_EQ(file_bytes(dir_ / "screen.mp4"), screen);
  auto m = manifest();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "20250601-140500");
  EXPECT_EQ(m->title.rfind("录制 ", 0), 0u);
  EXPECT_EQ(m->created_at.find('Z'), std::string::npos);
  EXPECT_DOUBLE_EQ(m->capture.duration_secs, 2.0);
  EXPECT_EQ(m->capture.frames_encoded, 60u);
  EXPECT_EQ(m->capture.frames_dropped, 3u);
  EXPECT_FALSE(m->capture.has_cursor_track);
  EXPECT_FALSE(m->capture.has_audio);
  EXPECT_FALSE(m->capture.has_camera);
  EXPECT_FALSE(fs::exists(dir_ / "cursor.json"));
  EXPECT_TRUE(wait_for_file(dir_ / "thumbnail.jpg"));
}

// The full path: both PCM files go into the video and are deleted, the camera becomes camera.mp4,
// and none of the three temporary files stays behind. No camera.pending lies beside the upload, so
// it counts as complete.
TEST_F(FinalizeRecording, EverythingPresentIsFinished) {
  testing::write_tone_pcm(dir_ / "system.pcm", 2.0, 48000, 2);
  testing::write_tone_pcm(dir_ / "mic.pcm", 1.8, 48000, 1);
  ASSERT_TRUE(testing::make_test_webm(dir_ / "camera.webm", 1.0));
  write_file(dir_ / "camera.offset", "0.500000");
  FinalizeJob j = job(summary_);
  j.pcm_tracks = {{dir_ / "system.pcm", 48000, 2}, {dir_ / "mic.pcm", 48000, 1}};
  j.cursor_track = std::vector<CursorSample>{{0.1, 0.5, 0.5, CursorEventKind::Move},
                                             {0.2, 0.5, 0.5, CursorEventKind::Down},
                                             {0.3, 0.5, 0.5, CursorEventKind::Up}};
  finalize(std::move(j));
  EXPECT_EQ(phase(), RecorderPhase::idle());
  auto m = manifest();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->capture.has_cursor_track);
  EXPECT_TRUE(m->capture.has_audio);
  EXPECT_TRUE(m->capture.has_camera);
  EXPECT_FALSE(fs::exists(dir_ / "system.pcm"));
  EXPECT_FALSE(fs::exists(dir_ / "mic.pcm"));
  EXPECT_FALSE(fs::exists(dir_ / "screen.audiomux.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "camera.tmp.mp4"));
  EXPECT_FALSE(fs::exists(dir_ / "project.json.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "camera.mp4"));
  auto track = parse_cursor_track(brivel::testing::read_file(dir_ / "cursor.json"));
  ASSERT_TRUE(track);
  EXPECT_EQ(track->samples.size(), 3u);
  // The rectangle and the scale in the cursor file come from the summary set up above, not from
  // the samples.
  EXPECT_DOUBLE_EQ(track->capture_rect.x, 10);
  EXPECT_DOUBLE_EQ(track->scale_factor, 1.25);
  EXPECT_TRUE(wait_for_file(dir_ / "thumbnail.jpg"));
}

TEST(Thumbnail, ReplacesTheFileOnlyWithAWholeJpeg) {
  TempDir d;
  ASSERT_TRUE(testing::make_test_mp4(d / "screen.mp4", 1.0));
  const fs::path jpg = d / "thumbnail.jpg";
  Status made = make_thumbnail("ffmpeg", d / "screen.mp4", jpg);
  ASSERT_TRUE(made) << made.error();
  const std::string first = file_bytes(jpg);
  // Every JPEG begins with the bytes FF D8.
  EXPECT_EQ(first.substr(0, 2), "\xFF\xD8") << "a JPEG";
  EXPECT_FALSE(fs::exists(thumbnail_temp_path(jpg)));

  // The second run fails with a good thumbnail already in place. Since the image is built under a
  // temporary name, the failure can neither damage nor remove the earlier one, and the temporary
  // file is gone too.
  write_file(d / "broken.mp4", "not a video");
  Status failed = make_thumbnail("ffmpeg", d / "broken.mp4", jpg);
  EXPECT_FALSE(failed);
  EXPECT_EQ(file_bytes(jpg), first) << "the earlier thumbnail stays";
  EXPECT_FALSE(fs::exists(thumbnail_temp_path(jpg)));
}

// An empty list differs from no list: the pointer was tracked but gave no samples, so the file is
// written and the manifest says a track exists.
TEST_F(FinalizeRecording, EmptyCursorTrackStillWritesTheFile) {
  FinalizeJob j = job(summary_);
  j.cursor_track = std::vector<CursorSample>{};
  finalize(std::move(j));
  auto track = parse_cursor_track(brivel::testing::read_file(dir_ / "cursor.json"));
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->samples.empty());
  ASSERT_TRUE(manifest());
  EXPECT_TRUE(manifest()->capture.has_cursor_track);
}

// The sound and camera files are present on purpose: when the encoder fails, finalisation must
// stop before touching them, so the raw material stays in the folder.
TEST_F(FinalizeRecording, EncoderFailuresEndInFailedWithoutAManifest) {
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0);
  ASSERT_TRUE(testing::make_test_webm(dir_ / "camera.webm", 1.0));
  struct Case {
    const char* name;
    // A function rather than a ready job, because finalize consumes the job and its thread, and
    // each case should start its own only when its turn comes.
    std::function<FinalizeJob()> make;
    std::string text;
  };
  std::vector<Case> cases = {
      {"encoder error", [&] { return job(Error::encoder("ffmpeg 录制异常退出（code 1）")); },
       "编码器错误: ffmpeg 录制异常退出（code 1）"},
      {"encoder thread threw",
       [&] {
         FinalizeJob j = job(summary_);
         // The exception must not escape from the thread. It turns into a fixed text, and "boom"
         // does not appear in the phase or the event.
         auto h = spawn_named("test-encode", []() -> Result<RecordingSummary> { throw std::runtime_error("boom"); });
         j.encoder_thread = std::move(*h);
         return j;
       },
       "编码线程异常终止"},
      {"no encoder thread",
       [&] {
         FinalizeJob j = job(summary_);
         j.encoder_thread.reset();
         return j;
       },
       "录制状态错误: 编码线程缺失"},
  };
  const std::string screen = file_bytes(dir_ / "screen.mp4");
  for (auto& c : cases) {
    // The fixture is shared by the cases, so the events and the phase are reset; otherwise the
    // check for a single event would fail from the second case on.
    events_.list.clear();
    controller_->lock()->phase = RecorderPhase::finalizing();
    testing::AudioLogCapture logs;
    finalize(c.make());
    EXPECT_EQ(phase(), RecorderPhase::failed(c.text)) << c.name;
    expect_one_final_event("failed", c.text);
    EXPECT_EQ(logs.containing("录制收尾失败: " + c.text).size(), 1u) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "project.json")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "cursor.json")) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "camera.mp4")) << c.name;
    EXPECT_TRUE(fs::exists(dir_ / "mic.pcm")) << c.name;
    EXPECT_EQ(file_bytes(dir_ / "screen.mp4"), screen) << c.name;
  }
  // A thumbnail could arrive late from another thread, so it gets a moment to appear before its
  // absence is checked.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(fs::exists(dir_ / "thumbnail.jpg"));
}

// A directory under the temporary name keeps the manifest from being written. The video is still
// good, so the recording ends idle with no error in the event and the failure is only logged.
// Without a manifest no thumbnail is made either.
TEST_F(FinalizeRecording, ManifestThatCannotBeWrittenStillEndsIdle) {
  fs::create_directory(dir_ / "project.json.tmp");
  testing::AudioLogCapture logs;
  finalize(job(summary_));
  EXPECT_EQ(phase(), RecorderPhase::idle());
  expect_one_final_event("idle", nullptr);
  EXPECT_EQ(logs.containing("写项目清单失败: ").size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "project.json"));
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_FALSE(fs::exists(dir_ / "thumbnail.jpg"));
}

// Losing both tools costs the sound and the camera, one warning each, but not the recording: the
// manifest is written with both flags false and the originals stay for a later attempt.
TEST_F(FinalizeRecording, MissingFfmpegGivesWarningsAndIdle) {
  testing::write_tone_pcm(dir_ / "mic.pcm", 2.0);
  ASSERT_TRUE(testing::make_test_webm(dir_ / "camera.webm", 1.0));
  const std::string mic = file_bytes(dir_ / "mic.pcm");
  FinalizeJob j = job(summary_);
  j.pcm_tracks = {{dir_ / "mic.pcm", 48000, 2}};
  testing::AudioLogCapture logs;
  finalize(std::move(j), {"/nonexistent/brivel-ffmpeg", "/nonexistent/brivel-ffprobe"});
  EXPECT_EQ(phase(), RecorderPhase::idle());
  EXPECT_EQ(logs.containing("音轨混流失败: IO 错误: ").size(), 1u);
  EXPECT_EQ(logs.containing(kCameraTranscodeWarning).size(), 1u);
  auto m = manifest();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->capture.has_audio);
  EXPECT_FALSE(m->capture.has_camera);
  EXPECT_EQ(file_bytes(dir_ / "mic.pcm"), mic);
  EXPECT_TRUE(fs::exists(dir_ / "camera.webm"));
}

// camera.pending marks an upload that is not complete. While it exists the camera file is not
// converted, and neither it nor the marker is removed; the rest of the recording is finished
// without a camera.
TEST_F(FinalizeRecording, UnfinishedCameraUploadIsLeftAlone) {
  ASSERT_TRUE(testing::make_test_webm(dir_ / "camera.webm", 1.0));
  write_file(dir_ / "camera.pending", "failed");
  finalize(job(summary_));
  auto m = manifest();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->capture.has_camera);
  EXPECT_TRUE(fs::exists(dir_ / "camera.webm"));
  EXPECT_TRUE(fs::exists(dir_ / "camera.pending"));
  EXPECT_FALSE(fs::exists(dir_ / "camera.mp4"));
}

}  // namespace
}  // namespace brivel::recorder
