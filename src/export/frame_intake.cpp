/*
 * Turns binary messages into an ordered run of planar frames for the encoder. take() joins a
 * connection's parts where needed, then take_whole() checks the message, unpacks or converts it,
 * holds it by index and pushes each frame now in line to the FrameWriter. The maps of waiting
 * frames and parts rely on the endpoint's thread, not on the mutex, so they may be read or cleared
 * elsewhere only once the endpoint is gone; the mutex covers what other threads read. The order of
 * calls is attach, take, drain, read the results, release_writer.
 */
#include "export/frame_intake.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <libyuv.h>
#include <lz4.h>

#include "export/frame_timings.h"
#include "recorder/encode/frame_i420.h"

namespace brivel::exporting {
namespace {

uint32_t word_at(const uint8_t* p) {
  // Built byte by byte, so neither alignment nor the machine's byte order matters: 00 01 00 00
  // reads as 256.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string size_text(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Packed 8-bit RGBA or BGRA (byte order in memory) to planar 4:2:0, BT.601 limited range: what
// ffmpeg's own scaler made of the PNG frames, so the colours and their tags stay as they were.
void to_i420(const uint8_t* px, WirePixels format, uint32_t w, uint32_t h, uint8_t* out) {
  const int wi = static_cast<int>(w), hi = static_cast<int>(h);
  // Three planes without gaps; the halved sizes need an even width and height. For 4x2, Y takes
  // bytes 0 to 7, U 8 to 9 and V 10 to 11.
  uint8_t* y = out;
  uint8_t* u = y + size_t{w} * h;
  uint8_t* v = u + size_t{w / 2} * (h / 2);
  // libyuv names packed formats by the order of a little-endian word: its "ABGR" is R,G,B,A in memory.
  if (format == WirePixels::Rgba)
    libyuv::ABGRToI420(px, wi * 4, y, wi, u, wi / 2, v, wi / 2, wi, hi);
  else
    libyuv::ARGBToI420(px, wi * 4, y, wi, u, wi / 2, v, wi / 2, wi, hi);
}

}  // namespace

uint64_t frame_message_bytes(uint32_t width, uint32_t height, WirePixels format) {
  const uint64_t planar = recorder::i420_frame_bytes(width, height);
  // At 1920x1080 this gives 3110416 bytes for I420 and 8294416 for Rgba or Bgra. A planar size
  // beyond LZ4's limit leaves the header alone, so no packed frame of that size passes the checks.
  switch (format) {
    case WirePixels::I420:
      return kFrameHeaderBytes + planar;
    case WirePixels::I420Lz4:
      // LZ4 takes sizes as int: a larger frame cannot be packed (far beyond any export size).
      return kFrameHeaderBytes +
             (planar <= LZ4_MAX_INPUT_SIZE ? static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(planar))) : 0);
    case WirePixels::Rgba:
    case WirePixels::Bgra:
      break;
  }
  return kFrameHeaderBytes + uint64_t{4} * width * height;
}

uint64_t frame_message_limit(uint32_t width, uint32_t height) {
  // Rgba is not always the largest: at 2x2 it takes 32 bytes, while LZ4's worst case for 6 planar
  // bytes is 22, or 38 with the header.
  return std::max(frame_message_bytes(width, height, WirePixels::Rgba), frame_message_bytes(width, height, WirePixels::I420Lz4));
}

void FrameIntake::on_written(std::function<void()> tell) { tell_ = std::move(tell); }

Status FrameIntake::attach(std::shared_ptr<PipeWriter> writer, std::function<std::string(const std::string&)> write_failure) {
  // Started before the lock is taken; if that fails, attached_ stays false and take() refuses
  // frames.
  BRIVEL_TRY_ASSIGN(auto w, FrameWriter::start(std::move(writer), std::move(write_failure), tell_));
  std::lock_guard lock(mutex_);
  writer_ = std::move(w);
  attached_ = true;
  return {};
}

std::string FrameIntake::header_problem(uint32_t w, uint32_t h, uint32_t f) const {
  if (f < 1 || f > 4) return "导出帧像素格式未知: " + std::to_string(f);
  if (w != width_ || h != height_)
    return "导出帧尺寸不符（收到 " + size_text(w, h) + "，应为 " + size_text(width_, height_) + "）";
  return {};
}

