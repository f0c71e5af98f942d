// Sound on the recording's time line: the capture time of each packet, the clock's place for
// a moment (pauses that ended included), and where the writer puts a chunk by its capture time.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "recorder/support/f32_samples.h"
#include "recorder/audio/audio_pcm_file.h"
#include "recorder/audio/capture_timeline.h"
#include "recorder/audio/pcm_writer.h"
#include "support/temp_dir.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono;
using brivel::testing::TempDir;
using TimePoint = steady_clock::time_point;

const TimePoint kBase = steady_clock::now();
TimePoint at(double s) { return kBase + duration_cast<nanoseconds>(duration<double>(s)); }
double since_base(TimePoint t) { return duration<double>(t - kBase).count(); }

// A time source the test moves by hand.
struct HandClock {
  std::shared_ptr<double> now = std::make_shared<double>(0.0);
  SharedClock clock = std::make_shared<RecordingClock>([n = now] { return at(*n); });
  void set(double s) { *now = s; }
};

TEST(RecordingClockPosition, MomentsBeforeTheStartInsidePausesAndAfterThem) {
  HandClock h;
  h.set(1.0);
  h.clock->pause();
  h.set(3.0);
  h.clock->resume();
  h.set(4.0);
  h.clock->pause();
  using Where = RecordingClock::Position::Where;
  struct Case {
    double t;
    Where where;
    double seconds;
  } cases[] = {
      {-0.25, Where::BeforeStart, 0.25}, {0.5, Where::Recorded, 0.5}, {1.5, Where::Paused, 0},
      {3.5, Where::Recorded, 1.5},  // the ended pause of 2 s left out
      {4.5, Where::Paused, 0},      // the current pause
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    auto p = h.clock->position_at(at(c.t));
    EXPECT_EQ(p.where, c.where);
    EXPECT_NEAR(p.seconds, c.seconds, 1e-9);
  }
}

// Packets of 10 ms at 48 kHz: (arrival, the library's age of the packet's first sample:
// how long before its arrival it was captured, or none).
struct Packet {
  double arrival;
  std::optional<double> age;
};

std::vector<double> capture_times(const std::vector<Packet>& packets) {
  CaptureTimeline line(48000);
  std::vector<double> out;
  for (const auto& p : packets) {
    std::optional<nanoseconds> age;
    if (p.age) age = duration_cast<nanoseconds>(duration<double>(*p.age));
    out.push_back(since_base(line.place(PacketTiming{at(p.arrival), age}, 480)));
  }
  return out;
}

TEST(CaptureTimeline, LateDeliveriesMoveNothingAndHolesMoveWhatFollows) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<double> want;
  } cases[] = {
      {"steady", {{1.01, 0.01}, {1.02, 0.01}, {1.03, 0.01}}, {1.00, 1.01, 1.02}},
      // The first packet came 10 ms late, and its age says so.
      {"late first", {{1.02, 0.02}, {1.02, 0.01}, {1.03, 0.01}}, {1.00, 1.01, 1.02}},
      // A stall of 300 ms: the old packets come late, and their age says so.
      {"stall", {{1.01, 0.01}, {1.32, 0.31}, {1.32, 0.30}, {1.04, 0.01}}, {1.00, 1.01, 1.02, 1.03}},
      // A hole of 500 ms: the packet after it is fresh.
      {"hole", {{1.01, 0.01}, {1.52, 0.01}, {1.53, 0.01}}, {1.00, 1.51, 1.52}},
      // A sink's monitor hands its sound over 5 ms before it is played: it lands where it is heard.
      {"monitor", {{1.01, -0.005}, {1.02, -0.005}, {1.03, -0.005}}, {1.015, 1.025, 1.035}},
      // The server's timing steps 16 ms at an update: the placement follows by a sixteenth.
      {"dates smoothed", {{1.01, 0.01}, {1.02, -0.006}}, {1.00, 1.011}},
      // A date far before the earliest arrival allows, or far after its own, is not believed.
      {"date too early", {{1.01, 0.01}, {1.02, 0.09}, {1.03, 0.01}}, {1.00, 1.01, 1.02}},
      {"date too late", {{1.01, 0.01}, {1.02, -0.08}, {1.03, 0.01}}, {1.00, 1.01, 1.02}},
      // Without a date yet, arrival places the first packets; the first date takes over.
      {"dated later", {{1.01, {}}, {1.02, -0.005}, {1.03, -0.005}}, {1.00, 1.025, 1.035}},
      // Without any date: the first packet came 10 ms late, the earliest arrival rules.
      {"untimed late first", {{1.02, {}}, {1.02, {}}, {1.03, {}}}, {1.01, 1.01, 1.02}},
      // Only a long lateness is a hole.
      {"untimed stall", {{1.01, {}}, {1.31, {}}, {1.03, {}}}, {1.00, 1.01, 1.02}},
      {"untimed hole", {{1.01, {}}, {2.02, {}}, {2.03, {}}}, {1.00, 2.01, 2.02}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = capture_times(c.packets);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << i;
  }
}

using testing::f32_bytes;

// A stereo 48 kHz chunk of `frames` frames captured at `captured` (seconds from the base),
// every sample `value`.
AudioChunk timed(size_t frames, double captured, float value = 0.25f) {
  return AudioChunk{f32_bytes(frames * 2, value), 48000, 2, at(captured)};
}

