/*
 * Takes grabbed frames on the capture thread and turns the wanted ones into FrameMessages for the
 * encoder's queue. FrameHandler::handle decides in order of cost: pacing by capture time, then
 * crop and size checks, and only then the pixel read. Pixel memory circulates through BufferPool,
 * which is locked because buffers are taken and returned on different threads. The handler's own
 * state (next slot, first size, crop) has no lock, so handle must not run on two threads at once.
 */
#include "recorder/capture/frame_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "log/log.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder::wgc";

std::string num(uint64_t v) { return std::to_string(v); }

}  // namespace

std::string crop_debug_text(const CropRect& c) {
  return "CropRect { x: " + num(c.x) + ", y: " + num(c.y) + ", width: " + num(c.width) + ", height: " + num(c.height) +
         " }";
}

CropRect clamp_crop(const CropRect& c, uint32_t frame_width, uint32_t frame_height) {
  CropRect out;
  // The corner leaves at least 4 pixels to the far edge, so the clamp below has a valid range from
  // 2 up. In a 1920-wide frame, x 1918 and width 100 become x 1916 and width 4.
  out.x = std::min(c.x, frame_width - 4);
  out.y = std::min(c.y, frame_height - 4);
  out.width = std::clamp(c.width, 2u, frame_width - out.x);
  out.height = std::clamp(c.height, 2u, frame_height - out.y);
  return out;
}

CropRect scale_crop(const CropRect& c, FrameSize from, FrameSize to) {
  auto down = [](uint32_t v, uint32_t num, uint32_t den) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} * num / den, UINT32_MAX));
  };
  // Takes 64 bits because x + width can exceed 32. From 1920 to 2880 wide, x 101 and width 101
  // give a corner of 151 (151.5 down), a far edge of 303 and so a width of 152.
  auto up = [](uint64_t v, uint32_t num, uint32_t den) {
    return static_cast<uint32_t>(std::min<uint64_t>((v * num + den - 1) / den, UINT32_MAX));
  };
  CropRect out;
  out.x = down(c.x, to.width, from.width);
  out.y = down(c.y, to.height, from.height);
  out.width = up(uint64_t{c.x} + c.width, to.width, from.width) - out.x;
  out.height = up(uint64_t{c.y} + c.height, to.height, from.height) - out.y;
  return out;
}

