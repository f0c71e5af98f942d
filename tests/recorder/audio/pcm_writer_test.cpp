/*
 * Checks how captured audio chunks become one raw f32 file in which a byte's offset stands for its
 * moment in the recording. In most tests a ScriptedSource fills a queue, args_for hands it to
 * pcm_writer_loop together with a ScriptedClock, and the loop runs on the test's own thread until
 * the queue closes. The file is then read back, and runs_of splits it into silence and sound so
 * that gaps can be compared as byte counts. Table tests feed the gap, silence and level arithmetic
 * directly, and the last tests run spawn_pcm_writer on a real thread, where the writer's stop flag
 * ends it.
 */
#include "recorder/support/f32_samples.h"
#include "recorder/audio/pcm_writer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <deque>
#include <limits>

#include "recorder/audio/audio_pcm_file.h"
#include "recorder/support/fake_audio_backend.h"
#include "recorder/support/log_capture.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

using brivel::testing::TempDir;
using testing::AudioLogCapture;
using namespace std::chrono_literals;

// A recording clock whose time the test scripts: the clock reads its time source once when
// it is made and once per elapsed-time reading, that is once per chunk the writer keeps, so
// the i-th kept chunk sees the i-th scripted time. The writer's thread name is noted too.
struct ScriptedClock {
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<double>> times = std::make_shared<std::deque<double>>();
  std::shared_ptr<std::string> reader = std::make_shared<std::string>();
  SharedClock clock;

  // The lambda reaches m, times and reader through this, so a ScriptedClock has to stay in place
  // for as long as its clock is read.
  explicit ScriptedClock(std::vector<double> chunk_times) {
    times->assign(chunk_times.begin(), chunk_times.end());
    auto base = MonoClock::now();
    bool first = true;
    clock = std::make_shared<RecordingClock>([=, this]() mutable {
      // The spawned-writer tests make the clock on the test's thread and read it on the writer's,
      // so the script is used under a lock.
      std::lock_guard lk(*m);
      // The reading made by the RecordingClock constructor gives the zero point and uses up no
      // scripted time; otherwise each chunk would see the time meant for the next one.
      if (first) {
        first = false;
        return base;
      }
      // Linux thread names have at most 15 bytes plus the terminating NUL, which fills these 16.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      *reader = name;
      // The last scripted time is never popped, so readings beyond the script repeat it, and an
      // empty script gives 0. Time therefore stands still at the end instead of jumping back.
      double t = times->empty() ? 0.0 : times->front();
      if (times->size() > 1) times->pop_front();
      return base + std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(t));
    });
  }
};

using testing::f32_bytes;

// The size is frames * channels * 4 bytes, so 480 stereo frames are 3840 bytes, or 10 ms at 48
// kHz. runs_of takes a zero byte for silence, so a value such as 1.0f, whose low bytes are zero,
// would break up its runs.
AudioChunk chunk(size_t frames, uint16_t channels = 2, uint32_t rate = 48000, float value = 0.3f) {  // 0x3e99999a: no zero byte
  return AudioChunk{f32_bytes(frames * channels, value), rate, channels, std::nullopt};
}

// A source whose queue holds the given chunks and then closes, as when the source is gone.
struct ScriptedSource {
  AudioSourceHandle handle;
  StopFlag stop;
  // The queue is filled before a writer exists, so the chunks must fit into
  // kAudioChunkQueueCapacity or the Sent check fails. With close set, the sender dies with q at
  // the end of the constructor, which is what lets pcm_writer_loop come to an end.
  explicit ScriptedSource(std::vector<AudioChunk> chunks, bool close = true) {
    auto q = make_bounded_queue<AudioChunk>(kAudioChunkQueueCapacity);
    for (auto& c : chunks) EXPECT_EQ(q.sender.try_send(std::move(c)), SendResult::Sent);
    // Holding the sender keeps the queue open, so that only the writer's stop flag can end the
    // writer.
    if (!close) keep = std::move(q.sender);
    stop = std::make_shared<std::atomic<bool>>(false);
    handle = AudioSourceHandle{std::move(q.receiver), stop, {}};
  }
  QueueSender<AudioChunk> keep;
};

