/*
 * Feeds synthetic frames straight into a FrameHandler and follows each one through its steps: the
 * pacing slot, the crop, the size lock, a buffer from the pool, the readback and the bounded
 * queue. Rig wires a handler to queues, a drop counter and a pool that the tests can inspect, and
 * a scripted clock makes times exact. Frame times are given relative to the handler's creation,
 * which is the zero point of every pts. The last tests cover PixelBuffer and BufferPool alone.
 */
#include "recorder/capture/frame_handler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "log/log.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

// A scripted monotonic clock; frame times are given on the same clock.
struct ScriptedClock {
  // Shared, so that moving the time forward in a test also reaches the handler that already holds
  // the source. Starting at 1000 s leaves room for frame times before the handler's creation.
  std::shared_ptr<MonoClock::time_point> now = std::make_shared<MonoClock::time_point>(MonoClock::time_point(1000s));
  TimeSource source() const {
    auto p = now;
    return [p] { return *p; };
  }
};

// A synthetic frame: pixel (x, y) holds bytes {x, y, 7, 255} (low bits), so a readback of a
// region can be checked.
class SyntheticFrame : public CapturedFrame {
 public:
  SyntheticFrame(uint32_t w, uint32_t h, std::optional<std::chrono::nanoseconds> t) : w_(w), h_(h), t_(t) {}
  std::optional<std::chrono::nanoseconds> capture_time() const override { return t_; }
  uint32_t width() const override { return w_; }
  uint32_t height() const override { return h_; }
  // Offsets in the output count from the region's corner, while the pixel values count from the
  // frame's corner. A readback from the wrong place therefore shows in the first bytes.
  Status read(const FrameRegion& r, uint8_t* out) override {
    // Counted before the failure check, so a failed read still counts as an attempt.
    ++reads;
    last_region = r;
    if (fail_read) return err("stand-in read failure");
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) {
        uint8_t* p = out + (size_t{y} * r.width + x) * 4;
        p[0] = static_cast<uint8_t>(r.x + x);
        p[1] = static_cast<uint8_t>(r.y + y);
        p[2] = 7;
        p[3] = 255;
      }
    return {};
  }
  int reads = 0;
  bool fail_read = false;
  FrameRegion last_region;

 private:
  uint32_t w_, h_;
  std::optional<std::chrono::nanoseconds> t_;
};

struct Rig {
  ScriptedClock clock;
  // The stalled consumer test relies on this length of 8: its ninth frame must find the queue
  // full.
  Channel<FrameMessage> frames = make_bounded_queue<FrameMessage>(8);
  Channel<FirstFrameInfo> first = make_bounded_queue<FirstFrameInfo>(1);
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();
  std::unique_ptr<FrameHandler> handler;

  explicit Rig(uint32_t fps, std::optional<CropRect> crop = std::nullopt) {
    CaptureHandlerFlags f;
    f.frame_tx = frames.sender;
    // Moved, so the handler alone keeps this queue open: once it lets go of the sender, the
    // receiver sees Closed.
    f.first_frame_tx = std::move(first.sender);
    f.dropped_frames = dropped;
    f.buffer_pool = pool;
    f.crop = crop;
    f.fps = fps;
    // The flags hold a copy. Without this reset the rig would keep the frame queue open after the
    // handler is gone.
    frames.sender.reset();
    handler = std::make_unique<FrameHandler>(std::move(f), clock.source());
  }
  std::chrono::nanoseconds start() const { return handler->created().time_since_epoch(); }
  // The offset may be negative for a frame older than the handler. Without an offset the frame
  // carries no time at all. The frame dies on return, so a test that needs its counters builds one
  // itself and calls handle directly.
  Status feed(uint32_t w, uint32_t h, std::optional<std::chrono::nanoseconds> after_start) {
    std::optional<std::chrono::nanoseconds> t;
    if (after_start) t = start() + *after_start;
    SyntheticFrame f(w, h, t);
    return handler->handle(f);
  }
  // Never waits: it ends when the queue is empty or closed. Draining also makes room for further
  // frames.
  std::vector<FrameMessage> drain() {
    std::vector<FrameMessage> out;
    for (;;) {
      auto r = frames.receiver.try_recv();
      if (r.status != RecvStatus::Item) break;
      out.push_back(std::move(*r.item));
    }
    return out;
  }
};

