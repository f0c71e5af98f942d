/*
 * Tests how a recording encoder is picked and what bit rate it is given. The bit rate and probe
 * command line are checked as plain function results. The detection tests write a shell script in
 * place of ffmpeg, let the detection run it, then compare the chosen candidate with two records:
 * the command lines the script logged and the log messages caught by a sink. The candidates are
 * tried in a fixed order, so call counts and message order are part of what is checked. The last
 * test runs an installed ffmpeg instead.
 */
#include "recorder/encode/hw_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "log/log.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {
using namespace std::chrono_literals;
using testing::TempDir;

// The base is 10,000,000 for 1920x1080 at 30 fps. 1280x720 has 4/9 of the pixels, giving 4444444
// with the fraction cut off. At 10 fps the result equals that at 24 (10,000,000 * 24 / 30 =
// 8,000,000), and 61 equals 60. 640x480 would come to 1481481 and is raised to 2,000,000.
TEST(RecorderBitrate, ScalesWithPixelsAndClampedFpsWithinItsLimits) {
  struct Case {
    uint32_t w, h, fps;
    uint64_t bps;
  } cases[] = {
      {1920, 1080, 30, 10000000}, {1920, 1080, 60, 20000000}, {1920, 1080, 10, 8000000},
      {1920, 1080, 24, 8000000},  {1920, 1080, 61, 20000000}, {1280, 720, 30, 4444444},
      {1366, 768, 30, 5059259},   {2560, 1440, 30, 17777777}, {2560, 1440, 60, 35555555},
      {3840, 2160, 30, 40000000}, {640, 480, 30, 2000000},    {0, 0, 30, 2000000},
      // A frame past 4 Gpixel must not wrap round to the minimum.
      {70000, 70000, 30, 40000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(target_bitrate(c.w, c.h, c.fps), c.bps) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(RecorderEncoderProbe, CommandLineEncodesTwoTestFramesWithOrWithoutTheTuning) {
  EncoderCandidate qsv{{"-preset", "veryfast"}, "h264_qsv", true};
  EXPECT_EQ(probe_arguments(qsv, true),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=256x144:rate=30", "-frames:v", "2", "-c:v", "h264_qsv",
                                      "-preset", "veryfast", "-f", "null", "-"}));
  // Without the tuning the two arguments "-preset veryfast" drop out: 17 - 2 = 15.
  EXPECT_EQ(probe_arguments(qsv, false).size(), 15u);
}

// A stand-in ffmpeg: logs each command line to calls.log and answers by a shell `case` on it.
class RecorderEncoderDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure({{"", static_cast<int>(log::Level::Info)}}, false);
    // The cell test calls in from several threads, so the sink locks before it appends. Lines from
    // other modules are dropped to keep exact message comparisons possible.
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lk(m_);
      if (line.find("recorder::hw_encoder") != std::string_view::npos) lines_.emplace_back(line);
    });
  }
  // The sink captures this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { log::set_sink_for_tests(nullptr); }

  // The case body goes ahead of a catch-all that exits 1, so a probe succeeds only if a pattern in
  // the body accepts it; an empty body fails them all.
  std::string stand_in(const std::string& case_body) {
    std::string path = (dir_ / "ffmpeg").string();
    testing::write_script(path, "echo \"$*\" >> '" + (dir_ / "calls.log").string() + "'\ncase \"$*\" in\n" + case_body +
                                    "\n  *) exit 1 ;;\nesac\n");
    return path;
  }
  std::vector<std::string> calls() {
    std::istringstream in(testing::read_file(dir_ / "calls.log"));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The messages of the captured lines, without time stamp, level and module.
  std::vector<std::string> messages() {
    std::lock_guard lk(m_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      EXPECT_NE(l.find(" INFO brivel_lib::recorder::hw_encoder: "), std::string::npos) << l;
      size_t p = l.find("hw_encoder: ");
      // "hw_encoder: " is 12 characters long; the 13 also takes off the line's last character, its
      // ending.
      out.push_back(l.substr(p + 12, l.size() - p - 13));
    }
    return out;
  }

  TempDir dir_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST_F(RecorderEncoderDetection, TunedRejectedKeepsTheBareHardwareEncoder) {
  // The pattern needs "-f null" right after the encoder name, so it matches the bare command and
  // not the tuned one.
  std::string ffmpeg = stand_in("  *'-c:v h264_nvenc -f null -'*) exit 0 ;;");
  EncoderCandidate c = choose_h264_encoder(ffmpeg);
  EXPECT_EQ(c, (EncoderCandidate{{}, "h264_nvenc", false}));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "-hide_banner -loglevel error -y -f lavfi -i testsrc2=size=256x144:rate=30 -frames:v 2 "
                         "-c:v h264_nvenc -preset p1 -tune ll -rc vbr -f null -",
                         "-hide_banner -loglevel error -y -f lavfi -i testsrc2=size=256x144:rate=30 -frames:v 2 "
                         "-c:v h264_nvenc -f null -"}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"录制编码器: h264_nvenc（调优参数被拒，已去除）"}));
}

