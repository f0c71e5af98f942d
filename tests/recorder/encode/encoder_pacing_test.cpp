// The pacing table of "brivel-encode", driven with a scripted clock and a fake sink that
// records which frame went to each output slot.
#include "recorder/encode/encoder_pacing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace brivel::recorder {
namespace {

using namespace std::chrono;

struct ScriptedTime {
  MonoClock::time_point base = MonoClock::time_point(seconds(1000));
  std::shared_ptr<nanoseconds> offset = std::make_shared<nanoseconds>(0);
  TimeSource source() {
    return [b = base, o = offset] { return b + *o; };
  }
  void at(double sec) { *offset = duration_cast<nanoseconds>(duration<double>(sec)); }
};

// Each frame carries its tag in its first byte; the sink keeps the tags in output order. A
// write marked as a repeat sends what the previous write made again, so it must be of the
// same frame: every test checks that, and counts the writes that had to convert.
struct FakeSink {
  std::vector<int> tags;
  int fresh_writes = 0;
  FrameWrite write() {
    return [this](const FrameMessage& f, bool repeat) -> Status {
      int tag = f.data.size() == 0 ? -1 : f.data.data()[0];
      if (repeat && (tags.empty() || tags.back() != tag))
        ADD_FAILURE() << "slot " << tags.size() << " (frame " << tag << ") marked as a repeat of another frame";
      if (!repeat) ++fresh_writes;
      tags.push_back(tag);
      return ok_status();
    };
  }
};

FrameMessage frame(uint8_t tag) {
  FrameMessage f;
  f.data = PixelBuffer(16);
  std::memset(f.data.data(), tag, 16);
  f.size = pack_size(2, 2);
  f.row_pitch = 8;
  return f;
}

class EncoderPacing : public ::testing::Test {
 protected:
  ScriptedTime time;
  RecordingClock clock{time.source()};
  FakeSink sink;
};

TEST(EncoderPacingTarget, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    uint32_t fps;
    double elapsed;
    uint64_t want;
  } cases[] = {{30, 0.0, 0},        {30, 1.0 / 60, 1},  {30, 0.049, 1},     {30, 2.5 / 30, 3},
               {30, -1.0, 0},       {30, 10.0, 300},   {1, 0.49, 0},       {60, 1e300, std::numeric_limits<uint64_t>::max()},
               {30, std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(target_slot(c.fps, c.elapsed), c.want) << c.fps << " fps at " << c.elapsed;
}

// A first frame written once at the file's start would put every later frame 15 slots early
// against the sound and the cursor; it fills slots 0..15 instead.
TEST_F(EncoderPacing, FirstFrameLateFillsTheSlotsBeforeIt) {
  FramePacer pacer(30);
  time.at(0.5);  // slot 15
  EXPECT_TRUE(pacer.on_timeout(clock, sink.write()));  // no last frame yet: nothing to repeat
  EXPECT_TRUE(sink.tags.empty());
  EXPECT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
  EXPECT_EQ(sink.tags, std::vector<int>(16, 1));
  EXPECT_EQ(pacer.next_index(), 16u);
  EXPECT_EQ(pacer.frames_written(), 16u);
  time.at(0.6);  // slot 18: the second frame lands at its own slot in the file
  EXPECT_TRUE(pacer.on_frame(frame(2), clock, sink.write()));
  ASSERT_EQ(sink.tags.size(), 19u);
  EXPECT_EQ(sink.tags[18], 2);
  EXPECT_EQ(pacer.frames_written(), pacer.next_index());
}

TEST_F(EncoderPacing, SixtyArrivalsPerSecondAtThirtyKeepEverySecondButRepeatTheNewest) {
  FramePacer pacer(30);
  for (int k = 0; k <= 60; ++k) {
    time.at(k / 60.0 + 0.001);  // clear of the half-slot boundaries
    ASSERT_TRUE(pacer.on_frame(frame(static_cast<uint8_t>(k)), clock, sink.write()));
  }
  // Slots 0..30, one frame each: k = 0 and every odd k (round(k/2) half away from zero).
  ASSERT_EQ(sink.tags.size(), 31u);
  EXPECT_EQ(sink.tags[0], 0);
  for (size_t i = 1; i < sink.tags.size(); ++i) EXPECT_EQ(sink.tags[i], static_cast<int>(2 * i - 1));
  EXPECT_EQ(pacer.next_index(), 31u);
  // The skipped 60th frame is the one the next repeat writes.
  time.at(1.0 + 2.0 / 30 + 0.001);  // slot 32 due: slot 31 is filled with a repeat
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  EXPECT_EQ(sink.tags.size(), 32u);
  EXPECT_EQ(sink.tags.back(), 60);
}

TEST_F(EncoderPacing, IdleTimeoutsRepeatUpToTheSlotAtMostFiveSecondsWorth) {
  FramePacer pacer(30);
  ASSERT_TRUE(pacer.on_frame(frame(7), clock, sink.write()));
  time.at(0.1);
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  // Slot 3 is due: the repeats fill the slots before it (1 and 2).
  EXPECT_EQ(pacer.frames_written(), 3u);
  EXPECT_EQ(pacer.next_index(), 3u);
  time.at(20.0);  // 597 slots behind: one cycle writes the cap
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  EXPECT_EQ(pacer.repeat_cap(), 150u);
  EXPECT_EQ(pacer.frames_written(), 153u);
  EXPECT_EQ(pacer.next_index(), 153u);
  for (int t : sink.tags) EXPECT_EQ(t, 7);
}

TEST_F(EncoderPacing, FillBeforeANewFrameIsNotCapped) {
  FramePacer pacer(30);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
  time.at(10.0);  // slot 300
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write()));
  ASSERT_EQ(sink.tags.size(), 301u);  // 1, 299 repeats, 2
  EXPECT_EQ(sink.tags[299], 1);
  EXPECT_EQ(sink.tags[300], 2);
  EXPECT_EQ(pacer.next_index(), 301u);
}