std::string FrameIntake::check(const uint8_t* data, size_t size, uint64_t* index, WirePixels* format) const {
  if (size < kFrameHeaderBytes) return "导出帧数据过短（" + std::to_string(size) + " 字节）";
  *index = word_at(data);
  uint32_t w = word_at(data + 4), h = word_at(data + 8), f = word_at(data + 12);
  if (std::string bad = header_problem(w, h, f); !bad.empty()) return bad;
  *format = static_cast<WirePixels>(f);
  uint64_t expected = frame_message_bytes(w, h, *format);
  if (*format == WirePixels::I420Lz4) {
    // A packed length cannot be known ahead, only bounded; what it unpacks to is checked after
    // decoding.
    if (size <= kFrameHeaderBytes || size > expected)
      return "导出帧数据长度不符（收到 " + std::to_string(size) + " 字节，应为 " + std::to_string(kFrameHeaderBytes + 1) +
             " 到 " + std::to_string(expected) + "）";
  } else if (size != expected) {
    return "导出帧数据长度不符（收到 " + std::to_string(size) + " 字节，应为 " + std::to_string(expected) + "）";
  }
  std::lock_guard lock(mutex_);
  if (*index < next_ || waiting_.count(*index)) return "导出帧序号重复: " + std::to_string(*index);
  // With next_ at 5, indexes 5 to 36 are accepted. This bounds the memory held while one frame is
  // late.
  if (*index >= next_ + kFrameReorderWindow) return "导出帧序号超出范围: " + std::to_string(*index);
  return {};
}

FrameReply FrameIntake::take(uint64_t connection, const uint8_t* data, size_t size) {
  // Covers the writer's failures too, so after the first one nothing more is decoded.
  if (!failure().empty()) return status();
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = attached_;
  }
  if (!open) {
    fail("导出已收尾");
    return status();
  }
  const bool part = size >= kFrameHeaderBytes && (word_at(data + 12) & kFramePartFlag) != 0;
  auto pending = parts_.find(connection);
  // A last part carries no flag, so only the bytes already pending for its connection tell it from
  // a whole frame.
  if (!part && (pending == parts_.end() || pending->second.empty())) return take_whole(data, size);
  const std::vector<uint8_t>* whole = join_part(connection, data, size);
  if (!whole) return status();
  FrameReply r = take_whole(whole->data(), whole->size());
  parts_[connection].clear();  // its room serves the connection's next frame
  return r;
}

const std::vector<uint8_t>* FrameIntake::join_part(uint64_t connection, const uint8_t* data, size_t size) {
  if (size < kFrameHeaderBytes) {
    fail("导出帧数据过短（" + std::to_string(size) + " 字节）");
    return nullptr;
  }
  const bool more = (word_at(data + 12) & kFramePartFlag) != 0;
  std::vector<uint8_t>& frame = parts_[connection];
  if (frame.empty()) {
    // The first part: its header is the frame's, without the flag.
    uint32_t w = word_at(data + 4), h = word_at(data + 8), f = word_at(data + 12) & ~kFramePartFlag;
    if (std::string bad = header_problem(w, h, f); !bad.empty()) {
      fail(std::move(bad));
      return nullptr;
    }
    // The most the message can take is reserved once, after the header's size was checked, so
    // later parts append without moving the frame.
    frame.reserve(frame_message_bytes(w, h, static_cast<WirePixels>(f)));
    frame.assign(data, data + kFrameHeaderBytes);
    // The flag lies in the format word's second byte: 03 01 00 00 becomes 03 00 00 00, plain I420,
    // so the joined message can pass check() as a whole one.
    frame[13] = static_cast<uint8_t>(frame[13] & ~(kFramePartFlag >> 8));
  } else if (word_at(data) != word_at(frame.data()) || std::memcmp(data + 4, frame.data() + 4, 8) != 0 ||
             (word_at(data + 12) & ~kFramePartFlag) != word_at(frame.data() + 12)) {
    fail("导出帧数据过短：帧 " + std::to_string(word_at(frame.data())) + " 的其余部分未到，先来了帧 " +
         std::to_string(word_at(data)));
    return nullptr;
  }
  const auto format = static_cast<WirePixels>(word_at(frame.data() + 12));
  const uint64_t expected = frame_message_bytes(width_, height_, format);
  // A packed frame's length is known only at its last part; a plain one's last part must end it.
  const bool packed = format == WirePixels::I420Lz4;
  // A plain part that says more follows must leave room for it, so it may not fill the frame. Too
  // short a last part is caught by check() once joined.
  if (frame.size() + (size - kFrameHeaderBytes) > expected ||
      (more && !packed && frame.size() + (size - kFrameHeaderBytes) == expected)) {
    fail("导出帧数据长度不符（收到超过 " + std::to_string(expected) + " 字节）");
    return nullptr;
  }
  frame.insert(frame.end(), data + kFrameHeaderBytes, data + size);
  return more ? nullptr : &frame;
}