// Collects log lines for as long as it lives and restores the log settings afterwards. The sink
// points to this object, so it must not be copied or moved. Tests declare it before the Rig so
// that it outlives the handler.
class LogLines {
 public:
  LogLines() {
    log::configure(log::parse_filter(std::string("debug")), false);
    log::set_sink_for_tests([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~LogLines() {
    log::set_sink_for_tests(nullptr);
    log::configure(log::parse_filter(std::nullopt), false);
  }
  size_t count(const std::string& needle) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

TEST(RecorderFrameHandler, PacingKeepsOneFramePerSlot) {
  Rig rig(30);
  // The slot is time times rate, rounded: at 30 fps 10 ms gives 0.3, slot 0, and 20 ms gives 0.6,
  // slot 1. 33 and 34 ms also fall into slot 1 and are skipped, and 67 ms opens slot 2. The first
  // frame of a slot wins and keeps its own time as pts.
  for (int ms : {0, 10, 20, 33, 34, 67}) ASSERT_TRUE(rig.feed(64, 64, std::chrono::milliseconds(ms)));
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].pts, 0ms);
  EXPECT_EQ(got[1].pts, 20ms);
  EXPECT_EQ(got[2].pts, 67ms);
}

TEST(RecorderFrameHandler, PacingSlotTable) {
  struct Case { uint32_t fps; int64_t ns; uint64_t slot; } cases[] = {
      {30, 0, 0}, {30, 10'000'000, 0}, {30, 20'000'000, 1}, {30, 33'000'000, 1}, {30, 67'000'000, 2},
      {30, -5'000'000, 0},       // before the start
      {0, 1'500'000'000, 2},     // fps 0 counts as 1; 1.5 rounds away from zero
      {60, 25'000'000, 2},       // 1.5 → 2
  };
  for (const auto& c : cases) EXPECT_EQ(pacing_slot(c.fps, std::chrono::nanoseconds(c.ns)), c.slot) << c.fps << " " << c.ns;
}

TEST(RecorderFrameHandler, TimeBeforeTheStartIsSlotZeroAndPtsZero) {
  Rig rig(30);
  ASSERT_TRUE(rig.feed(8, 8, -50ms));
  // 5 ms at 30 fps is 0.15, slot 0, which the early frame already used. A skipped frame still
  // returns success.
  ASSERT_TRUE(rig.feed(8, 8, 5ms));  // still slot 0: skipped
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pts, 0ns);
}

TEST(RecorderFrameHandler, UntimedFramesAllPassWithPtsFromCreation) {
  Rig rig(30);
  *rig.clock.now += 40ms;
  ASSERT_TRUE(rig.feed(8, 8, std::nullopt));
  *rig.clock.now += 1ms;
  // 40 and 41 ms would share slot 1 at 30 fps, so both frames passing shows that pacing needs a
  // frame time. The pts is taken from the handler's clock instead.
  ASSERT_TRUE(rig.feed(8, 8, std::nullopt));
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pts, 40ms);
  EXPECT_EQ(got[1].pts, 41ms);
}

TEST(RecorderFrameHandler, SkippedFramesAreNeverRead) {
  Rig rig(10);
  // At 10 fps a slot lasts 100 ms, so both frames land in slot 0. The slot has to be checked
  // before the readback, or the second frame would be copied for nothing.
  SyntheticFrame a(16, 16, rig.start() + 1ms), b(16, 16, rig.start() + 2ms);
  ASSERT_TRUE(rig.handler->handle(a));
  ASSERT_TRUE(rig.handler->handle(b));
  EXPECT_EQ(a.reads, 1);
  EXPECT_EQ(b.reads, 0);
}

TEST(RecorderFrameHandler, CropClampTable) {
  // The origin is limited to 4 px before the edge, then the size to what is left: 1900 + 100
  // passes 1920, so the width becomes 20, and 1080 - 1000 leaves a height of 80. A size below 2
  // grows to 2.
  struct Case { CropRect crop; uint32_t w, h; CropRect want; } cases[] = {
      {{1900, 1000, 100, 100}, 1920, 1080, {1900, 1000, 20, 80}},
      {{0, 0, 1, 1}, 1920, 1080, {0, 0, 2, 2}},
      {{1919, 1079, 500, 500}, 1920, 1080, {1916, 1076, 4, 4}},
      {{100, 50, 800, 600}, 2560, 1440, {100, 50, 800, 600}},
      {{0, 0, 100, 100}, 4, 4, {0, 0, 4, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_crop(c.crop, c.w, c.h), c.want) << crop_debug_text(c.crop);
}

TEST(RecorderFrameHandler, CropScaleTable) {
  // Edges are scaled, not sizes. In the second row the left edge 101 becomes 151.5, rounded down
  // to 151, and the right edge 302 becomes 453, so the width is 302. The height is 225 - 76 = 149.
  struct Case { CropRect crop; FrameSize from, to; CropRect want; } cases[] = {
      {{100, 50, 200, 100}, {1280, 720}, {2560, 1440}, {200, 100, 400, 200}},    // scale 2
      {{101, 51, 201, 99}, {1280, 720}, {1920, 1080}, {151, 76, 302, 149}},      // 1.5: edges widened outwards
      {{200, 100, 400, 200}, {2560, 1440}, {1280, 720}, {100, 50, 200, 100}},    // down
      {{0, 0, 1280, 720}, {1280, 720}, {2560, 1440}, {0, 0, 2560, 1440}},        // the whole output
      {{10, 20, 30, 40}, {1280, 720}, {1280, 720}, {10, 20, 30, 40}},            // same size
      {{0, 0, 1280, 720}, {1280, 720}, {2560, 720}, {0, 0, 2560, 720}},          // one axis only
  };
  for (const auto& c : cases)
    EXPECT_EQ(scale_crop(c.crop, c.from, c.to), c.want) << crop_debug_text(c.crop) << " to " << c.to.width;
}

// A frame of a scaled output: twice the desktop's pixels each way.
class DoubledFrame : public SyntheticFrame {
 public:
  using SyntheticFrame::SyntheticFrame;
  std::optional<FrameSize> desktop_size() const override { return FrameSize{width() / 2, height() / 2}; }
};

TEST(RecorderFrameHandler, CropOfAScaledOutputReadsThatAreaInTheFramesPixels) {
  LogLines logs;
  Rig rig(30, CropRect{60, 30, 50, 40});
  DoubledFrame f(256, 144, rig.start());
  ASSERT_TRUE(rig.handler->handle(f));
  EXPECT_EQ(f.last_region.x, 120u);
  EXPECT_EQ(f.last_region.y, 60u);
  EXPECT_EQ(f.last_region.width, 100u);
  EXPECT_EQ(f.last_region.height, 80u);
  // Later frames keep to it (scaled once, not again).
  DoubledFrame g(256, 144, rig.start() + 100ms);
  ASSERT_TRUE(rig.handler->handle(g));
  EXPECT_EQ(g.last_region.x, 120u);
  EXPECT_EQ(g.last_region.width, 100u);
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size, pack_size(100, 80));  // the size the first frame reports
  EXPECT_EQ(rig.first.receiver.try_recv().item->size, pack_size(100, 80));
  // Scaling alone must not count as clamping: 120 + 100 and 60 + 80 still fit into 256x144.
  EXPECT_EQ(logs.count("选区已夹紧到实际帧尺寸"), 0u);
}

TEST(RecorderFrameHandler, ClampedCropWarnsOnceAndReadsTheClampedRegion) {
  LogLines logs;
  Rig rig(30, CropRect{1900, 1000, 100, 100});
  SyntheticFrame f(1920, 1080, rig.start());
  ASSERT_TRUE(rig.handler->handle(f));
  EXPECT_EQ(f.last_region.x, 1900u);
  EXPECT_EQ(f.last_region.width, 20u);
  EXPECT_EQ(f.last_region.height, 80u);
  // A second frame with the same crop, 100 ms later and so in a slot of its own, must not log the
  // warning again.
  ASSERT_TRUE(rig.feed(1920, 1080, 100ms));
  ASSERT_EQ(logs.count("选区已夹紧到实际帧尺寸"), 1u);
  EXPECT_EQ(logs.count("requested=CropRect { x: 1900, y: 1000, width: 100, height: 100 }"), 1u);
  EXPECT_EQ(logs.count("clamped=CropRect { x: 1900, y: 1000, width: 20, height: 80 }"), 1u);
  EXPECT_EQ(logs.count("brivel_lib::recorder::wgc"), 1u);
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size, pack_size(20, 80));
  EXPECT_EQ(got[0].row_pitch, 80u);
  // A pitch of 80 bytes (20 pixels of 4 bytes) times 80 rows.
  ASSERT_EQ(got[0].data.size(), 80u * 80u);
  // The first pixel of the region is frame pixel (1900, 1000).
  EXPECT_EQ(got[0].data.data()[0], static_cast<uint8_t>(1900));
  // The frame stores low bytes: 1900 becomes 108 and 1000 becomes 232.
  EXPECT_EQ(got[0].data.data()[1], static_cast<uint8_t>(1000));
}

TEST(RecorderFrameHandler, TinyCropIsTwoByTwo) {
  Rig rig(30, CropRect{0, 0, 1, 1});
  ASSERT_TRUE(rig.feed(1920, 1080, 0ms));
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].width(), 2u);
  EXPECT_EQ(got[0].height(), 2u);
}

