// The camera steps of finalisation: the upload wait on camera.pending, and the transcode of
// real WebM files into camera.mp4 on the screen's time line.
#include "recorder/camera/finalize_camera.h"
#include "recorder/finalize/manifest.h"
#include "recorder/finalize/recover.h"
#include "util/text_file.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "recorder/support/log_capture.h"
#include "recorder/support/media_fixtures.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using brivel::testing::write_script;

// Bare names, so both programs are looked up on the PATH and have to be installed for the
// transcode tests.
const MediaTools kReal{"ffmpeg", "ffprobe"};

// Measures with the steady clock, so a change of the system time during a wait cannot falsify the
// bounds.
milliseconds time_of(const std::function<void()>& fn) {
  auto t0 = steady_clock::now();
  fn();
  return duration_cast<milliseconds>(steady_clock::now() - t0);
}

TEST(FinalizeCameraWait, MarkerGoneEndsAtOnce) {
  TempDir dir;
  CameraUpload r{};
  // The default wait is 15 s, so ending within a second means that no waiting took place.
  EXPECT_LT(time_of([&] { r = wait_for_camera_upload(dir.path()); }), milliseconds(1000));
  EXPECT_EQ(r, CameraUpload::Over);
}

// The text "failed" is final: the page will send no more, so waiting could gain nothing. The
// marker stays in the folder, so later steps can still see that the upload failed.
TEST(FinalizeCameraWait, FailedMarkerGivesUpWithoutWaiting) {
  TempDir dir;
  write_file(dir / "camera.pending", "failed");
  testing::AudioLogCapture logs;
  CameraUpload r{};
  EXPECT_LT(time_of([&] { r = wait_for_camera_upload(dir.path()); }), milliseconds(1000));
  EXPECT_EQ(r, CameraUpload::Unfinished);
  EXPECT_EQ(logs.containing(kCameraUnfinishedWarning).size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "camera.pending"));
}

// Only the exact text "failed" ends the wait early. Added white space, capitals or an empty marker
// count as an upload still going on, and the short 300 ms limit keeps the five rows quick.
TEST(FinalizeCameraWait, OtherMarkerTextsWaitUntilTheDeadline) {
  for (const char* text : {"writing", "failed\n", " failed", "FAILED", ""}) {
    TempDir dir;
    write_file(dir / "camera.pending", text);
    CameraUpload r{};
    auto took = time_of([&] { r = wait_for_camera_upload(dir.path(), milliseconds(300)); });
    EXPECT_EQ(r, CameraUpload::Unfinished) << text;
    EXPECT_GE(took, milliseconds(300)) << text;
  }
}

TEST(FinalizeCameraWait, UploadFinishingDuringTheWaitEndsIt) {
  TempDir dir;
  write_file(dir / "camera.pending", "writing");
  // The marker is removed 400 ms into the wait. The lower bound below shows that the wait was
  // really on, the upper one that the removal was noticed long before the 15 s ran out.
  std::thread finisher([&] {
    std::this_thread::sleep_for(milliseconds(400));
    fs::remove(dir / "camera.pending");
  });
  CameraUpload r{};
  auto took = time_of([&] { r = wait_for_camera_upload(dir.path()); });
  // Joined before the checks, since the thread uses dir and a std::thread destroyed while joinable
  // ends the program.
  finisher.join();
  EXPECT_EQ(r, CameraUpload::Over);
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, milliseconds(3000));
}

// Takes the full 15 s of real time because it tests the default limit; the extra 1.5 s leave room
// for the polling step and a busy machine.
TEST(FinalizeCameraWait, AnOpenUploadIsGivenFifteenSeconds) {
  TempDir dir;
  write_file(dir / "camera.pending", "writing");
  testing::AudioLogCapture logs;
  CameraUpload r{};
  auto took = time_of([&] { r = wait_for_camera_upload(dir.path()); });
  EXPECT_EQ(r, CameraUpload::Unfinished);
  EXPECT_GE(took, milliseconds(15000));
  EXPECT_LT(took, milliseconds(16500));
  EXPECT_EQ(logs.containing(kCameraUnfinishedWarning).size(), 1u);
}