// Moves the handle out of src, so a ScriptedSource serves one writer only; src.stop is a second
// reference to the same flag and can still be checked afterwards. The writer's own stop flag is
// made here and kept by nobody else, so these runs end through the closed queue or a file error.
PcmWriterArgs args_for(ScriptedSource& src, std::filesystem::path path, SharedClock clock, LevelCell level = nullptr,
                       std::string label = "system") {
  return PcmWriterArgs{std::move(src.handle), std::move(path), std::move(clock),
                       std::make_shared<std::atomic<bool>>(false), std::move(label), std::move(level)};
}

// Offsets (in bytes) where each run of non-zero bytes starts, and the zero runs' lengths.
struct Runs {
  std::vector<size_t> data_starts;
  std::vector<size_t> zero_lengths;
};
// Bytes 5 5 0 0 0 7 give data_starts {0, 5} and zero_lengths {3}. Two fills with no sound between
// them would count as one run.
Runs runs_of(const std::string& file) {
  Runs r;
  size_t i = 0;
  while (i < file.size()) {
    size_t j = i;
    // The first byte decides the kind of the run, and j then moves on to the first byte of the
    // other kind or to the end, so i grows on every pass.
    bool zero = file[i] == 0;
    while (j < file.size() && (file[j] == 0) == zero) ++j;
    if (zero) r.zero_lengths.push_back(j - i);
    else r.data_starts.push_back(i);
    i = j;
  }
  return r;
}

TEST(PcmWriter, FirstChunkAtThreeSecondsGetsItsSilenceInFront) {
  AudioLogCapture log;
  TempDir dir;
  ScriptedClock clock({3.0});
  ScriptedSource src({chunk(480)});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->path, dir / "system.pcm");
  EXPECT_EQ(track->sample_rate, 48000u);
  EXPECT_EQ(track->channels, 2u);
  std::string file = brivel::testing::read_file(dir / "system.pcm");
  // The chunk's 10 ms were captured before it arrived at 3 s: its samples end at 3 s.
  ASSERT_EQ(file.size(), 1148160u + 3840u);
  // 3 s are 144,000 frames; less the chunk's own 480 that leaves 143,520 frames of 8 bytes, or
  // 1,148,160 bytes of silence.
  EXPECT_EQ(file.find_first_not_of('\0'), 1148160u);
  auto samples = f32_bytes(960, 0.3f);
  EXPECT_EQ(file.substr(1148160), std::string(samples.begin(), samples.end()));
  // The source is told to stop even when the queue closed by itself.
  EXPECT_TRUE(src.stop->load());
  auto ready = log.containing("system 音轨就绪: " + (dir / "system.pcm").string());
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_NE(ready[0].find("rate=48000"), std::string::npos);
  EXPECT_NE(ready[0].find("channels=2"), std::string::npos);
}

TEST(PcmWriter, LongGapIsFilledInCappedStepsThenCatchesUp) {
  TempDir dir;
  // The second chunk starts at 9.99 s, byte 3,836,160, with 3,840 written: 3,832,320 are missing
  // and 1,920,000 are filled. The third starts at byte 3,840,000 with 1,927,680 written, so the
  // remaining 1,912,320 fit under the cap.
  ScriptedClock clock({0.0, 10.0, 10.01, 10.02});
  ScriptedSource src({chunk(480), chunk(480), chunk(480), chunk(480)});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  Runs r = runs_of(brivel::testing::read_file(dir / "system.pcm"));
  // 10 s behind: only 5 s (the cap) in front of the second chunk, the rest in front of the
  // third, which starts at 10.00 s (it arrived at 10.01 s); the fourth follows without a gap.
  EXPECT_EQ(r.zero_lengths, (std::vector<size_t>{1920000, 1912320}));
  // The second start is the first chunk's 3,840 bytes plus the capped 1,920,000.
  EXPECT_EQ(r.data_starts, (std::vector<size_t>{0, 1923840, 480000u * 8}));
  EXPECT_EQ(brivel::testing::read_file(dir / "system.pcm").size(), 480960u * 8u);
}