// Runs a writer over `chunks` and gives back the file as one float per frame (left channel).
std::vector<float> write_all(std::vector<AudioChunk> chunks, SharedClock clock, LevelCell level = nullptr) {
  TempDir dir;
  auto q = make_bounded_queue<AudioChunk>(kAudioChunkQueueCapacity);
  for (auto& c : chunks) EXPECT_EQ(q.sender.try_send(std::move(c)), SendResult::Sent);
  q.sender.reset();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  PcmWriterArgs args{AudioSourceHandle{std::move(q.receiver), stop, {}}, dir / "system.pcm", std::move(clock),
                     std::make_shared<std::atomic<bool>>(false), "system", std::move(level)};
  auto track = pcm_writer_loop(std::move(args));
  std::vector<float> frames;
  if (!track) return frames;
  std::string file = brivel::testing::read_file(dir / "system.pcm");
  for (size_t i = 0; i + 8 <= file.size(); i += 8) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= uint32_t(uint8_t(file[i + size_t(b)])) << (8 * b);
    frames.push_back(std::bit_cast<float>(bits));
  }
  return frames;
}

// (first frame, frame count) of each run of one value.
std::vector<std::pair<size_t, size_t>> runs_of(const std::vector<float>& frames, float value) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < frames.size();) {
    if (frames[i] != value) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < frames.size() && frames[j] == value) ++j;
    out.push_back({i, j - i});
    i = j;
  }
  return out;
}

TEST(PcmWriterTimeLine, SoundBeforeTheStartIsCutOffAtTheStart) {
  HandClock h;  // the clock starts at 0
  // Sound buffered from before the start: 0.5 s captured from -0.3 s on, then on in time.
  auto frames = write_all({timed(24000, -0.3), timed(480, 0.2)}, h.clock);
  // The first 0.3 s are left out: the file starts with what was captured at the start.
  ASSERT_EQ(frames.size(), 9600u + 480u);
  EXPECT_EQ(runs_of(frames, 0.25f), (std::vector<std::pair<size_t, size_t>>{{0, 10080}}));
}

TEST(PcmWriterTimeLine, OnlyWhatWasCapturedDuringAPauseIsLeftOut) {
  HandClock h;
  h.set(1.0);
  h.clock->pause();
  h.set(2.0);
  h.clock->resume();
  h.set(3.0);  // the writer runs after all of it: every chunk comes late
  auto frames = write_all({timed(48000, 0.0, 0.25f), timed(480, 1.5, 0.5f), timed(480, 2.0, 0.75f)}, h.clock);
  ASSERT_EQ(frames.size(), 48480u);
  EXPECT_EQ(runs_of(frames, 0.25f), (std::vector<std::pair<size_t, size_t>>{{0, 48000}}));
  EXPECT_TRUE(runs_of(frames, 0.5f).empty());
  EXPECT_EQ(runs_of(frames, 0.75f), (std::vector<std::pair<size_t, size_t>>{{48000, 480}}));
}

TEST(PcmWriterTimeLine, AHoleGetsSilenceAndAFileAheadOfTheClockLosesTheOverlap) {
  HandClock h;
  h.set(10.0);
  // 0.00-0.01, then a hole until 0.50; then a chunk that says it began 0.10 s before the
  // previous one ended (a re-anchored stream): its first 0.10 s would sit on what is there.
  auto frames = write_all({timed(480, 0.0), timed(480, 0.5, 0.5f), timed(9600, 0.41, 0.75f)}, h.clock);
  EXPECT_EQ(runs_of(frames, 0.25f), (std::vector<std::pair<size_t, size_t>>{{0, 480}}));
  EXPECT_EQ(runs_of(frames, 0.0f), (std::vector<std::pair<size_t, size_t>>{{480, 24000 - 480}}));
  EXPECT_EQ(runs_of(frames, 0.5f), (std::vector<std::pair<size_t, size_t>>{{24000, 480}}));
  // 0.41 + 0.2 = 0.61 s ends it; the file had reached 0.51 s, so 0.10 s of the head goes.
  EXPECT_EQ(runs_of(frames, 0.75f), (std::vector<std::pair<size_t, size_t>>{{24480, 9600 - 4800}}));
}

TEST(PcmWriterTimeLine, ChunksThatComeLateInABurstRunOnWithoutSilence) {
  HandClock h;
  h.set(5.0);  // long after their capture, as after a stall of the writer or the server
  std::vector<AudioChunk> chunks;
  for (int i = 0; i < 50; ++i) chunks.push_back(timed(480, 0.01 * i));
  auto frames = write_all(std::move(chunks), h.clock);
  EXPECT_EQ(runs_of(frames, 0.25f), (std::vector<std::pair<size_t, size_t>>{{0, 24000}}));
}

TEST(PcmWriterTimeLine, PlacementTable) {
  struct Case {
    uint64_t target, present, chunk;
    uint64_t fill, skip;
  } cases[] = {
      {0, 0, 480, 0, 0},         {480, 0, 480, 0, 0},      // within 10 ms: runs on
      {481, 0, 480, 481, 0},     {48000, 24000, 480, 24000, 0},
      {0, 481, 480, 0, 480},     // ahead by more than the chunk: all of it goes
      {1000, 2000, 4800, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.present));
    ChunkPlacement p = place_chunk(c.target, c.present, c.chunk, 48000);
    EXPECT_EQ(p.fill_frames, c.fill);
    EXPECT_EQ(p.skip_frames, c.skip);
  }
}

}  // namespace
}  // namespace brivel::recorder