// The offset becomes a tpad step that repeats the first frame for that long; without one the step
// is left out altogether. -xerror with -err_detect explode turns damaged input into a failed run
// instead of a partly good MP4, and -g 30 at 30 frames a second gives a key frame at least every
// second.
TEST(FinalizeCameraTranscode, CommandLineWithAndWithoutOffset) {
  EXPECT_EQ(camera_video_filter(std::nullopt), "fps=30,scale=in_range=auto:out_range=tv,format=yuv420p");
  EXPECT_EQ(camera_video_filter(1.25),
            "fps=30,tpad=start_mode=clone:start_duration=1.250000,scale=in_range=auto:out_range=tv,format=yuv420p");
  std::vector<std::string> expected = {
      "-hide_banner", "-loglevel", "error", "-y", "-xerror", "-err_detect", "explode", "-i", "/p/camera.webm",
      "-vf", "F", "-c:v", "libx264", "-profile:v", "main", "-bf", "0", "-g", "30", "-preset", "veryfast",
      "-crf", "20", "-an", "-movflags", "+faststart", "-video_track_timescale", "90000", "/p/camera.tmp.mp4"};
  EXPECT_EQ(camera_transcode_args("/p/camera.webm", "F", "/p/camera.tmp.mp4"), expected);
  // With the screen's end: the camera track stops there.
  expected.insert(expected.end() - 1, {"-t", "6.100000"});
  // -t stands between the input and the output path, so it limits what is written, lead-in
  // included, and not what is read.
  EXPECT_EQ(camera_transcode_args("/p/camera.webm", "F", "/p/camera.tmp.mp4", 6.1), expected);
}

// A usable offset is a finite number above zero, and a line end after it is accepted. "1,5" must
// not be read as 1, so the whole text has to be a number. Everything else, a missing file
// included, means no lead-in.
TEST(FinalizeCameraTranscode, OffsetFileReadings) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.500000", 1.5}, {"0.25\n", 0.25}, {"0.000000", std::nullopt}, {"-1", std::nullopt},
      {"abc", std::nullopt}, {"1,5", std::nullopt}, {"inf", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    TempDir dir;
    write_file(dir / "camera.offset", text);
    EXPECT_EQ(read_camera_offset(dir.path()), expected) << text;
  }
  TempDir none;
  EXPECT_EQ(read_camera_offset(none.path()), std::nullopt);
}

TEST(FinalizeCameraTranscode, SmallMissingAndFolderUploads) {
  TempDir dir;
  EXPECT_FALSE(transcode_camera_track(dir.path(), kReal));
  // A folder with the upload's name is refused but not deleted, unlike the short file below.
  fs::create_directory(dir / "camera.webm");
  EXPECT_FALSE(transcode_camera_track(dir.path(), kReal));
  EXPECT_TRUE(fs::is_directory(dir / "camera.webm"));
  fs::remove(dir / "camera.webm");
  // One byte under the 1024 limit: too small to hold a video, so the file is deleted without a
  // try.
  write_file(dir / "camera.webm", std::string(1023, 'x'));
  EXPECT_FALSE(transcode_camera_track(dir.path(), kReal));
  EXPECT_FALSE(fs::exists(dir / "camera.webm"));
}

// 1024 bytes are enough for a try here, although finish_camera_file asks for more than that. Once
// tried, the upload is kept even if ffmpeg cannot read it, and only the temporary output is
// removed.
TEST(FinalizeCameraTranscode, UnreadableUploadOfExactly1024BytesIsTriedAndKept) {
  TempDir dir;
  write_file(dir / "camera.webm", std::string(1024, 'x'));
  testing::AudioLogCapture logs;
  EXPECT_FALSE(transcode_camera_track(dir.path(), kReal));
  EXPECT_EQ(logs.containing(kCameraTranscodeWarning).size(), 1u);
  EXPECT_EQ(fs::file_size(dir / "camera.webm"), 1024u);
  EXPECT_FALSE(fs::exists(dir / "camera.tmp.mp4"));
  EXPECT_FALSE(fs::exists(dir / "camera.mp4"));
}

TEST(FinalizeCameraTranscode, AnOutputWithoutFramesIsRejected) {
  TempDir dir;
  // Big enough to get past the size check, so that the script is run. Its loop leaves the last
  // argument, the output path, in $last, creates that file empty and exits with 0; the rejection
  // must therefore come from looking at the output and not from the exit code.
  write_file(dir / "camera.webm", std::string(4096, 'x'));
  // A stand-in ffmpeg that "succeeds" with an empty MP4, as a header-only WebM would give.
  write_script(dir / "ffmpeg", "for last; do :; done\n: > \"$last\"\nexit 0\n");
  testing::AudioLogCapture logs;
  EXPECT_FALSE(transcode_camera_track(dir.path(), {(dir / "ffmpeg").string(), "ffprobe"}));
  EXPECT_EQ(logs.containing(kCameraTranscodeWarning).size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "camera.tmp.mp4"));
  EXPECT_FALSE(fs::exists(dir / "camera.mp4"));
  EXPECT_TRUE(fs::exists(dir / "camera.webm"));
}