// Chunks that come up to 100 ms late, or several at once after a stall of the writer's
// thread, are the same unbroken sound: silence there would put everything after it late
// for good. A longer gap is a hole in the sound and gets its silence.
TEST(PcmWriter, LatenessOfTheWriterIsNoGapButALongPauseIs) {
  TempDir dir;
  // Chunks two and three start at 0.06 s while the file ends at 0.01 s and 0.02 s, so they are 50
  // and 40 ms behind and are simply appended. The last starts at 0.49 s against 0.03 s written,
  // and those 460 ms are filled.
  ScriptedClock clock({0.01, 0.07, 0.07, 0.5});
  ScriptedSource src({chunk(480), chunk(480), chunk(480), chunk(480)});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  Runs r = runs_of(brivel::testing::read_file(dir / "system.pcm"));
  EXPECT_EQ(r.data_starts, (std::vector<size_t>{0, 23520u * 8}));  // the last chunk starts at 0.49 s
  EXPECT_EQ(r.zero_lengths, (std::vector<size_t>{(23520u - 1440u) * 8}));
}

// At 48 kHz stereo a second is 384,000 bytes, so 192,000 written means the file ends at 0.5 s. A
// start at 0.61 s is 0.11 s behind, over the 0.1 s allowed, and the whole 0.11 s (42,240 bytes) is
// filled, not just the excess.
TEST(PcmWriter, GapFillTable) {
  struct Case {
    double start;
    uint64_t written;
    uint64_t fill;
  };
  std::vector<Case> cases = {
      {0.5, 0, 192000},            // nothing written yet: any lateness is filled
      {0.1, 0, 38400},
      {0.6, 192000, 0},            // 0.1 s behind: scheduling, not a hole
      {0.61, 192000, 42240},       // beyond it: filled up to the start
      {0.4, 192000, 0},            // ahead of the clock: nothing
      {std::numeric_limits<double>::quiet_NaN(), 192000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.written));
    EXPECT_EQ(gap_fill_bytes(c.start, 48000, 2, c.written), c.fill);
  }
  // 3,840 bytes are 480 frames or 10 ms, taken off the arrival time of 1.0 s. With zero channels
  // there is no frame size to divide by, and the arrival time comes back unchanged.
  EXPECT_DOUBLE_EQ(chunk_start_seconds(1.0, 3840, 48000, 2), 0.99);
  EXPECT_DOUBLE_EQ(chunk_start_seconds(1.0, 3840, 48000, 0), 1.0);
}

