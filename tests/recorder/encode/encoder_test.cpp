// The recording encoder: frame writes with their row-pitch cases, the loop's exit order, and
// real ffmpeg runs that check the file it leaves (H.264 4:2:0, every written frame present,
// index before the media data after the remux).
#include "recorder/encode/encoder.h"
#include "recorder/encode/frame_i420.h"
#include "recorder/session/session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono;
using brivel::testing::TempDir;
using brivel::testing::write_script;

// Both ends are owned, so a test closes one by resetting it or by moving it into the object that
// is to close it.
struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // Without O_CLOEXEC a program started by another test step could inherit the write end, and the
  // reader would then not see the end of the data until that program ended.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything written to the pipe, read on a thread of its own.
class PipeCollector {
 public:
  // A pipe holds only a limited amount, so a writer with no one reading would block; this thread
  // keeps it drained. It ends when read returns 0, once the last write end is closed, or on an
  // error.
  explicit PipeCollector(UniqueFd fd) : thread_([this, fd = std::move(fd)]() mutable {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lk(m_);
        bytes_.append(buf, static_cast<size_t>(n));
      }
    }) {}
  ~PipeCollector() { if (thread_.joinable()) thread_.join(); }
  // Close the write end first, or the join waits for ever. It may be called once, as a second join
  // on the same thread throws. After the join no other thread touches bytes_, so it is read
  // without the lock.
  std::string finish() {
    thread_.join();
    return bytes_;
  }

 private:
  std::mutex m_;
  std::string bytes_;
  // Declared last so that the mutex and the string exist before the thread starts to use them.
  std::thread thread_;
};

// An encoder record over a plain pipe, without a process: the fake sink of the write tests.
RecordingEncoder encoder_over(UniqueFd write_end, uint32_t width, uint32_t height) {
  return make_recording_encoder(proc::Child{}, std::move(write_end), "screen.mp4", "libx264", std::nullopt, width,
                                height, true);
}

// A BGRA frame whose every pixel differs, so a shifted or mis-strided read shows.
std::vector<uint8_t> patterned_bgra(uint32_t w, uint32_t h, uint32_t pitch) {
  // Bytes after a row's last pixel keep 0xEE, so padding that is read as pixels changes the
  // planes.
  std::vector<uint8_t> buf(size_t{pitch} * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = buf.data() + size_t{y} * pitch + x * 4;
      // The colours depend on x and y alone, not on the frame's size or pitch. The top-left 6x4
      // part of a 7x5 frame is therefore equal to a packed 6x4 frame, and one expected result
      // serves all the cases.
      p[0] = static_cast<uint8_t>(x * 37 + y * 11);
      p[1] = static_cast<uint8_t>(x * 5 + y * 71);
      p[2] = static_cast<uint8_t>(255 - x * 13 - y * 3);
      p[3] = 255;
    }
  return buf;
}

// Uses the same conversion as the encoder, so a comparison with it checks cropping, pitch and
// order of writes, not the colour arithmetic.
std::string i420_of(const std::vector<uint8_t>& bgra, uint32_t pitch, uint32_t w, uint32_t h) {
  std::vector<uint8_t> planes;
  EXPECT_TRUE(convert_bgra_to_i420(bgra.data(), bgra.size(), pitch, w, h, planes));
  return std::string(planes.begin(), planes.end());
}

// The encoder takes the top-left even-sided part of a frame of any row pitch (an odd-sided
// area's frame is a pixel wider and taller than the encoder's size) and sends one planar frame.
TEST(EncoderFrameWrite, FramesOfAnyPitchGoOutAsOnePlanarFrameOfTheEncodersSize) {
  const uint32_t w = 6, h = 4;
  struct Case {
    const char* name;
    uint32_t frame_w, frame_h, pitch;
  } cases[] = {{"packed", 6, 4, 24}, {"padded rows", 6, 4, 24 + 64}, {"a pixel wider and taller", 7, 5, 28}};
  const std::string want = i420_of(patterned_bgra(w, h, w * 4), w * 4, w, h);
  ASSERT_EQ(want.size(), i420_frame_bytes(w, h));
  // 6 x 4 = 24 luma bytes, then two chroma planes of 3 x 2 = 6 bytes each.
  ASSERT_EQ(want.size(), size_t{36});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = make_pipe();
    // Declared before the encoder so that, if an assertion returns early, the encoder and its
    // write end are destroyed first and the collector's join can end.
    PipeCollector sink(std::move(pipe.read));
    RecordingEncoder enc = encoder_over(std::move(pipe.write), w, h);
    auto buf = patterned_bgra(c.frame_w, c.frame_h, c.pitch);
    ASSERT_TRUE(write_frame_to_ffmpeg(enc, buf.data(), buf.size(), c.pitch));
    std::fill(buf.begin(), buf.end(), uint8_t{0});  // a repeat needs the planes only
    ASSERT_TRUE(write_repeat_to_ffmpeg(enc));
    EXPECT_EQ(enc.frames_written, 2u);
    // The collector sees the end of its input only now; without this close finish() would hang.
    enc.input->close();
    EXPECT_EQ(sink.finish(), want + want);
  }
}