TEST_F(EncoderPacing, PausedFramesAreDroppedAndSlotsContinueAfterResume) {
  FramePacer pacer(30);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
  time.at(1.0);
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  ASSERT_EQ(pacer.next_index(), 30u);
  clock.pause();
  time.at(3.0);
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write()));
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  EXPECT_EQ(sink.tags.size(), 30u);
  EXPECT_EQ(pacer.last_frame()->data.data()[0], 1);  // the paused frame is not remembered
  clock.resume();
  time.at(3.0 + 2.0 / 30 + 0.001);  // two slots recorded since the pause: slot 32 is due
  ASSERT_TRUE(pacer.on_frame(frame(3), clock, sink.write()));
  // Repeats for slots 30 and 31, then the new frame at slot 32.
  ASSERT_EQ(sink.tags.size(), 33u);
  EXPECT_EQ(sink.tags[31], 1);
  EXPECT_EQ(sink.tags[32], 3);
  EXPECT_EQ(pacer.next_index(), 33u);
}

// Buffers the pacer is done with go back to the capture's pool instead of being freed: the
// replaced last frame and a frame that arrived while paused; the frame held for repeats stays.
TEST_F(EncoderPacing, FinishedBuffersGoBackToThePoolForTheCaptureToReuse) {
  auto pool = std::make_shared<BufferPool>();
  FramePacer pacer(30, pool);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
  EXPECT_EQ(pool->pooled(), 0u);
  time.at(0.1);
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write()));
  EXPECT_EQ(pool->pooled(), 1u);  // frame 1's buffer
  clock.pause();
  ASSERT_TRUE(pacer.on_frame(frame(3), clock, sink.write()));
  EXPECT_EQ(pool->pooled(), 2u);
  EXPECT_EQ(pacer.last_frame()->data.data()[0], 2);
  // The handler's next frame of that size takes a pooled buffer, not a new one.
  PixelBuffer reused = pool->take(16);
  EXPECT_EQ(reused.size(), 16u);
  EXPECT_EQ(pool->pooled(), 1u);
  // The pool's own limit still holds however many frames pass through.
  clock.resume();
  for (int k = 0; k < 30; ++k) {
    time.at(0.2 + k / 30.0);
    ASSERT_TRUE(pacer.on_frame(frame(static_cast<uint8_t>(10 + k)), clock, sink.write()));
  }
  EXPECT_EQ(pool->pooled(), BufferPool::kMaxBuffers);
}