// The cap is a byte count, 1,920,000, which is 5 s only for 48 kHz stereo. It is no multiple of a
// 28-byte frame, so filling it exactly would shift every later sample into the wrong channel.
TEST(PcmWriter, SevenChannelTrackStaysOnWholeFrames) {
  TempDir dir;
  ScriptedClock clock({0.0, 10.0, 10.0});
  ScriptedSource src({chunk(10, 7), chunk(10, 7), chunk(10, 7)});
  auto track = pcm_writer_loop(args_for(src, dir / "mic.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->channels, 7u);
  std::string file = brivel::testing::read_file(dir / "mic.pcm");
  Runs r = runs_of(file);
  ASSERT_FALSE(r.zero_lengths.empty());
  EXPECT_EQ(r.zero_lengths[0], 1919988u);  // 68,571 frames of 28 bytes: the cap cut to whole frames
  // Sound has no zero bytes here, so each start is the exact end of a fill and shows whether the
  // fill kept to whole frames.
  for (size_t start : r.data_starts) EXPECT_EQ(start % 28, 0u) << start;
  EXPECT_EQ(file.size() % 28, 0u);
}

// silence_fill_bytes has none of the 100 ms tolerance of gap_fill_bytes: it gives what is missing
// up to the elapsed time, rounded to the nearest frame and capped. Half a frame of time counts as
// one frame (8 bytes) and 0.49 as none. Negative or NaN times and a file already past the time
// give 0, and 1e300 has to meet the cap instead of overflowing an integer. With 383,996 bytes
// written there are 47,999 whole frames, so one full frame is added although only 4 bytes are
// missing.
TEST(PcmWriter, SilenceFillTable) {
  struct Case {
    double elapsed;
    uint32_t rate;
    uint16_t channels;
    uint64_t written;
    uint64_t fill;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Case> cases = {
      {3.0, 48000, 2, 0, 1152000},      {10.0, 48000, 2, 0, 1920000},   {10.0, 48000, 7, 0, 1919988},
      {10.0, 44100, 1, 0, 1764000},     {0.0, 48000, 2, 0, 0},          {-1.0, 48000, 2, 0, 0},
      {nan, 48000, 2, 0, 0},            {1.0, 48000, 2, 384000, 0},     {1.0, 48000, 2, 500000, 0},
      {0.5 / 48000.0, 48000, 2, 0, 8},  {0.49 / 48000.0, 48000, 2, 0, 0}, {1e300, 48000, 2, 0, 1920000},
      {1.0, 48000, 2, 383996, 8},  // a partial frame counts as absent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed) + " " + std::to_string(c.channels) + " " + std::to_string(c.written));
    EXPECT_EQ(silence_fill_bytes(c.elapsed, c.rate, c.channels, c.written), c.fill);
  }
}

TEST(PcmWriter, PausedChunksAreDroppedAndTheLevelIsFrozen) {
  TempDir dir;
  ScriptedClock clock({1.0});
  // Paused before the writer starts, so neither chunk is kept. At 1.0f each would set the level to
  // 100 if it were measured, so the 42 shows that it was not touched.
  clock.clock->pause();
  ScriptedSource src({chunk(480, 2, 48000, 1.0f), chunk(480, 2, 48000, 1.0f)});
  auto level = std::make_shared<std::atomic<uint32_t>>(42);
  auto track = pcm_writer_loop(args_for(src, dir / "mic.pcm", clock.clock, level, "mic"));
  EXPECT_FALSE(track.has_value());
  EXPECT_EQ(level->load(), 42u);
  EXPECT_FALSE(std::filesystem::exists(dir / "mic.pcm"));
}

// The file is opened even if no chunk comes, as the directory row of FileFailuresGiveTheirMessages
// shows, so its absence here means that the writer took the empty file away again.
TEST(PcmWriter, SourceThatNeverDeliversLeavesNoFile) {
  TempDir dir;
  ScriptedClock clock({1.0});
  ScriptedSource src({});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  EXPECT_FALSE(track.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "system.pcm"));
  EXPECT_TRUE(src.stop->load());
}

TEST(PcmWriter, MicWriterPublishesTheLevelOfEachChunk) {
  TempDir dir;
  ScriptedClock clock({0.0, 0.01});
  ScriptedSource src({chunk(480, 2, 48000, 1.0f), chunk(480, 2, 48000, 0.0100001f)});
  auto level = std::make_shared<std::atomic<uint32_t>>(0);
  auto track = pcm_writer_loop(args_for(src, dir / "mic.pcm", clock.clock, level, "mic"));
  ASSERT_TRUE(track.has_value());
  // The loud first chunk alone would give 100; 30 shows that the level follows the latest chunk
  // and is not a peak.
  EXPECT_EQ(level->load(), 30u);
}

// The rows fit rms * 3000, cut to a whole number and held at 100. That is why the inputs lie just
// above round values: 0.01f is stored slightly below 0.01 and would give 29, as 0.005f gives 14
// and not 15.
TEST(PcmWriter, LevelTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t level;
  };
  // Equal numbers of +1 and -1 average to zero, so only a level taken from the squares reaches 100
  // here.
  std::vector<uint8_t> square;
  for (int i = 0; i < 100; ++i) {
    auto s = f32_bytes(1, i % 2 ? 1.0f : -1.0f);
    square.insert(square.end(), s.begin(), s.end());
  }
  std::vector<Case> cases = {
      {"two bytes", {0x00, 0x3f}, 0},
      {"empty", {}, 0},
      {"silence", f32_bytes(480, 0.0f), 0},
      {"full-scale square", square, 100},
      {"rms just over 0.01", f32_bytes(480, 0.0100001f), 30},
      {"rms 1/30", f32_bytes(480, 1.0f / 30.0f + 1e-6f), 100},
      {"rms 0.005", f32_bytes(480, 0.005f), 14},
      {"louder than full scale", f32_bytes(4, 4.0f), 100},
      {"trailing partial sample ignored", [] { auto v = f32_bytes(4, 0.0200001f); v.push_back(0xff); return v; }(), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pcm_chunk_level(c.bytes), c.level);
  }
}

TEST(PcmWriter, RateChangeAfterTheFirstChunkIsLoggedAndWrittenAsItIs) {
  AudioLogCapture log;
  TempDir dir;
  // All chunks arrive at time 0, so no silence is added and the file size is the sum of the three
  // chunks.
  ScriptedClock clock({0.0, 0.0, 0.0});
  ScriptedSource src({chunk(480, 2, 48000), chunk(441, 2, 44100), chunk(441, 1, 44100)});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->sample_rate, 48000u);
  EXPECT_EQ(track->channels, 2u);
  auto warnings = log.containing("首个 PCM 块后忽略采样率变化");
  // Both later chunks differ from the locked 48000, and each is logged, not just the first. Their
  // samples are neither resampled nor mixed to the locked format, so the sizes add up as 960, 882
  // and 441 floats.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("rate=44100"), std::string::npos);
  EXPECT_NE(warnings[0].find("locked=48000"), std::string::npos);
  EXPECT_EQ(brivel::testing::read_file(dir / "system.pcm").size(), (960u + 882u + 441u) * 4u);
}