TEST(RecorderFrameHandler, CropOnAThreeByThreeFrameFails) {
  Rig rig(30, CropRect{0, 0, 100, 100});
  // An origin 4 px before the edge cannot exist in a 3 px frame. place_crop counts such a small
  // display as 4 px, but here real pixels would be read, so handle returns an error.
  auto r = rig.feed(3, 3, 0ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "选区 0x0+100x100 不适配捕获帧 3x3");
}

TEST(RecorderFrameHandler, FirstFrameIsReportedOnceAndLocksTheSize) {
  Rig rig(30);
  ASSERT_TRUE(rig.feed(640, 480, 0ms));
  auto info = rig.first.receiver.try_recv();
  ASSERT_EQ(info.status, RecvStatus::Item);
  EXPECT_EQ(info.item->size, pack_size(640, 480));
  EXPECT_EQ(info.item->handler_created, rig.handler->created());
  // A resized source: frames of the new size are dropped silently, not counted.
  ASSERT_TRUE(rig.feed(800, 600, 100ms));
  ASSERT_TRUE(rig.feed(800, 600, 200ms));
  // The first size passes again after the two foreign frames: it was locked by the first frame and
  // not replaced by 800x600.
  ASSERT_TRUE(rig.feed(640, 480, 300ms));
  // Closed and not Timeout: the handler gives up its sender after the one report.
  EXPECT_EQ(rig.first.receiver.try_recv().status, RecvStatus::Closed);
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].pts, 300ms);
  EXPECT_EQ(rig.dropped->load(), 0u);
}