std::string FrameIntake::unfinished() const {
  for (const auto& [connection, frame] : parts_)
    if (!frame.empty())
      return "导出帧数据过短：帧 " + std::to_string(word_at(frame.data())) + " 只收到 " +
             std::to_string(frame.size() - kFrameHeaderBytes) + " 字节";
  return {};
}

FrameReply FrameIntake::take_whole(const uint8_t* data, size_t size) {
  uint64_t index = 0;
  WirePixels format = WirePixels::Rgba;
  if (std::string bad = check(data, size, &index, &format); !bad.empty()) {
    fail(std::move(bad));
    return status();
  }
  FrameTimings* timings = FrameTimings::active();
  const uint8_t* pixels = data + kFrameHeaderBytes;
  const size_t planar = recorder::i420_frame_bytes(width_, height_);
  std::vector<uint8_t> frame = writer_->spare();
  frame.resize(planar);
  const double t0 = timings ? steady_ms_now() : 0;
  if (format == WirePixels::I420Lz4) {
    // The safe decoder reads and writes only within the two sizes it is given, whatever the bytes.
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(pixels), reinterpret_cast<char*>(frame.data()),
                                        static_cast<int>(size - kFrameHeaderBytes), static_cast<int>(planar));
    // Negative means broken data; a short result is refused as well, as the rest of the buffer
    // would hold no pixels of this frame.
    if (got != static_cast<int>(planar)) {
      fail("导出帧数据无法解压：帧 " + std::to_string(index) +
           (got < 0 ? " 的数据已损坏" : " 解压后 " + std::to_string(got) + " 字节，应为 " + std::to_string(planar)));
      return status();
    }
  } else if (format == WirePixels::I420) {
    std::memcpy(frame.data(), pixels, planar);
  } else {
    to_i420(pixels, format, width_, height_, frame.data());
  }
  if (timings) timings->add(FrameStep::Decode, steady_ms_now() - t0);
  waiting_.emplace(index, std::move(frame));

  // Everything now in line goes to the writer, which waits while the encoder is slow to read;
  // this waits only while the writer's queue is full.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next(); it = waiting_.begin()) {
    std::vector<uint8_t> next_frame = std::move(it->second);
    waiting_.erase(it);
    // Pushed without the mutex: this can block, and status() must stay readable from other
    // threads.
    if (!writer_->push(std::move(next_frame))) {
      std::string why = writer_->failure();
      fail(why.empty() ? "导出已收尾" : why);
      return status();
    }
    std::lock_guard lock(mutex_);
    ++next_;
  }
  {
    std::lock_guard lock(mutex_);
    // A copy of the count, so waiting() need not touch the map from another thread.
    waiting_count_ = waiting_.size();
  }
  return status();
}

uint64_t FrameIntake::next() const {
  std::lock_guard lock(mutex_);
  return next_;
}

uint64_t FrameIntake::written() const { return status().written; }

size_t FrameIntake::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_count_;
}

std::string FrameIntake::failure() const { return status().failure; }

void FrameIntake::fail(std::string message) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) failure_ = std::move(message);
}

FrameReply FrameIntake::status() const {
  std::lock_guard lock(mutex_);
  FrameReply r{0, failure_};
  if (writer_) {
    r.written = writer_->written();
    // The intake's own failure wins over the writer's.
    if (r.failure.empty()) r.failure = writer_->failure();
  }
  return r;
}

void FrameIntake::stop_telling() {
  FrameWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    writer = writer_.get();
  }
  if (writer) writer->stop_progress();
}

void FrameIntake::drain() {
  FrameWriter* writer = nullptr;
  {
    std::lock_guard lock(mutex_);
    // Cleared first, so that take() refuses any later frame before the writer is ended.
    attached_ = false;
    writer = writer_.get();
  }
  if (!writer) return;
  writer->stop_progress();
  writer->finish();
}

void FrameIntake::release_writer() {
  // close_frame_endpoint has already drained by now, so stop_progress and finish run twice on the
  // same writer.
  drain();
  std::unique_ptr<FrameWriter> gone;  // ended by drain(); dropped outside the lock
  {
    std::lock_guard lock(mutex_);
    // From here status() reports 0 written and no failure of the writer, so both must be read
    // earlier.
    gone = std::move(writer_);
  }
  waiting_.clear();
  parts_.clear();
}

}  // namespace brivel::exporting