TEST(EncoderFrameWrite, ShortFramesNameBothLengths) {
  // The need is pitch * (h - 1) + w * 4. The first case needs 1920 * 1080 * 4 = 8294400 bytes; the
  // second needs 80 + 16 = 96 and gets 95, one byte short of the last row's final pixel.
  struct Case {
    uint32_t w, h, pitch;
    size_t size;
    const char* want;
  } cases[] = {{1920, 1080, 1920 * 4, 1000, "编码器错误: 帧数据过短：得到 1000 字节，需要 8294400"},
               // Only the last row may stop at the row's end, not at the pitch.
               {4, 2, 16 + 64, 16 + 64 + 15, "编码器错误: 帧数据过短：得到 95 字节，需要 96"}};
  for (const auto& c : cases) {
    auto pipe = make_pipe();
    RecordingEncoder enc = encoder_over(std::move(pipe.write), c.w, c.h);
    std::vector<uint8_t> buf(c.size);
    Status e = write_frame_to_ffmpeg(enc, buf.data(), buf.size(), c.pitch);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), c.want);
    // The refused frame left no planes behind, so a repeat has nothing to send and must say so,
    // not write an empty or stale frame.
    Status repeat = write_repeat_to_ffmpeg(enc);
    ASSERT_FALSE(repeat.ok());
    EXPECT_EQ(repeat.error(), "编码器错误: 没有可重复的帧");
  }
}

TEST(EncoderFrameWrite, ClosedReaderAndTakenInputGiveTheirErrors) {
  auto pipe = make_pipe();
  // With the only read end gone, a write gives EPIPE. The process must have SIGPIPE ignored or
  // blocked for that, as its default action would end the test program.
  pipe.read.reset();
  RecordingEncoder enc = encoder_over(std::move(pipe.write), 2, 2);
  std::vector<uint8_t> buf(16);
  Status packed = write_frame_to_ffmpeg(enc, buf.data(), buf.size(), 8);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error(), "编码器错误: 写入 ffmpeg 失败: " + std::string(std::strerror(EPIPE)));
  // From here on there is no input at all. Both kinds of write must notice that themselves, and
  // the repeat names the closed input, not a missing frame.
  enc.input.reset();
  Status taken = write_frame_to_ffmpeg(enc, buf.data(), buf.size(), 8);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "编码器错误: ffmpeg stdin 已关闭");
  Status repeat = write_repeat_to_ffmpeg(enc);
  ASSERT_FALSE(repeat.ok());
  EXPECT_EQ(repeat.error(), "编码器错误: ffmpeg stdin 已关闭");
}

TEST(EncoderArgs, CommandLineForFullHdAtThirty) {
  EncoderCandidate x264{{"-preset", "veryfast"}, "libx264", false};
  auto args = recording_encoder_args(1920, 1080, 30, x264, target_bitrate(1920, 1080, 30), "/p/screen.mp4");
  // Order matters to ffmpeg, so the whole list is compared: what stands before "-i" describes the
  // raw frames on standard input, what follows applies to the output. "-g 30" at 30 fps asks for a
  // key frame each second, and "-frag_duration" is in microseconds, so 500000 is half a second.
  std::vector<std::string> want = {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format",
                                   "yuv420p", "-video_size", "1920x1080", "-framerate", "30", "-i", "-", "-c:v",
                                   "libx264", "-b:v", "10000000", "-preset", "veryfast", "-g", "30", "-frag_duration",
                                   "500000", "-flush_packets", "1", "-threads", "4", "-r", "30", "-movflags",
                                   "+frag_keyframe+empty_moov+default_base_moof", "-pix_fmt", "yuv420p",
                                   "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
                                   "smpte170m", "-color_range", "tv", "/p/screen.mp4"};
  EXPECT_EQ(args, want);
  // The temporary file stays in the recording's folder and keeps the .mp4 ending, from which
  // ffmpeg can tell the container.
  EXPECT_EQ(faststart_temp_path("/p/screen.mp4"), std::filesystem::path("/p/screen.faststart.mp4"));
}

// ---- The loop, with a scripted clock and frames from a script.

struct ScriptedClock {
  // Shared, so that copies of this struct captured by the frame sources move the one clock the
  // loop reads. Atomic, because the encode thread may read it while another moves it. It must stay
  // declared before clock, whose initialiser copies the pointer.
  std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(0);
  SharedClock clock = std::make_shared<RecordingClock>(
      [n = ns] { return MonoClock::time_point(seconds(1000)) + nanoseconds(n->load()); });
  void at(double sec) const { ns->store(static_cast<int64_t>(sec * 1e9)); }
};