TEST(RecorderFrameHandler, ReadbackFailureSkipsTheFrame) {
  LogLines logs;
  Rig rig(30);
  SyntheticFrame f(16, 16, rig.start());
  f.fail_read = true;
  // A failed readback costs this frame only, so handle still returns success and the capture can
  // go on.
  ASSERT_TRUE(rig.handler->handle(f));
  EXPECT_TRUE(rig.drain().empty());
  // Timeout means the sender is still held: the first-frame report is kept for a frame that can be
  // read.
  EXPECT_EQ(rig.first.receiver.try_recv().status, RecvStatus::Timeout);
  EXPECT_EQ(logs.count("屏幕捕获帧回读失败: stand-in read failure"), 1u);
}

TEST(RecorderFrameHandler, StalledConsumerDropsAndPoolsTheBuffer) {
  Rig rig(1000);  // every 1 ms frame is its own slot
  // Eight frames fill the queue exactly, and their buffers are all in it, so the pool is still
  // empty.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.feed(32, 32, std::chrono::milliseconds(i * 10)));
  EXPECT_EQ(rig.dropped->load(), 0u);
  EXPECT_EQ(rig.pool->pooled(), 0u);
  ASSERT_TRUE(rig.feed(32, 32, 90ms));  // the 9th finds the queue full
  EXPECT_EQ(rig.dropped->load(), 1u);
  ASSERT_EQ(rig.pool->pooled(), 1u);
  EXPECT_EQ(rig.pool->pooled_capacities()[0], 32u * 32u * 4u);
  // Room again: the next frame of at most that length takes the pooled buffer.
  auto one = rig.frames.receiver.try_recv();
  ASSERT_EQ(one.status, RecvStatus::Item);
  ASSERT_TRUE(rig.feed(32, 32, 100ms));
  // The pooled buffer left the pool for the slot freed above, so the frame was delivered without a
  // new allocation or a second drop.
  EXPECT_EQ(rig.pool->pooled(), 0u);
  EXPECT_EQ(rig.dropped->load(), 1u);
}

TEST(RecorderFrameHandler, ClosedQueueIsNotCounted) {
  Rig rig(30);
  // With the receiver gone there is no slow consumer to report, so the frame goes neither into the
  // drop count nor into the pool.
  rig.frames.receiver.close();
  ASSERT_TRUE(rig.feed(16, 16, 0ms));
  EXPECT_EQ(rig.dropped->load(), 0u);
  EXPECT_EQ(rig.pool->pooled(), 0u);
}

// Memory the "display server" of a frame can write into: tagged, so the test can see which
// buffers the frame allocated and which one each read went into.
struct TaggedPixels : PixelMemory {
  TaggedPixels(size_t n, int t) : bytes_(n), tag(t) {}
  uint8_t* bytes() override { return bytes_.data(); }
  size_t capacity() const override { return bytes_.size(); }
  std::vector<uint8_t> bytes_;
  int tag;
};