TEST(FinalizeCameraTranscode, MissingFfmpegKeepsTheWebm) {
  TempDir dir;
  ASSERT_TRUE(testing::make_test_webm(dir / "camera.webm", 1.0));
  testing::AudioLogCapture logs;
  // A program that cannot be started is treated like one that fails: one warning, and the upload
  // stays for another attempt.
  EXPECT_FALSE(transcode_camera_track(dir.path(), {"/nonexistent/brivel-ffmpeg", "ffprobe"}));
  EXPECT_EQ(logs.containing(kCameraTranscodeWarning).size(), 1u);
  EXPECT_TRUE(fs::exists(dir / "camera.webm"));
}

// Without a video stream this gives a null JSON value, on which value() throws, so a missing
// stream fails the test instead of passing as defaults.
nlohmann::json first_video_stream(const fs::path& file) {
  auto doc = nlohmann::json::parse(testing::ffprobe_streams(file));
  for (auto& s : doc["streams"])
    if (s.value("codec_type", "") == "video") return s;
  return {};
}

// One decoded frame at `t` seconds as 32x24 grey bytes.
std::string grey_frame_at(const fs::path& file, double t) {
  // -ss before -i seeks in the input. A good result is 32 * 24 = 768 bytes; a failed run gives an
  // empty string, which mean_difference then treats as no match.
  auto r = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-ss", std::to_string(t), "-i",
                                              file.string(), "-frames:v", "1", "-vf", "scale=32:24", "-pix_fmt",
                                              "gray", "-f", "rawvideo", "-"});
  return r && r->code == 0 ? r->out : std::string();
}

double mean_difference(const std::string& a, const std::string& b) {
  // The huge value makes a frame that could not be read fail an upper bound rather than look like
  // a perfect match.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // Each byte goes through uint8_t because char may be signed: grey 200 would become -56 and
  // differ from 100 by 156 instead of 100.
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / static_cast<double>(a.size());
}