FrameMessage solid_frame(uint32_t w, uint32_t h, uint8_t value, uint32_t pitch = 0) {
  // A pitch of 0 means packed rows. The frame is not quite one colour: blue rises by 3 per pixel
  // and green by 5 per row, wrapping at 256, so frames have some detail to encode.
  if (pitch == 0) pitch = w * 4;
  FrameMessage f;
  f.data = PixelBuffer(size_t{pitch} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.data.data() + size_t{y} * pitch + x * 4;
      p[0] = static_cast<uint8_t>(value + x * 3);
      p[1] = static_cast<uint8_t>(value * 2 + y * 5);
      p[2] = static_cast<uint8_t>(255 - value);
      p[3] = 255;
    }
  f.size = pack_size(w, h);
  f.row_pitch = pitch;
  return f;
}

// Frame k arrives at k / fps (just past its slot's start); then the queue closes.
FrameSource frames_then_close(ScriptedClock clk, uint32_t w, uint32_t h, int count, uint32_t fps,
                              std::function<void(int)> before_frame = nullptr) {
  // Held by pointer so that copies of the returned function go on from the same frame number.
  // before_frame runs before the clock moves, so it acts ahead of frame k's arrival.
  auto next = std::make_shared<int>(0);
  return [=](milliseconds) -> Received<FrameMessage> {
    int k = (*next)++;
    if (k >= count) return {RecvStatus::Closed, std::nullopt};
    if (before_frame) before_frame(k);
    clk.at(k / static_cast<double>(fps) + 0.001);
    return {RecvStatus::Item, solid_frame(w, h, static_cast<uint8_t>(k * 9))};
  };
}

// A stand-in for ffmpeg that only counts the bytes it is sent.
struct CountingStandIn {
  // Must come before count_file, which is built from it; its removal also takes the count away, so
  // read bytes() while this object lives.
  TempDir dir;
  std::filesystem::path count_file = dir / "count";
  RecordingEncoder launch(uint32_t w, uint32_t h) {
    proc::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "wc -c > '" + count_file.string() + "'"};
    o.in = proc::Stdio::Pipe;
    auto child = proc::spawn(o);
    EXPECT_TRUE(child) << child.error();
    // Taken out before the child is moved into the encoder below.
    UniqueFd in = child->take_stdin();
    return make_recording_encoder(std::move(*child), std::move(in), dir / "screen.mp4", "stand-in", std::nullopt, w,
                                  h, false);
  }
  // wc prints its count only when its input ends, so this is valid only after the encoder has been
  // finished. Before that the file is still empty and stoull throws.
  uint64_t bytes() const { return std::stoull(brivel::testing::read_file(count_file)); }
};

TEST(EncoderLoop, StopFlagEndsWithTheFinalFillThenStopsTheCaptureOnceAndFinishes) {
  CountingStandIn standin;
  TempDir scripts;
  // The counting program writes no screen.mp4 that could be remuxed. The run must still end well,
  // since a failed remux is not an error of the recording.
  write_script(scripts / "remux-fails", "exit 1\n");
  ScriptedClock clk;
  auto stop = make_flag();
  auto stops = std::make_shared<int>(0);
  auto next = std::make_shared<int>(0);
  EncodeLoopInputs in;
  in.encoder = standin.launch(8, 4);
  in.frames = [clk, stop, next](milliseconds) mutable -> Received<FrameMessage> {
    int k = (*next)++;
    if (k < 3) {
      clk.at(k / 10.0 + 0.001);
      return {RecvStatus::Item, solid_frame(8, 4, static_cast<uint8_t>(k))};
    }
    clk.at(1.0 + 0.001);  // seven slots behind when the stop is seen
    // Set before a Timeout is returned, so the loop still runs that timeout cycle and sees the
    // stop afterwards.
    stop->store(true);
    return {RecvStatus::Timeout, std::nullopt};
  };
  in.summary.project_id = "2026-12-16-abcdef";
  in.summary.width = 8;
  in.fps = 10;
  in.clock = clk.clock;
  in.stop = stop;
  in.capture_stop = [stops] { ++*stops; };
  in.remux_ffmpeg = (scripts / "remux-fails").string();
  // The timeout cycle before the stop already fills up to slot 10 (cap 50); the final fill adds nothing.
  Result<RecordingSummary> out = encode_frame_loop(std::move(in));
  ASSERT_TRUE(out.ok()) << out.error();
  const auto& summary = out.value();
  // Slots 0 to 2 hold the three frames and slots 3 to 9 seven repeats. At 1.001 s slot 10 is due,
  // and repeats fill only the slots before it.
  EXPECT_EQ(summary.frames_encoded, 10u);
  EXPECT_EQ(summary.project_id, "2026-12-16-abcdef");
  EXPECT_EQ(summary.width, 8u);
  EXPECT_EQ(*stops, 1);
  // One 8x4 frame is 32 + 8 + 8 = 48 bytes, so 480 in all: repeats are sent in full, like new
  // frames.
  EXPECT_EQ(standin.bytes(), 10u * i420_frame_bytes(8, 4));
}