// Hands out tagged memory and notes which buffer each read went into. The counter belongs to the
// test and is shared by all its frames, so it also tells how many buffers were allocated. It must
// outlive them.
class AllocatingFrame : public SyntheticFrame {
 public:
  AllocatingFrame(uint32_t w, uint32_t h, std::chrono::nanoseconds t, int* next_tag)
      : SyntheticFrame(w, h, t), next_tag_(next_tag) {}
  PixelBuffer allocate(size_t n) override { return PixelBuffer(std::make_unique<TaggedPixels>(n, (*next_tag_)++), n); }
  Status read_into(const FrameRegion& r, PixelBuffer& out) override {
    auto* m = dynamic_cast<TaggedPixels*>(out.memory());
    // -1 marks a read into memory that no such frame allocated, and the initial -2 means no read
    // took place.
    read_tag = m ? m->tag : -1;
    return SyntheticFrame::read_into(r, out);
  }
  int read_tag = -2;

 private:
  int* next_tag_;
};

TEST(RecorderFrameHandler, NewBuffersComeFromTheFrameAndRecycledOnesAreReadInto) {
  Rig rig(30);
  int next_tag = 0;
  AllocatingFrame first(16, 8, rig.start() + 0ms, &next_tag);
  ASSERT_TRUE(rig.handler->handle(first));
  EXPECT_EQ(first.read_tag, 0);
  auto got = rig.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data.data()[4], 1);  // pixel (1, 0) was read into the frame's own memory
  // Puts the only buffer into the pool. The next frame has the same 16x8 size, so it fits.
  recycle_frame_buffer(*rig.pool, std::move(got[0].data));

  AllocatingFrame second(16, 8, rig.start() + 34ms, &next_tag);
  ASSERT_TRUE(rig.handler->handle(second));
  EXPECT_EQ(second.read_tag, 0);  // the recycled buffer, not a new one
  EXPECT_EQ(next_tag, 1);

  AllocatingFrame third(16, 8, rig.start() + 67ms, &next_tag);
  // The second frame's buffer is still in the undrained queue and the pool is empty, so this frame
  // has to allocate: tag 1.
  ASSERT_TRUE(rig.handler->handle(third));
  EXPECT_EQ(third.read_tag, 1);
}

TEST(RecorderPixelBuffer, MoveLeavesTheSourceEmpty) {
  PixelBuffer a(64);
  a.data()[0] = 9;
  PixelBuffer b = std::move(a);
  // An emptied source can be recognised by its null data and zero size, so a buffer already handed
  // on is not taken for a filled one.
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.size(), 64u);
  EXPECT_EQ(b.data()[0], 9);
}

TEST(RecorderBufferPool, LimitsOfCapacityAndCount) {
  BufferPool pool;
  // The limit is inclusive: one byte more is discarded, while exactly kMaxCapacity is kept.
  recycle_frame_buffer(pool, PixelBuffer(BufferPool::kMaxCapacity + 1));
  EXPECT_EQ(pool.pooled(), 0u);
  recycle_frame_buffer(pool, PixelBuffer(BufferPool::kMaxCapacity));
  EXPECT_EQ(pool.pooled(), 1u);
  for (int i = 0; i < 9; ++i) recycle_frame_buffer(pool, PixelBuffer(100));
  EXPECT_EQ(pool.pooled(), 10u);
  // One large and nine small buffers reach the limit of ten, so the eleventh is discarded and does
  // not replace an older one.
  recycle_frame_buffer(pool, PixelBuffer(100));
  EXPECT_EQ(pool.pooled(), 10u);
}

TEST(RecorderBufferPool, TakesTheFirstLongEnoughAndMovesTheLastIntoItsPlace) {
  BufferPool pool;
  for (size_t n : {10u, 50u, 20u, 60u}) recycle_frame_buffer(pool, PixelBuffer(n));
  // The search takes the first fit, not the best: 10 is too short and 50 is enough. The last
  // entry, 60, then fills the gap and leaves 10, 60, 20, so the pool's order is not stable. The
  // buffer keeps its capacity of 50 and only its size is set to 30.
  PixelBuffer b = pool.take(30);
  EXPECT_EQ(b.size(), 30u);
  EXPECT_EQ(b.capacity(), 50u);
  EXPECT_EQ(pool.pooled_capacities(), (std::vector<size_t>{10, 60, 20}));
  // No pooled buffer holds 100 bytes, so a new one is made and the three stay where they are.
  PixelBuffer fresh = pool.take(100);
  EXPECT_EQ(fresh.capacity(), 100u);
  EXPECT_EQ(pool.pooled(), 3u);
}

}  // namespace
}  // namespace brivel::recorder