TEST_F(EncoderPacing, FinalFillAddsEverySlotUpToTheStopEvenWhenPaused) {
  {
    FramePacer pacer(30);
    ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
    for (int i = 1; i <= 100; ++i) {  // 10 s of idle cycles that keep up
      time.at(i * 0.1);
      ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
    }
    ASSERT_EQ(pacer.next_index(), 300u);
    time.at(10.07);  // target 302: the two slots since the last cycle
    ASSERT_TRUE(pacer.final_fill(clock, sink.write()));
    EXPECT_EQ(pacer.next_index(), 302u);
    EXPECT_EQ(pacer.frames_written(), 302u);
  }
  {
    // An encoder that fell 10 s behind: the end is filled whole (a cap's worth per step).
    FramePacer pacer(30);
    time.at(0);
    ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
    clock.pause();
    time.at(40.0);
    clock.resume();
    time.at(50.0);  // 10 s recorded behind
    clock.pause();
    ASSERT_TRUE(pacer.final_fill(clock, sink.write()));
    EXPECT_EQ(pacer.frames_written(), 300u);
    EXPECT_EQ(pacer.next_index(), 300u);
  }
  {
    // The stop was seen at 20 s recorded, the fill runs later: it ends at the stop's slot.
    FramePacer pacer(30);
    time.at(0);
    RecordingClock running{time.source()};
    ASSERT_TRUE(pacer.on_frame(frame(1), running, sink.write()));
    time.at(95.0);
    ASSERT_TRUE(pacer.final_fill(running, sink.write(), 20.0));
    EXPECT_EQ(pacer.next_index(), 600u);
    EXPECT_EQ(pacer.frames_written(), 600u);
  }
}

// Frames that waited behind a slow encoder past their slot (it went to a repeat) are lost to
// the file and counted; a second frame within one slot, and a frame inside the start's
// lead-in, are the pacing's normal skips.
TEST_F(EncoderPacing, LateFramesAreCountedButFasterThanTheRateIsNot) {
  FramePacer pacer(30);
  pacer.start_after(frame(9), 2);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write(), 1.0 / 30));  // slot 1: the lead-in's
  EXPECT_EQ(pacer.late_frames(), 0u);
  time.at(0.1);
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write(), 0.1));  // slot 3, after a repeat at 2
  ASSERT_TRUE(pacer.on_frame(frame(3), clock, sink.write(), 0.1 + 1.0 / 120));  // slot 3 again
  EXPECT_EQ(pacer.late_frames(), 0u);
  time.at(2.0);  // the encoder was slow: slots 4..60 went out as repeats first
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  ASSERT_EQ(pacer.next_index(), 60u);
  for (int k = 0; k < 3; ++k)  // captured at 1.0 s and after: their slots are gone
    ASSERT_TRUE(pacer.on_frame(frame(static_cast<uint8_t>(20 + k)), clock, sink.write(), 1.0 + k / 30.0));
  EXPECT_EQ(pacer.late_frames(), 3u);
  EXPECT_EQ(pacer.last_frame()->data.data()[0], 22);  // still the newest, for the next repeat
  EXPECT_EQ(pacer.next_index(), 60u);
}

TEST_F(EncoderPacing, FpsZeroPacesAtOneFramePerSecondWithACapOfFive) {
  FramePacer pacer(0);
  EXPECT_EQ(pacer.effective_fps(), 1u);
  EXPECT_EQ(pacer.repeat_cap(), 5u);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write()));
  time.at(2.4);
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write()));  // slot 2: one repeat first
  EXPECT_EQ(sink.tags, (std::vector<int>{1, 1, 2}));
  time.at(60.0);
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));
  EXPECT_EQ(pacer.frames_written(), 8u);
}