TEST(FinalizeCameraTranscode, RealWebmBecomesCameraMp4) {
  TempDir dir;
  // The source has 25 frames a second, so the roughly 60 frames expected for 2 s below show that
  // the rate was really changed to 30.
  ASSERT_TRUE(testing::make_test_webm(dir / "camera.webm", 2.0, 25));
  testing::AudioLogCapture logs;
  EXPECT_TRUE(transcode_camera_track(dir.path(), kReal));
  EXPECT_EQ(logs.containing("摄像头轨已归一化: " + (dir / "camera.mp4").string()).size(), 1u);
  // The upload stays next to the result, so the transcode can be repeated.
  EXPECT_TRUE(fs::exists(dir / "camera.webm"));
  EXPECT_FALSE(fs::exists(dir / "camera.tmp.mp4"));
  auto v = first_video_stream(dir / "camera.mp4");
  EXPECT_EQ(v.value("codec_name", ""), "h264");
  EXPECT_EQ(v.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(v.value("time_base", ""), "1/90000");
  // ffprobe gives durations and frame counts as strings, hence the stod.
  EXPECT_NEAR(std::stod(v.value("duration", "0")), 2.0, 0.1);
  EXPECT_NEAR(std::stod(v.value("nb_frames", "0")), 60, 3);
}

// The length is the smaller of offset plus upload and the screen's length: 1.5 + 2.0 = 3.5 s is
// cut to 3.0 by a 3 s screen and left at 3.5 by a 5 s one.
TEST(FinalizeCameraTranscode, TheCameraTrackNeverRunsPastTheScreensEnd) {
  struct Case {
    double webm, offset, screen, camera;
  };
  const std::vector<Case> cases = {
      {3.0, 0, 2.0, 2.0},    // the encoder's last frames came after the stop
      {2.0, 1.5, 3.0, 3.0},  // with the lead-in held before it
      {2.0, 1.5, 5.0, 3.5},  // shorter than the screen: left as it is, never stretched
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(testing::make_test_webm(dir / "camera.webm", c.webm, 30));
    // The row without an offset writes no file at all, as for an upload that began outside a
    // recording.
    if (c.offset > 0) write_file(dir / "camera.offset", std::to_string(c.offset));
    ASSERT_TRUE(transcode_camera_track(dir.path(), kReal, c.screen));
    // 0.05 s is about one and a half frames at 30 a second, so a cut a few frames off would fail.
    EXPECT_NEAR(std::stod(first_video_stream(dir / "camera.mp4").value("duration", "0")), c.camera, 0.05);
  }
}

TEST(FinalizeCameraTranscode, OffsetHoldsTheFirstFrameOverTheLeadIn) {
  TempDir dir;
  ASSERT_TRUE(testing::make_test_webm(dir / "camera.webm", 2.0, 30));
  write_file(dir / "camera.offset", "1.500000");
  ASSERT_TRUE(transcode_camera_track(dir.path(), kReal));
  auto v = first_video_stream(dir / "camera.mp4");
  EXPECT_EQ(v.value("time_base", ""), "1/90000");
  EXPECT_NEAR(std::stod(v.value("duration", "0")), 3.5, 0.1);

  const std::string first = grey_frame_at(dir / "camera.mp4", 0.0);
  // 1.4 s is still inside the 1.5 s lead-in, whereas 2.5 s is one second into the camera's own
  // picture.
  const std::string late_lead_in = grey_frame_at(dir / "camera.mp4", 1.4);
  const std::string after = grey_frame_at(dir / "camera.mp4", 2.5);
  const std::string source_first = grey_frame_at(dir / "camera.webm", 0.0);
  EXPECT_LT(mean_difference(first, late_lead_in), 2.0);   // held
  // The two files are encoded separately, so the bound is wider than for two frames of the same
  // MP4.
  EXPECT_LT(mean_difference(first, source_first), 4.0);   // it is the camera's first frame
  EXPECT_GT(mean_difference(first, after), 4.0);          // the camera moves on afterwards
}

// With the "failed" marker the good WebM is not even transcoded; once the marker is gone the same
// file gives a track. This shows that the wait's result decides whether the transcode runs.
TEST(FinalizeCameraTranscode, FinishWaitsThenTranscodes) {
  TempDir dir;
  ASSERT_TRUE(testing::make_test_webm(dir / "camera.webm", 1.0));
  write_file(dir / "camera.pending", "failed");
  EXPECT_FALSE(finish_camera_track(dir.path(), kReal));
  EXPECT_FALSE(fs::exists(dir / "camera.mp4"));
  fs::remove(dir / "camera.pending");
  EXPECT_TRUE(finish_camera_track(dir.path(), kReal));
  EXPECT_TRUE(fs::exists(dir / "camera.mp4"));
}

// A kill while the camera page was uploading leaves camera.pending at "writing": at the next
// start the recovery makes camera.mp4 from what arrived, unless the page had said it failed.
TEST(RecoverCameraTrack, AnUploadCutOffByAKillBecomesTheCameraTrack) {
  struct Case {
    const char* name;
    const char* marker;  // nullptr: none
    bool camera;
  };
  const std::vector<Case> cases = {
      {"finish never came", "writing", true},
      {"finished well", nullptr, true},
      {"the page said it failed", "failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "2026-12-18-cam001";
    fs::create_directories(folder);
    ASSERT_TRUE(testing::make_test_mp4(folder / "screen.mp4", 4.0));
    // As the media recorder streams it: a live WebM, no index, no sizes.
    ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=4", "-c:v", "libvpx",
                                     "-b:v", "300k", "-live", "1", (folder / "camera.webm").string()}));
    if (c.marker) write_file(folder / "camera.pending", c.marker);

    // Recovered is expected in every row, also for the failed upload: a lost camera must not cost
    // the screen recording.
    ASSERT_EQ(recover_project_folder(folder, kReal), RecoveryOutcome::Recovered);
    auto text = read_text_file(folder / "project.json");
    ASSERT_TRUE(text.ok());
    auto manifest = parse_project_manifest(*text);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    // The manifest and the folder have to agree, or the project would name a camera track that is
    // not there.
    EXPECT_EQ(manifest->capture.has_camera, c.camera);
    EXPECT_EQ(fs::exists(folder / "camera.mp4"), c.camera);
    EXPECT_TRUE(fs::exists(folder / "camera.webm"));
    // The marker is cleared once the track is made, and a "failed" one stays. The row without a
    // marker expects none either.
    EXPECT_EQ(fs::exists(folder / "camera.pending"), !c.camera);
    if (c.camera) {
      auto v = first_video_stream(folder / "camera.mp4");
      EXPECT_NEAR(std::stod(v.value("duration", "0")), 4.0, 0.1);  // the whole upload, to its end
    }
  }
}

}  // namespace
}  // namespace brivel::recorder