namespace {

class HeapPixels : public PixelMemory {
 public:
  explicit HeapPixels(size_t n) : bytes_(std::make_unique_for_overwrite<uint8_t[]>(n)), capacity_(n) {}
  uint8_t* bytes() override { return bytes_.get(); }
  size_t capacity() const override { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
};

}  // namespace

PixelBuffer::PixelBuffer(size_t size) : PixelBuffer(std::make_unique<HeapPixels>(size), size) {}

PixelBuffer::PixelBuffer(std::unique_ptr<PixelMemory> memory, size_t size)
    : memory_(std::move(memory)),
      data_(memory_ ? memory_->bytes() : nullptr),
      capacity_(memory_ ? memory_->capacity() : 0) {
  // Capped, so memory that is null or too small shows as a size below the one asked for; handle
  // checks for that.
  size_ = std::min(size, capacity_);
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& o) noexcept {
  if (this == &o) return *this;
  memory_ = std::move(o.memory_);
  // data_ is a raw pointer into memory_, so it must be cleared in the source by hand, or the
  // source would still point at memory it no longer owns.
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  capacity_ = std::exchange(o.capacity_, 0);
  return *this;
}

bool PixelBuffer::resize_within(size_t n) {
  if (n > capacity_) return false;
  size_ = n;
  return true;
}

PixelBuffer BufferPool::take(size_t n, const PixelAllocator& allocate) {
  {
    std::lock_guard lk(m_);
    for (size_t i = 0; i < spare_.size(); ++i) {
      if (spare_[i].capacity() < n) continue;
      PixelBuffer found = std::move(spare_[i]);
      // The order of the spares carries no meaning, so the last one fills the gap instead of
      // shifting the rest.
      if (i + 1 != spare_.size()) spare_[i] = std::move(spare_.back());
      spare_.pop_back();
      if (spare_.size() > kMaxBuffers) spare_.resize(kMaxBuffers);
      found.resize_within(n);
      return found;
    }
  }
  // Runs after the lock is released, so a slow allocation does not hold up a thread that is
  // returning a buffer.
  return allocate ? allocate(n) : PixelBuffer(n);
}

void BufferPool::recycle(PixelBuffer buffer) {
  // A buffer that is refused here, or because the pool is full, is simply freed with the
  // parameter.
  if (buffer.capacity() > kMaxCapacity) return;
  std::lock_guard lk(m_);
  if (spare_.size() >= kMaxBuffers) return;
  spare_.push_back(std::move(buffer));
}

size_t BufferPool::pooled() const {
  std::lock_guard lk(m_);
  return spare_.size();
}

std::vector<size_t> BufferPool::pooled_capacities() const {
  std::lock_guard lk(m_);
  std::vector<size_t> out;
  for (const auto& b : spare_) out.push_back(b.capacity());
  return out;
}

void recycle_frame_buffer(BufferPool& pool, PixelBuffer buffer) { pool.recycle(std::move(buffer)); }

uint64_t pacing_slot(uint32_t fps, std::chrono::nanoseconds elapsed) {
  double seconds = static_cast<double>(std::max<int64_t>(elapsed.count(), 0)) / 1e9;
  // Rounds to the nearest slot: at 30 fps, 16 ms is 0.48 and gives slot 0, while 40 ms is 1.2 and
  // gives slot 1.
  double slot = std::round(static_cast<double>(std::max<uint32_t>(fps, 1)) * seconds);
  if (!(slot > 0)) return 0;
  // As a double this literal is 2^64; converting that or more to uint64_t would be undefined.
  if (slot >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(slot);
}

// Each initialiser uses the one before it, so now_, created_ and start_time_ must stay declared in
// this order.
FrameHandler::FrameHandler(CaptureHandlerFlags flags, TimeSource now)
    : flags_(std::move(flags)), now_(std::move(now)), created_(now_()), start_time_(created_.time_since_epoch()) {}

Status FrameHandler::handle(CapturedFrame& frame) {
  // Pacing by the frame's own capture time, before anything is read: a frame whose output
  // slot is already taken is skipped.
  auto t = frame.capture_time().value_or(std::chrono::nanoseconds{0});
  // A frame without a usable capture time skips pacing and is stamped from now_ further down.
  bool timed = t.count() > 0 && start_time_.count() > 0;
  if (timed) {
    uint64_t slot = pacing_slot(flags_.fps, t - start_time_);
    if (slot < next_index_) return {};
    // At 30 fps, frames at 0, 16, 33 and 40 ms fall in slots 0, 0, 1 and 1, so the second and
    // fourth are skipped. The slot is used up here, even if the read fails or the queue is full
    // later. The largest value is kept as it is, since adding 1 would wrap to 0.
    next_index_ = slot == UINT64_MAX ? slot : slot + 1;
  }

  // The crop, clamped to this frame.
  const uint32_t w = frame.width(), h = frame.height();
  FrameRegion region{0, 0, w, h};
  bool cropped = flags_.crop.has_value();
  if (cropped && !crop_in_frame_pixels_) {
    if (auto desktop = frame.desktop_size();
        desktop && desktop->width > 0 && desktop->height > 0 && (desktop->width != w || desktop->height != h))
      flags_.crop = scale_crop(*flags_.crop, *desktop, FrameSize{w, h});
    // Set even when no scaling was needed: the crop is converted in place, so a second pass would
    // scale it again.
    crop_in_frame_pixels_ = true;
  }
  if (cropped) {
    const CropRect& c = *flags_.crop;
    if (w < 4 || h < 4) {
      return err("选区 " + num(c.x) + "x" + num(c.y) + "+" + num(c.width) + "x" + num(c.height) + " 不适配捕获帧 " +
                 num(w) + "x" + num(h));
    }
    CropRect clamped = clamp_crop(c, w, h);
    if (!(clamped == c)) {
      LOG_WARN(kModule, "选区已夹紧到实际帧尺寸",
               {{"requested", crop_debug_text(c)}, {"clamped", crop_debug_text(clamped)}});
      // Stored so that later frames of this size find the crop already fitting and the warning is
      // not repeated for each one.
      flags_.crop = clamped;
    }
    region = FrameRegion{clamped.x, clamped.y, clamped.width, clamped.height};
  }

  // An empty region has nothing to read.
  if (region.width == 0 || region.height == 0) return {};

  // Frames of another size than the first are dropped silently: the encoder was set up for the first.
  const uint64_t size = pack_size(region.width, region.height);
  if (first_size_ && *first_size_ != size) return {};

  // Read the region into a pooled buffer (one block of row_pitch × height bytes).
  const uint32_t row_pitch = region.width * 4;
  // Widened before multiplying; a 3840x2160 region has a pitch of 15360 and needs 33,177,600
  // bytes.
  const size_t n = size_t{row_pitch} * region.height;
  auto allocate = [&frame](size_t bytes) { return frame.allocate(bytes); };
  PixelBuffer buffer = flags_.buffer_pool ? flags_.buffer_pool->take(n, allocate) : frame.allocate(n);
  // read_into needs exactly n bytes, so an allocation of another size is replaced by heap memory.
  if (buffer.size() != n) buffer = PixelBuffer(n);
  if (auto read = frame.read_into(region, buffer); !read) {
    LOG_DEBUG(kModule, std::string(cropped ? "屏幕捕获裁剪回读失败: " : "屏幕捕获帧回读失败: ") + read.error());
    if (flags_.buffer_pool) recycle_frame_buffer(*flags_.buffer_pool, std::move(buffer));
    // A failed read costs one frame, not the capture. first_size_ is not set yet at this point, so
    // a later frame can still become the first.
    return {};
  }

  if (!first_size_) {
    first_size_ = size;
    // The first-frame queue has one free place and is used once: this cannot block.
    (void)flags_.first_frame_tx.send(FirstFrameInfo{size, created_});
    flags_.first_frame_tx.reset();
  }

  // Presentation time: from the capture time where the frame has one, else from when the handler was made.
  std::chrono::nanoseconds pts{0};
  if (timed) {
    // A frame may have been captured before the handler was made; its time is raised to 0.
    pts = std::max(t - start_time_, std::chrono::nanoseconds{0});
  } else {
    pts = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - created_), std::chrono::nanoseconds{0});
  }

  // Hand over without waiting: with the queue full the frame is dropped and counted.
  FrameMessage msg{std::move(buffer), pts, size, row_pitch};
  switch (flags_.frame_tx.try_send_or_keep(msg)) {
    case SendResult::Sent:
      break;
    case SendResult::Full:
      if (flags_.dropped_frames) flags_.dropped_frames->fetch_add(1, std::memory_order_relaxed);
      // A refused message still holds its buffer, so the memory goes back for the next frame.
      if (flags_.buffer_pool) recycle_frame_buffer(*flags_.buffer_pool, std::move(msg.data));
      break;
    // With the receiver gone the frame is let go without an error, so this alone does not end the
    // capture thread.
    case SendResult::Closed:
      break;
  }
  return {};
}

}  // namespace brivel::recorder