TEST_F(EncoderPacing, AWriteErrorEndsTheCycleAtOnce) {
  FramePacer pacer(30);
  int calls = 0;
  FrameWrite failing_third = [&](const FrameMessage&, bool) -> Status {
    if (++calls == 3) return Error::encoder("写入 ffmpeg 失败: Broken pipe");
    return ok_status();
  };
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, failing_third));
  time.at(1.0);
  Status e = pacer.on_timeout(clock, failing_third);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "编码器错误: 写入 ffmpeg 失败: Broken pipe");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(pacer.frames_written(), 2u);
}

// A frame that waited in the queue (a slow start, a slow encoder) lands at the slot of its
// capture, not of its dequeue: otherwise the picture runs late against the sound.
TEST_F(EncoderPacing, QueuedFrameLandsAtTheSlotOfItsCapture) {
  FramePacer pacer(30);
  time.at(0.8);  // the encoder thread takes its first frames late
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write(), 0.0));  // captured before the start
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write(), 0.0));  // the same slot: not written
  ASSERT_TRUE(pacer.on_frame(frame(3), clock, sink.write(), 0.501));  // slot 15
  ASSERT_EQ(sink.tags.size(), 16u);
  EXPECT_EQ(sink.tags[0], 1);
  for (size_t i = 1; i < 15; ++i) EXPECT_EQ(sink.tags[i], 2) << i;  // the newest frame is repeated
  EXPECT_EQ(sink.tags[15], 3);
  EXPECT_EQ(sink.fresh_writes, 3);  // the early frame 2 is converted once, then repeated
  time.at(0.9);
  ASSERT_TRUE(pacer.on_frame(frame(4), clock, sink.write()));  // no capture time: the clock's slot 27
  EXPECT_EQ(sink.tags.size(), 28u);
  EXPECT_EQ(sink.tags.back(), 4);
}

// The start primed the encoder with a frame for slots 0 and 1: the pacing goes on at slot 2,
// repeating that frame without converting it again, and counts the primed slots as written.
TEST_F(EncoderPacing, StartAfterALeadInGoesOnFromItsSlots) {
  FramePacer pacer(10);
  pacer.start_after(frame(9), 2);
  EXPECT_EQ(pacer.next_index(), 2u);
  EXPECT_EQ(pacer.frames_written(), 2u);
  time.at(0.05);
  ASSERT_TRUE(pacer.on_frame(frame(1), clock, sink.write(), 0.05));  // slot 1, already written: early
  EXPECT_TRUE(sink.tags.empty());
  time.at(0.41);
  ASSERT_TRUE(pacer.on_timeout(clock, sink.write()));  // slots 2..3 repeat the early frame 1
  ASSERT_TRUE(pacer.on_frame(frame(2), clock, sink.write(), 0.41));  // slot 4
  EXPECT_EQ(sink.tags, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(sink.fresh_writes, 2);
  EXPECT_EQ(pacer.frames_written(), 5u);

  FramePacer primed(10);
  FakeSink repeats;
  repeats.tags = {9};  // the start's write of the lead-in
  primed.start_after(frame(9), 1);
  time.at(0.3);
  ASSERT_TRUE(primed.on_timeout(clock, repeats.write()));  // slots 1..2: the lead-in again
  EXPECT_EQ(repeats.tags, (std::vector<int>{9, 9, 9}));
  EXPECT_EQ(repeats.fresh_writes, 0);
}

TEST_F(EncoderPacing, ElapsedAtAnEarlierMomentCountsThePausesKnownNow) {
  auto at = [this](double s) { return time.base + duration_cast<nanoseconds>(duration<double>(s)); };
  time.at(1.0);
  EXPECT_DOUBLE_EQ(clock.elapsed_seconds_at(at(0.25)), 0.25);
  EXPECT_DOUBLE_EQ(clock.elapsed_seconds_at(at(-1.0)), 0.0);  // before the start
  clock.pause();
  time.at(3.0);
  EXPECT_DOUBLE_EQ(clock.elapsed_seconds_at(at(2.0)), 1.0);  // inside the pause: where it began
  clock.resume();
  time.at(4.0);
  EXPECT_DOUBLE_EQ(clock.elapsed_seconds_at(at(3.5)), 1.5);
  EXPECT_DOUBLE_EQ(clock.elapsed_seconds_at(at(4.0)), clock.elapsed_seconds());
}

}  // namespace
}  // namespace brivel::recorder