TEST(EncoderLoop, ShortFrameEndsTheThreadWithItsErrorAfterStoppingTheCaptureAndFinishing) {
  CountingStandIn standin;
  TempDir scripts;
  write_script(scripts / "remux-fails", "exit 1\n");
  ScriptedClock clk;
  auto stops = std::make_shared<int>(0);
  EncodeLoopInputs in;
  in.encoder = standin.launch(1920, 1080);
  // This source never closes and the stop flag is never set, so only the error of the write can
  // end the loop.
  in.frames = [](milliseconds) -> Received<FrameMessage> {
    FrameMessage f;
    f.data = PixelBuffer(1000);
    f.row_pitch = 1920 * 4;
    return {RecvStatus::Item, std::move(f)};
  };
  in.clock = clk.clock;
  in.stop = make_flag();
  in.capture_stop = [stops] { ++*stops; };
  in.remux_ffmpeg = (scripts / "remux-fails").string();
  Result<RecordingSummary> out = encode_frame_loop(std::move(in));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "编码器错误: 帧数据过短：得到 1000 字节，需要 8294400");
  EXPECT_EQ(*stops, 1);
  EXPECT_EQ(standin.bytes(), 0u);  // the stand-in saw its input end: the finish ran
}

// ---- Real ffmpeg.

struct ProbedVideo {
  std::string codec, pix_fmt;
  // Stays -1 when ffprobe fails or gives no number, so it cannot be taken for a file with no
  // frames.
  int64_t frames = -1;
};

ProbedVideo probe(const std::filesystem::path& file) {
  // "-count_frames" makes ffprobe decode the stream, so the number is of frames that can really be
  // read, not one taken from the header.
  auto out = proc::run_to_completion("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                 "-show_entries", "stream=codec_name,pix_fmt,nb_read_frames", "-of",
                                                 "default=noprint_wrappers=1", file.string()});
  ProbedVideo v;
  if (!out) return v;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), val = line.substr(eq + 1);
    if (k == "codec_name") v.codec = val;
    if (k == "pix_fmt") v.pix_fmt = val;
    // stoll throws on text without digits, so an absent or "N/A" count is left at -1.
    if (k == "nb_read_frames" && !val.empty() && val != "N/A") v.frames = std::stoll(val);
  }
  return v;
}

// The file's top-level MP4 boxes in order.
std::vector<std::string> top_level_boxes(const std::filesystem::path& file) {
  std::string bytes = brivel::testing::read_file(file);
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    // A box begins with its size as four bytes, highest first, then four letters of type. The size
    // counts these 8 bytes too, so adding it to the offset lands on the next box. The casts keep
    // bytes above 127 from turning negative.
    uint64_t size = (uint64_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint64_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
                    (uint64_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | static_cast<uint8_t>(bytes[at + 3]);
    boxes.push_back(bytes.substr(at + 4, 4));
    // A size of 0 means the box runs to the end of the file and 1 means a longer size field
    // follows. Neither can be stepped over here, so the walk ends with that box's type as the last
    // entry.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// Gives v.size() when the string is absent; the tests below use that to check that a box is there
// or is not.
size_t index_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// Relies on the order of the candidate list: its last entry is the one used.
EncoderCandidate software_h264() { return h264_encoder_candidates().back(); }

Result<RecordingEncoder> launch_real(const std::filesystem::path& out, uint32_t w, uint32_t h, uint32_t fps) {
  return launch_recording_encoder("ffmpeg", software_h264(), w, h, fps, target_bitrate(w, h, fps), out);
}

class EncoderFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(log::parse_filter(std::nullopt), false);
    // Lines can come from the encode thread as well as from the test, hence the lock. The sink
    // holds this fixture's address, so TearDown has to remove it before the fixture is gone.
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lk(m);
      lines.emplace_back(line);
    });
  }
  void TearDown() override {
    log::set_sink_for_tests(nullptr);
    log::configure(log::parse_filter(std::nullopt), true);
  }
  // Both texts must stand in the same line; an empty second text is found in every line.
  bool logged(const std::string& text, const std::string& also = "") {
    std::lock_guard lk(m);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos && l.find(also) != std::string::npos) return true;
    return false;
  }
  TempDir dir;
  std::mutex m;
  std::vector<std::string> lines;
};