TEST(PcmWriter, EmptyFirstChunkDoesNotLockTheFormat) {
  TempDir dir;
  ScriptedClock clock({0.0, 0.0});
  // The empty chunk claims 44100 Hz mono; had it set the format, the real 48 kHz stereo sound
  // would be labelled wrongly.
  ScriptedSource src({AudioChunk{{}, 44100, 1, std::nullopt}, chunk(480, 2, 48000)});
  auto track = pcm_writer_loop(args_for(src, dir / "system.pcm", clock.clock));
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->sample_rate, 48000u);
  EXPECT_EQ(track->channels, 2u);
}

// Opening /dev/full works and writing to it gives ENOSPC, so the row decides when the buffered
// writer meets the error. 1,148,160 bytes of silence or a 320,000-byte chunk overflow the buffer
// and fail at once, while 3,840 bytes stay in it until the final flush. After a failed write the
// path is removed; after a failed flush it is kept, since most of a real recording may be there.
TEST(PcmWriter, FileFailuresGiveTheirMessages) {
  struct Case {
    const char* what;
    bool directory;  // else a link to /dev/full
    std::vector<double> times;
    std::vector<AudioChunk> chunks;
    std::string log_line;
    bool file_stays;
  };
  std::vector<Case> cases = {
      {"a directory in place of the file", true, {0.0}, {}, "system PCM 创建失败: 编码器错误: 创建 PCM 文件失败: {path} Is a directory", true},
      {"silence on a full disk", false, {3.0}, {chunk(480)}, "system PCM 写入失败: 编码器错误: PCM 静音填充失败: No space left on device", false},
      {"a chunk larger than the buffer", false, {0.0}, {chunk(40000)}, "system PCM 写入失败: 编码器错误: 写 PCM 失败: No space left on device", false},
      {"the final write-out", false, {0.0}, {chunk(480)}, "system PCM 收尾失败: 编码器错误: PCM flush 失败: No space left on device", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    AudioLogCapture log;
    TempDir dir;
    auto path = dir / "system.pcm";
    if (c.directory) std::filesystem::create_directory(path);
    else std::filesystem::create_symlink("/dev/full", path);
    ScriptedClock clock(c.times);
    ScriptedSource src(std::move(c.chunks));
    auto track = pcm_writer_loop(args_for(src, path, clock.clock));
    EXPECT_FALSE(track.has_value());
    EXPECT_TRUE(src.stop->load());
    std::string expected = c.log_line;
    // The folder is new for each case, so the path can be put into the expected line only here; 6
    // is the length of the placeholder.
    if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
    auto lines = log.containing(expected);
    ASSERT_EQ(lines.size(), 1u) << expected;
    EXPECT_NE(lines[0].find("WARN"), std::string::npos);
    // is_symlink looks at the link itself, so this tells whether the writer removed the path. The
    // next check makes sure that only the link went and not the device behind it.
    EXPECT_EQ(std::filesystem::is_symlink(path) || std::filesystem::is_directory(path), c.file_stays);
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

TEST(PcmWriter, SpawnedWriterIsNamedAndEndsSoonAfterTheStopFlag) {
  TempDir dir;
  ScriptedClock clock({0.5});
  ScriptedSource src({chunk(480)}, /*close=*/false);
  StopFlag writers_stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<uint32_t>>(0);
  auto handle = spawn_pcm_writer(
      PcmWriterArgs{std::move(src.handle), dir / "mic.pcm", clock.clock, writers_stop, "mic", level});
  ASSERT_TRUE(handle.ok()) << handle.error();
  // A level above 0 is the sign that the writer has taken the chunk; stopping earlier could end it
  // before any sound arrived. The wait is limited to about a second.
  for (int i = 0; i < 200 && level->load() == 0; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  writers_stop->store(true);
  auto started = std::chrono::steady_clock::now();
  // Joining comes before reader is read without its lock, as the writer thread is then finished.
  auto track = handle->join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(track.ok()) << track.error();
  ASSERT_TRUE(track->has_value());
  EXPECT_EQ((*track)->path, dir / "mic.pcm");
  EXPECT_EQ(*clock.reader, "brivel-audio-mi");  // "brivel-audio-mic" cut to Linux's 15 bytes
  EXPECT_TRUE(src.stop->load());
  EXPECT_EQ(brivel::testing::read_file(dir / "mic.pcm").size(), 23520u * 8u + 3840u);  // ends at 0.5 s
}

// What the writer buffers reaches the disk within about a second while it runs, so a power
// cut (no stop, no final flush) keeps the sound up to then.
TEST(PcmWriter, BufferedSoundIsOnDiskWithinASecondWhileRecording) {
  TempDir dir;
  ScriptedClock clock({0.5});
  ScriptedSource src({chunk(480)}, /*close=*/false);
  StopFlag writers_stop = std::make_shared<std::atomic<bool>>(false);
  auto handle = spawn_pcm_writer(PcmWriterArgs{std::move(src.handle), dir / "system.pcm", clock.clock, writers_stop,
                                               "system", std::make_shared<std::atomic<uint32_t>>(0)});
  ASSERT_TRUE(handle.ok()) << handle.error();
  // This is 192,000 bytes, 0.5 s of sound. As the buffer does not fill, only a flush made on time
  // can bring it to the disk.
  const size_t whole = 23520u * 8u + 3840u;  // less than the writer's buffer
  size_t on_disk = 0;
  for (auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    on_disk = std::filesystem::exists(dir / "system.pcm") ? std::filesystem::file_size(dir / "system.pcm", ec) : 0;
    if (on_disk == whole) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(on_disk, whole);
  // Raised only after the size was checked, because the final flush at the end of the writer would
  // hide a missing timed one.
  writers_stop->store(true);
  ASSERT_TRUE(handle->join().ok());
}

TEST(PcmWriter, WriterTakesAStartedSourceAndStopsItAtTheEnd) {
  TempDir dir;
  auto backend = std::make_shared<testing::FakeAudioBackend>();
  auto speaker = testing::fake_output("Speakers", {44100, 1, SampleFormat::I16});
  backend->output = speaker;
  auto source = start_audio_capture(backend, AudioSourceKind::system_sound());
  ASSERT_TRUE(source.ok()) << source.error();
  auto clock = std::make_shared<RecordingClock>();
  StopFlag writers_stop = std::make_shared<std::atomic<bool>>(false);
  auto writer = spawn_pcm_writer(PcmWriterArgs{std::move(*source), dir / "system.pcm", clock, writers_stop, "system", nullptr});
  ASSERT_TRUE(writer.ok()) << writer.error();
  // 441 mono samples at 44.1 kHz are 10 ms, and 16384 / 32768 is the 0.5f looked for at the end of
  // the file.
  std::vector<int16_t> packet(441, 16384);
  std::vector<std::byte> bytes(packet.size() * 2);
  std::memcpy(bytes.data(), packet.data(), bytes.size());
  // The packet holds the 10 ms before it came: all of it after the clock's start.
  std::this_thread::sleep_for(20ms);
  speaker->control->deliver(bytes);
  // Gives the packet time to pass through the source's queue and into the writer before the stop.
  std::this_thread::sleep_for(150ms);
  writers_stop->store(true);
  auto track = writer->join();
  ASSERT_TRUE(track.ok() && track->has_value());
  EXPECT_EQ((*track)->sample_rate, 44100u);
  EXPECT_EQ((*track)->channels, 1u);
  // The writer raised the source's stop flag; the source drops its stream at its next check.
  for (int i = 0; i < 100 && !speaker->control->dropped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(speaker->control->dropped);
  std::string file = brivel::testing::read_file(dir / "system.pcm");
  // The clock is real, so the length of the silence in front varies; only the last 441 samples and
  // whole 4-byte frames can be checked.
  ASSERT_GE(file.size(), 441u * 4u);
  ASSERT_EQ(file.size() % 4, 0u);
  auto tail = f32_bytes(441, 0.5f);
  EXPECT_EQ(file.substr(file.size() - tail.size()), std::string(tail.begin(), tail.end()));
}

}  // namespace
}  // namespace brivel::recorder