TEST_F(RecorderEncoderDetection, NoHardwareEncoderFallsToLibx264) {
  std::string ffmpeg = stand_in("  *'-c:v libx264 -preset veryfast -crf 20 -f null -'*) exit 0 ;;");
  EncoderCandidate c = choose_h264_encoder(ffmpeg);
  EXPECT_EQ(c, h264_encoder_candidates()[3]);
  // Three hardware encoders, each tried tuned and bare, plus one tuned libx264: 3 * 2 + 1 = 7.
  EXPECT_EQ(calls().size(), 7u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"编码器 h264_nvenc 探测失败，降级下一个",
                                                  "编码器 h264_qsv 探测失败，降级下一个",
                                                  "编码器 h264_amf 探测失败，降级下一个",
                                                  "录制编码器: libx264（含调优参数）"}));
}

TEST_F(RecorderEncoderDetection, NothingWorksStillChoosesLibx264) {
  std::string ffmpeg = stand_in("");
  EncoderCandidate c = choose_h264_encoder(ffmpeg);
  EXPECT_EQ(c.name, "libx264");
  EXPECT_EQ(c.tuning_args, (std::vector<std::string>{"-preset", "veryfast", "-crf", "20"}));
  EXPECT_EQ(calls().size(), 7u);  // four tuned probes and three bare retries, libx264 not retried
  auto m = messages();
  ASSERT_EQ(m.size(), 4u);
  // The fourth message reports libx264's own failure, although it is still the one returned.
  EXPECT_EQ(m[3], "编码器 libx264 探测失败，降级下一个");

  // A missing ffmpeg fails every probe the same way.
  EXPECT_EQ(choose_h264_encoder((dir_ / "no-such-ffmpeg").string()).name, "libx264");
}

TEST_F(RecorderEncoderDetection, TheCellProbesOnceAndEveryCallerGetsTheSameAnswer) {
  // The sleep keeps the detection running long enough for the other threads to call in meanwhile.
  std::string ffmpeg = stand_in("  *'-c:v h264_qsv -preset veryfast -f null -'*) sleep 0.3; exit 0 ;;");
  EncoderChoiceCell cell;
  std::vector<EncoderCandidate> got(6);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so the results need no
  // lock.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = cell.get(ffmpeg); });
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_EQ(c, h264_encoder_candidates()[1]);
  EXPECT_EQ(calls().size(), 3u);  // nvenc tuned, nvenc bare, qsv tuned: one detection only

  // Later callers run nothing, whatever path they give.
  EXPECT_EQ(cell.get((dir_ / "another-ffmpeg").string()), h264_encoder_candidates()[1]);
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(RecorderEncoderDetection, AHangingProbeIsKilledAtItsLimit) {
  // With exec the sleep replaces the shell, so killing the started process ends the sleep itself
  // and leaves no child behind. The bare h264_nvenc command has no "-preset" and would exit 1 at
  // once.
  std::string ffmpeg = stand_in("  *'-c:v h264_nvenc -preset'*) exec sleep 30 ;;\n"
                                "  *'-c:v libx264'*) exit 0 ;;");
  auto start = std::chrono::steady_clock::now();
  EncoderCandidate c = choose_h264_encoder(ffmpeg, 400ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(c.name, "libx264");
  EXPECT_LT(took, 10s);  // far below the 30 s the stand-in would hang
  EXPECT_EQ(messages().front(), "编码器 h264_nvenc 探测失败，降级下一个");
}

TEST_F(RecorderEncoderDetection, DebiansFfmpegChoosesLibx264) {
  EncoderCandidate c = choose_h264_encoder("/usr/bin/ffmpeg");
  EXPECT_EQ(c, h264_encoder_candidates()[3]);
  // Only the last message is compared, since the hardware encoders' failures come before it.
  EXPECT_EQ(messages().back(), "录制编码器: libx264（含调优参数）");
}

}  // namespace
}  // namespace brivel::recorder