TEST_F(EncoderFfmpeg, SyntheticFramesBecomeASeekableYuv420pH264FileWithEveryWrittenFrame) {
  const uint32_t w = 64, h = 48, fps = 10;
  const int n = 24;
  auto launched = launch_real(dir / "screen.mp4", w, h, fps);
  ASSERT_TRUE(launched.ok()) << launched.error();
  EXPECT_TRUE(logged("录制编码器已启动"));
  ScriptedClock clk;
  EncodeLoopInputs in;
  in.encoder = std::move(launched).value();
  // Frames 0..9 and 14..23 only: slots 10..13 are filled with repeats before frame 14.
  in.frames = [clk, next = std::make_shared<int>(0)](milliseconds) -> Received<FrameMessage> {
    int k = (*next)++;
    // After frame 9 the count jumps: this call gives frame 14 and the next one 15. The clock goes
    // from 0.901 s straight to 1.401 s, with no timeout between in which repeats could be written.
    if (k == 10) {  // frames 10..13 never arrive
      k = 14;
      *next = 15;
    }
    if (k >= n) return {RecvStatus::Closed, std::nullopt};
    clk.at(k / static_cast<double>(fps) + 0.001);
    return {RecvStatus::Item, solid_frame(w, h, static_cast<uint8_t>(k * 9))};
  };
  in.fps = fps;
  in.clock = clk.clock;
  in.stop = make_flag();
  in.remux_ffmpeg = "ffmpeg";
  auto thread = spawn_encode_thread(std::move(in));
  ASSERT_TRUE(thread);
  auto joined = thread->join();
  // Two results are nested: the outer one says that the thread was joined with a value, the inner
  // one whether the encoding itself went well.
  ASSERT_TRUE(joined);
  ASSERT_TRUE(joined->ok()) << joined->error();
  const auto& summary = joined->value();
  // 20 frames arrive and 4 repeats fill the gap, which makes 24 again, one for each slot from 0 to
  // 23.
  EXPECT_EQ(summary.frames_encoded, static_cast<uint64_t>(n));

  ProbedVideo v = probe(dir / "screen.mp4");
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.pix_fmt, "yuv420p");
  EXPECT_EQ(v.frames, n);
  auto boxes = top_level_boxes(dir / "screen.mp4");
  ASSERT_LT(index_of(boxes, "moov"), boxes.size());
  ASSERT_LT(index_of(boxes, "mdat"), boxes.size());
  EXPECT_LT(index_of(boxes, "moov"), index_of(boxes, "mdat"));
  // Equal to the size means that there is no such box: the remux left one plain file without
  // fragments.
  EXPECT_EQ(index_of(boxes, "moof"), boxes.size());
  EXPECT_FALSE(std::filesystem::exists(dir / "screen.faststart.mp4"));
  EXPECT_FALSE(logged("faststart remux 失败"));
  EXPECT_FALSE(logged("画面编码跟不上"));  // a gap in the capture is no loss: nothing to tell
}

TEST_F(EncoderFfmpeg, FailedRemuxKeepsTheFragmentedFileWithAWarning) {
  // The exit code alone does not settle the remux: two of these scripts exit with 0 and still
  // leave no usable file. The braces are needed in the shell, where $11 would mean $1 followed by
  // a 1.
  struct Case {
    const char* name;
    const char* script;  // ${11} is the remux's temporary path
  } cases[] = {{"exits 1 after a partial file", "printf partial > \"${11}\"; exit 1\n"},
               {"exits 0 but leaves a folder", "mkdir -p \"${11}\"; exit 0\n"},
               {"exits 0 without a file", "exit 0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    write_script(dir / "stand-in-ffmpeg", c.script);
    {
      std::lock_guard lk(m);
      // Cleared for each case, or the warning of an earlier one would satisfy the check below.
      lines.clear();
    }
    // The recording itself is made by the real ffmpeg; the script takes its place for the remux
    // only.
    auto launched = launch_real(project / "screen.mp4", 32, 32, 10);
    ASSERT_TRUE(launched.ok());
    ScriptedClock clk;
    EncodeLoopInputs in;
    in.encoder = std::move(launched).value();
    in.frames = frames_then_close(clk, 32, 32, 5, 10);
    in.fps = 10;
    in.clock = clk.clock;
    in.stop = make_flag();
    in.remux_ffmpeg = (dir / "stand-in-ffmpeg").string();
    Result<RecordingSummary> out = encode_frame_loop(std::move(in));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out.value().frames_encoded, 5u);
    EXPECT_TRUE(logged("WARN brivel_lib::recorder::encoder: faststart remux 失败，保留 fragmented MP4"));
    auto boxes = top_level_boxes(project / "screen.mp4");
    EXPECT_LT(index_of(boxes, "moof"), boxes.size());  // still the fragmented recording
    // Whatever the script left at the temporary path is removed, be it a partial file or a folder.
    EXPECT_FALSE(std::filesystem::exists(project / "screen.faststart.mp4"));
  }
}

