#pragma once
// The frame handler: called by the capture thread for every grabbed frame. It thins the
// frames out to the recording's frame rate by their capture times before any pixel is read,
// clamps the crop to the frame, reads the region into a pooled buffer, reports the first
// frame's size once, and hands the frame to the encoder thread without ever waiting.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recorder/clock/recording_clock.h"
#include "util/bounded_queue.h"
#include "util/result.h"

namespace brivel::recorder {

// The area to record within a display, relative to its top-left corner, physical pixels.
struct CropRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};

// "CropRect { x: 100, y: 50, width: 800, height: 600 }"
std::string crop_debug_text(const CropRect& c);

// The crop fitted into a W x H frame: the corner at most 4 px before the far edges, the size
// at least 2 and at most what is left. W and H must be at least 4.
CropRect clamp_crop(const CropRect& c, uint32_t frame_width, uint32_t frame_height);

struct FrameSize {
  uint32_t width = 0, height = 0;
};

// The crop, given in a `from`-sized picture, in the pixels of the same picture at `to`: the
// corner rounded down and the far edge up, so nothing of the area is lost. `from` must not be empty.
CropRect scale_crop(const CropRect& c, FrameSize from, FrameSize to);

// The memory behind a pixel buffer: the heap, or memory the capture layer shares with the
// display server so that the server writes frames straight into the buffer.
class PixelMemory {
 public:
  virtual ~PixelMemory() = default;
  virtual uint8_t* bytes() = 0;
  virtual size_t capacity() const = 0;
};

// An uninitialised byte buffer (a 4K frame is 33 MB; zero-filling it would cost a pass).
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(size_t size);  // on the heap
  // `size` bytes of `memory`, at most its capacity.
  PixelBuffer(std::unique_ptr<PixelMemory> memory, size_t size);
  PixelBuffer(PixelBuffer&& o) noexcept { *this = std::move(o); }
  PixelBuffer& operator=(PixelBuffer&& o) noexcept;  // leaves `o` empty
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  // Changes the length within the capacity; false (nothing changed) beyond it.
  bool resize_within(size_t n);
  PixelMemory* memory() const { return memory_.get(); }

 private:
  std::unique_ptr<PixelMemory> memory_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Makes a buffer of exactly n bytes.
using PixelAllocator = std::function<PixelBuffer(size_t n)>;

// One captured frame on its way to the encoder thread.
struct FrameMessage {
  PixelBuffer data;             // BGRA rows, top to bottom, row_pitch bytes apart
  std::chrono::nanoseconds pts{0};  // since the capture started
  uint64_t size = 0;            // width | height << 32
  uint32_t row_pitch = 0;       // bytes from one row's start to the next

  uint32_t width() const { return static_cast<uint32_t>(size & 0xffffffffu); }
  uint32_t height() const { return static_cast<uint32_t>(size >> 32); }
};

inline uint64_t pack_size(uint32_t width, uint32_t height) { return uint64_t{width} | (uint64_t{height} << 32); }

// The one notice of the first accepted frame.
struct FirstFrameInfo {
  uint64_t size = 0;  // width | height << 32
  MonoClock::time_point handler_created;
};

// Spare pixel buffers from frames the full queue refused: at most 10, none above 64 MiB.
class BufferPool {
 public:
  static constexpr size_t kMaxBuffers = 10;
  static constexpr size_t kMaxCapacity = size_t{64} * 1024 * 1024;

  // A buffer of exactly n bytes: the first pooled one long enough, else a new one from
  // `allocate` (the heap when it is empty).
  PixelBuffer take(size_t n, const PixelAllocator& allocate = {});
  void recycle(PixelBuffer buffer);
  size_t pooled() const;
  std::vector<size_t> pooled_capacities() const;

 private:
  mutable std::mutex m_;
  std::vector<PixelBuffer> spare_;
};

void recycle_frame_buffer(BufferPool& pool, PixelBuffer buffer);

struct FrameRegion {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A grabbed frame that is read only when the handler wants it.
class CapturedFrame {
 public:
  virtual ~CapturedFrame() = default;
  // The capture time on the steady clock (since its epoch); none when it cannot be read.
  virtual std::optional<std::chrono::nanoseconds> capture_time() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // The frame's size in the desktop's pixels, which crops are given in, where the layer's
  // frames come at another size (a stream of a scaled output comes in its physical pixels).
  virtual std::optional<FrameSize> desktop_size() const { return std::nullopt; }
  // Reads the region as tightly packed BGRA rows (row pitch width × 4) into `out`, which
  // holds exactly width × height × 4 bytes. An error is the reader's own text.
  virtual Status read(const FrameRegion& region, uint8_t* out) = 0;
  // A new buffer for this frame's pixels. A layer whose display server can write into shared
  // memory gives such memory, so that read_into copies nothing; the default is the heap.
  virtual PixelBuffer allocate(size_t n) { return PixelBuffer(n); }
  // Reads the region into `out` (exactly width × height × 4 bytes), which may come from
  // allocate() of this or an earlier frame, or from the heap.
  virtual Status read_into(const FrameRegion& region, PixelBuffer& out) { return read(region, out.data()); }
};

// What the capture layer calls per frame; an error ends the capture.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  virtual Status handle(CapturedFrame& frame) = 0;
};

struct CaptureHandlerFlags {
  QueueSender<FrameMessage> frame_tx;
  QueueSender<FirstFrameInfo> first_frame_tx;
  std::shared_ptr<std::atomic<uint64_t>> dropped_frames;
  std::shared_ptr<BufferPool> buffer_pool;
  std::optional<CropRect> crop;
  uint32_t fps = 30;
};

class FrameHandler : public FrameConsumer {
 public:
  // `now` is the monotonic clock of the capture times (scripted in tests).
  explicit FrameHandler(CaptureHandlerFlags flags, TimeSource now = [] { return MonoClock::now(); });
  Status handle(CapturedFrame& frame) override;

  MonoClock::time_point created() const { return created_; }
  std::optional<CropRect> crop() const { return flags_.crop; }

 private:
  CaptureHandlerFlags flags_;
  TimeSource now_;
  MonoClock::time_point created_;
  std::chrono::nanoseconds start_time_;
  uint64_t next_index_ = 0;
  std::optional<uint64_t> first_size_;
  bool crop_in_frame_pixels_ = false;  // the crop was brought into the first frame's pixels
};

// The pacing slot of a frame `elapsed` after the start: round(fps × seconds), never negative.
uint64_t pacing_slot(uint32_t fps, std::chrono::nanoseconds elapsed);

}  // namespace brivel::recorder