TEST_F(EncoderFfmpeg, KilledFfmpegMakesTheNextWriteFailAndTheThreadReportsIt) {
  auto launched = launch_real(dir / "screen.mp4", 64, 48, 10);
  ASSERT_TRUE(launched.ok());
  RecordingEncoder enc = std::move(launched).value();
  // Read before the encoder is moved into the loop's inputs, after which enc no longer holds the
  // process.
  pid_t pid = enc.process.pid();
  ScriptedClock clk;
  auto stops = std::make_shared<int>(0);
  EncodeLoopInputs in;
  in.encoder = std::move(enc);
  // The hook runs before frame 5 is handed over, so that frame's write meets a pipe without a
  // reader. The source has 1000 frames, far more than needed, so the error and not the end of the
  // frames stops the loop.
  in.frames = frames_then_close(clk, 64, 48, 1000, 10, [pid](int k) {
    if (k == 5) {
      ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(milliseconds(200));  // let it die and its pipe end close
    }
  });
  in.fps = 10;
  in.clock = clk.clock;
  in.stop = make_flag();
  in.capture_stop = [stops] { ++*stops; };
  in.remux_ffmpeg = "ffmpeg";
  Result<RecordingSummary> out = encode_frame_loop(std::move(in));
  ASSERT_FALSE(out.ok());
  // The write's error is the one reported, though finishing a killed ffmpeg cannot go well either.
  EXPECT_EQ(out.error(),
            "编码器错误: 写入 ffmpeg 失败: " + std::string(std::strerror(EPIPE)));
  EXPECT_EQ(*stops, 1);
}

// Frames lost on the way (the capture's queue full, a frame past its slot) are told at the
// stop with their counts, and the summary carries the encoder's share for framesDropped.
TEST_F(EncoderFfmpeg, LostFramesAreToldAtTheStopWithTheirCounts) {
  CountingStandIn standin;
  ScriptedClock clk;
  auto next = std::make_shared<int>(0);
  EncodeLoopInputs in;
  in.encoder = standin.launch(8, 4);
  // A frame, a wait that repeats it up to 2 s, two frames captured before that but queued
  // late (a capture thread held up on a busy machine), and one in its own slot.
  const double at[] = {0.0, 2.0, 1.0, 1.1, 2.1};
  in.frames = [clk, next, at](milliseconds) -> Received<FrameMessage> {
    int k = (*next)++;
    if (k >= 5) return {RecvStatus::Closed, std::nullopt};
    // The clock goes back from 2.001 s to 1.001 s for the third call. That gives the two late
    // frames slots 10 and 11, which the repeats up to slot 19 have already used.
    clk.at(at[k] + 0.001);
    if (k == 1) return {RecvStatus::Timeout, std::nullopt};
    return {RecvStatus::Item, solid_frame(8, 4, static_cast<uint8_t>(k))};
  };
  in.fps = 10;
  in.clock = clk.clock;
  in.stop = make_flag();
  in.capture_dropped = std::make_shared<std::atomic<uint64_t>>(4);
  in.remux_ffmpeg = "/bin/true";
  Result<RecordingSummary> out = encode_frame_loop(std::move(in));
  ASSERT_TRUE(out.ok()) << out.error();
  // Only the two late frames count here. The capture's own 4 are not added; they show in the log
  // line alone.
  EXPECT_EQ(out.value().frames_skipped, 2u);
  // Frame 0, repeats in slots 1 to 19, one more in slot 20, and the last frame in slot 21.
  EXPECT_EQ(out.value().frames_encoded, 22u);  // slots 0..21: the time line whole
  EXPECT_TRUE(logged("WARN brivel_lib::recorder::encoder: 录制时画面编码跟不上：部分画面以重复帧代替，时长不变",
                     "captureDropped=4 encoderSkipped=0 lateFrames=2"));
}

// A power cut: ffmpeg dies with no end of input to flush on. What it had a second or so
// before is on disk as whole fragments, and plays.
TEST_F(EncoderFfmpeg, FfmpegKilledWithoutAnEndOfInputLeavesAllButTheLastSecondPlayable) {
  const uint32_t w = 320, h = 240, fps = 30;
  auto launched = launch_real(dir / "screen.mp4", w, h, fps);
  ASSERT_TRUE(launched.ok()) << launched.error();
  RecordingEncoder enc = std::move(launched).value();
  const auto start = steady_clock::now();
  const int frames = 4 * static_cast<int>(fps);
  for (int k = 0; k < frames; ++k) {  // 4 s of changing frames at their own pace
    FrameMessage f = solid_frame(w, h, static_cast<uint8_t>(k * 2));
    ASSERT_TRUE(write_frame_to_ffmpeg(enc, f.data.data(), f.data.size(), f.row_pitch));
    // Flushed for every frame, so that at the kill no frame is still waiting on this side of the
    // pipe.
    ASSERT_TRUE(enc.input->flush());
    // Each wait is counted from the common start, so the time spent on writing does not add up:
    // frame 0 is followed at 33333 microseconds, frame 29 at one full second.
    std::this_thread::sleep_until(start + microseconds(1'000'000LL * (k + 1) / fps));
  }
  ::kill(enc.process.pid(), SIGKILL);
  (void)enc.process.wait();
  auto out = proc::run_to_completion("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                 "csv=p=0", (dir / "screen.mp4").string()});
  ASSERT_TRUE(out.ok() && out->code == 0) << (out.ok() ? out->err : out.error());
  const double seconds = std::stod(out->out);
  std::printf("left after the kill: %.2f s of %d frames written\n", seconds, frames);
  // 120 frames cover 4 s; 2.5 s, or 75 frames, must survive, which leaves room for the unfinished
  // fragment and for frames still inside the encoder.
  EXPECT_GE(seconds, 2.5);
  EXPECT_EQ(probe(dir / "screen.mp4").codec, "h264");
  EXPECT_GE(probe(dir / "screen.mp4").frames, static_cast<int64_t>(2.5 * fps));
}

FrameMessage bgra_colour(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  FrameMessage f;
  f.data = PixelBuffer(size_t{w} * h * 4);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    uint8_t* p = f.data.data() + i * 4;
    p[0] = b, p[1] = g, p[2] = r, p[3] = 255;  // the X server's byte order
  }
  f.size = pack_size(w, h);
  f.row_pitch = w * 4;
  return f;
}

std::map<std::string, std::string> probe_entries(const std::filesystem::path& file, const std::string& entries) {
  auto out = proc::run_to_completion("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "stream=" + entries, "-of", "default=noprint_wrappers=1",
                                                 file.string()});
  // Stays empty if ffprobe cannot be run; the caller then reads empty strings and its comparisons
  // fail.
  std::map<std::string, std::string> m;
  if (!out) return m;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  return m;
}

// Frames converted here decode back to their colours through ffmpeg's own reading of the
// file (a red/blue swap or a full/limited range mix-up is off by far more than 3), and the
// file says which colours it holds.
TEST_F(EncoderFfmpeg, ColoursDecodeAsCapturedAndTheFileIsTaggedBt601LimitedRange) {
  // The codec is lossy, so each colour is held for three frames and only the last of them is
  // measured.
  const uint32_t w = 32, h = 32, copies = 3;
  struct Colour {
    const char* name;
    uint8_t r, g, b;
  } colours[] = {{"red", 255, 0, 0},     {"green", 0, 255, 0},        {"blue", 0, 0, 255},
                 {"white", 255, 255, 255}, {"black", 0, 0, 0},        {"mid grey", 128, 128, 128},
                 {"light grey", 200, 200, 200}, {"orange", 255, 128, 0}};
  auto launched = launch_real(dir / "screen.mp4", w, h, 10);
  ASSERT_TRUE(launched.ok()) << launched.error();
  RecordingEncoder enc = std::move(launched).value();
  for (const auto& c : colours) {
    FrameMessage f = bgra_colour(w, h, c.r, c.g, c.b);
    ASSERT_TRUE(write_frame_to_ffmpeg(enc, f.data.data(), f.data.size(), f.row_pitch));
    for (uint32_t i = 1; i < copies; ++i) ASSERT_TRUE(write_repeat_to_ffmpeg(enc));
  }
  // ffmpeg must have ended and the remux be done before the file is probed and decoded below.
  Result<std::filesystem::path> done = finish_ffmpeg_recording(std::move(enc), "ffmpeg");
  ASSERT_TRUE(done.ok()) << done.error();

  auto tags = probe_entries(dir / "screen.mp4", "color_space,color_primaries,color_transfer,color_range");
  EXPECT_EQ(tags["color_space"], "smpte170m");
  EXPECT_EQ(tags["color_primaries"], "smpte170m");
  EXPECT_EQ(tags["color_transfer"], "smpte170m");
  EXPECT_EQ(tags["color_range"], "tv");

  auto decoded = proc::run_to_completion(
      "ffmpeg", {"-v", "error", "-y", "-i", (dir / "screen.mp4").string(), "-f", "rawvideo", "-pix_fmt", "rgb24",
                 (dir / "decoded.rgb").string()});
  ASSERT_TRUE(decoded && decoded->code == 0);
  std::string rgb = brivel::testing::read_file(dir / "decoded.rgb");
  const size_t frame = size_t{w} * h * 3;
  // 32 * 32 * 3 = 3072 bytes a frame, times 3 copies and 8 colours: 73728. A lost or doubled frame
  // would shift every later colour, so the size is checked first.
  ASSERT_EQ(rgb.size(), frame * copies * std::size(colours));
  for (size_t k = 0; k < std::size(colours); ++k) {
    const auto& c = colours[k];
    SCOPED_TRACE(c.name);
    // Points at the centre pixel of the colour's last copy. For green, k = 1, that is frame 1 * 3
    // + 2 = 5, and in it pixel 16 * 32 + 16 = 528, three bytes each.
    const auto* px = reinterpret_cast<const uint8_t*>(rgb.data()) + frame * (k * copies + copies - 1) +
                     (size_t{h / 2} * w + w / 2) * 3;
    EXPECT_NEAR(px[0], c.r, 3);
    EXPECT_NEAR(px[1], c.g, 3);
    EXPECT_NEAR(px[2], c.b, 3);
  }
}

// ffmpeg reads its first frame once started and the next once its encoder is set up: after
// priming, the pipe holds nothing, and the copies count as frames of the file.
TEST_F(EncoderFfmpeg, PrimingWaitsUntilFfmpegHasReadEachCopy) {
  auto launched = launch_real(dir / "screen.mp4", 64, 48, 10);
  ASSERT_TRUE(launched.ok());
  RecordingEncoder enc = std::move(launched).value();
  FrameMessage first = bgra_colour(64, 48, 10, 200, 30);
  ASSERT_TRUE(prime_recording_encoder(enc, first, 2, seconds(20)));
  EXPECT_EQ(unread_input_bytes(enc), size_t{0});
  EXPECT_EQ(enc.frames_written, 2u);
  Result<std::filesystem::path> done = finish_ffmpeg_recording(std::move(enc), "ffmpeg");
  ASSERT_TRUE(done.ok());
  // No other frame was sent, so the file holds just the two copies.
  EXPECT_EQ(probe(dir / "screen.mp4").frames, 2);
}

// Stand-ins for an ffmpeg that hangs: one that never reads its input, one that never exits.
RecordingEncoder hanging_stand_in(const std::filesystem::path& dir, uint32_t w, uint32_t h) {
  proc::SpawnOptions o;
  o.program = "/bin/sh";
  // exec puts sleep in the shell's place, so the pid the encoder knows is the sleeping process
  // itself and killing it leaves no child behind. sleep never reads its input.
  o.args = {"-c", "exec sleep 60"};
  o.in = proc::Stdio::Pipe;
  auto child = proc::spawn(o);
  EXPECT_TRUE(child) << child.error();
  UniqueFd in = child->take_stdin();
  return make_recording_encoder(std::move(*child), std::move(in), dir / "screen.mp4", "stand-in", std::nullopt, w, h,
                                false);
}

// Signal 0 only asks whether the pid exists. A killed process that nobody has waited for still
// does, so ESRCH shows that it was reaped too.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(EncoderFfmpeg, PrimingAnFfmpegThatNeverReadsFailsWithinItsLimit) {
  RecordingEncoder enc = hanging_stand_in(dir.path(), 16, 16);
  // A 16x16 frame is only 384 bytes and fits into the pipe, so the write succeeds although nobody
  // reads. The failure has to come from waiting for the pipe to empty.
  Status e = prime_recording_encoder(enc, bgra_colour(16, 16, 1, 2, 3), 2, milliseconds(200));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "编码器错误: ffmpeg 未在 200 毫秒内读取第一帧");
}

TEST_F(EncoderFfmpeg, FinishKillsAndReapsAnFfmpegThatDoesNotEndInTime) {
  RecordingEncoder enc = hanging_stand_in(dir.path(), 16, 16);
  enc.finish_wait_base = milliseconds(300);
  // Read now, since the encoder is moved away by the finish.
  const pid_t pid = enc.process.pid();
  auto started = steady_clock::now();
  Result<std::filesystem::path> done = finish_ffmpeg_recording(std::move(enc), "ffmpeg");
  ASSERT_FALSE(done.ok());
  // The limit of 300 ms is told as 1 second, not as 0.
  EXPECT_EQ(done.error(), "编码器错误: ffmpeg 未在 1 秒内写完录制，已终止");
  EXPECT_TRUE(process_gone(pid));  // killed and reaped, not left a zombie
  EXPECT_LT(steady_clock::now() - started, seconds(30));  // not the stand-in's own minute
  EXPECT_TRUE(logged("ffmpeg 未在时限内结束录制，已终止"));
}

TEST(EncoderFinish, WaitLimitGrowsWithThePixelsWritten) {
  RecordingEncoder enc;
  enc.width = 1920;
  enc.height = 1080;
  EXPECT_EQ(finish_wait_limit(enc), milliseconds(15000));
  enc.frames_written = 30 * 3600;  // an hour at 30 fps
  // 108000 frames of 2073600 pixels are 223,948,800,000 pixels. At a million pixels per
  // millisecond that adds 223948 ms, with the fraction dropped, to the base of 15 s.
  EXPECT_EQ(finish_wait_limit(enc), milliseconds(15000 + 223948));
}

TEST_F(EncoderFfmpeg, MissingProgramSaysHowToGetIt) {
  auto launched = launch_recording_encoder((dir / "no-ffmpeg").string(), software_h264(), 64, 48, 30, 2000000,
                                           dir / "screen.mp4");
  ASSERT_FALSE(launched.ok());
  std::string text = launched.error();
  // rfind from position 0 finds the text only at the very start. The system's own reason stands
  // between this and the advice checked next, and is left unchecked because its wording is not
  // ours.
  EXPECT_EQ(text.rfind("编码器错误: 无法启动 ffmpeg（" + (dir / "no-ffmpeg").string() + "）：", 0), 0u) << text;
  EXPECT_NE(text.find("。请先运行 scripts/setup 获取编码组件"), std::string::npos) << text;
}

}  // namespace
}  // namespace brivel::recorder
