#pragma once
// The native end of the raw frame path: each binary message is one frame (a 16-byte header of
// little-endian 32-bit words: index, width, height, pixel format; then the pixels, tightly
// packed), or one part of a frame: the web view sends a frame about twice as fast as a few
// hundred kilobytes at a time. Every part carries the frame's header, all but the last with
// kFramePartFlag in its pixel format, and a connection's parts of one frame follow each other
// (its other frames' messages come after them). Frames arrive from several compose workers in
// any order; they are put back in order within a bounded window, unpacked or converted to
// planar 4:2:0 where they are not that already, and handed in order to the frame writer
// (frame_writer.h), which writes them to the encoder's input on its own thread. The first bad
// frame or failed write ends the intake for good. take() runs on the endpoint's thread only;
// the counts and the failure may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/frame_endpoint.h"
#include "export/frame_writer.h"
#include "export/pipe_writer.h"
#include "util/result.h"

namespace brivel::exporting {

inline constexpr size_t kFrameHeaderBytes = 16;
// Frames held for an earlier one still on its way; the page keeps fewer than this in flight.
inline constexpr uint64_t kFrameReorderWindow = 32;

// I420Lz4: the planar 4:2:0 frame as one LZ4 block (block format, no frame around it), as
// long as the message makes it.
enum class WirePixels : uint32_t { Rgba = 1, Bgra = 2, I420 = 3, I420Lz4 = 4 };
// Set in the pixel format of a frame's part when more of that frame follows on its connection.
inline constexpr uint32_t kFramePartFlag = 0x100;

// Bytes of a whole message carrying a width × height frame in `format`; for a packed one, the most.
uint64_t frame_message_bytes(uint32_t width, uint32_t height, WirePixels format);
// The most bytes of a whole message in any format.
uint64_t frame_message_limit(uint32_t width, uint32_t height);

class FrameIntake {
 public:
  FrameIntake(uint32_t width, uint32_t height) : width_(width), height_(height) {}

  // What runs (on the writer's thread) each time frames were written or a write failed: the
  // endpoint tells its clients. Set before attach.
  void on_written(std::function<void()> tell);
  // The encoder's input, before the first frame can arrive: starts the frame writer.
  // `write_failure` turns a failed write's system text into the message the page sees (the
  // encoder's error output added).
  Status attach(std::shared_ptr<PipeWriter> writer, std::function<std::string(const std::string&)> write_failure);

  // One binary message from the connection `connection` (any number naming it while it lives).
  FrameReply take(uint64_t connection, const uint8_t* data, size_t size);

  // The frames written and the failure so far, as the clients are told them.
  FrameReply status() const;
  uint64_t written() const;
  // Frames received but still waiting for an earlier one.
  size_t waiting() const;
  // Empty while no frame has failed.
  std::string failure() const;
  // Empty unless a connection sent only the first parts of a frame (read once the endpoint is closed).
  std::string unfinished() const;
  // No on_written call starts after this returns (before the endpoint goes).
  void stop_telling();
  // Once no frame can come any more: writes what is queued and ends the writer's thread (a
  // killed encoder makes the queued writes fail at once). Then no on_written call runs.
  void drain();
  // Drains, and lets go of the encoder's input (the finish closes it once no one else holds it).
  void release_writer();

 private:
  // What is wrong with a header's width, height and pixel format for this export; empty when nothing.
  std::string header_problem(uint32_t w, uint32_t h, uint32_t f) const;
  std::string check(const uint8_t* data, size_t size, uint64_t* index, WirePixels* format) const;
  // A whole frame's message: checked, held or written.
  FrameReply take_whole(const uint8_t* data, size_t size);
  // Adds a part to its connection's frame; the frame's whole message once its last part is in.
  const std::vector<uint8_t>* join_part(uint64_t connection, const uint8_t* data, size_t size);
  void fail(std::string message);
  uint64_t next() const;

  const uint32_t width_, height_;
  std::function<void()> tell_;
  std::unique_ptr<FrameWriter> writer_;
  std::map<uint64_t, std::vector<uint8_t>> waiting_;  // index -> its planar frame
  std::map<uint64_t, std::vector<uint8_t>> parts_;    // connection -> the frame it is sending in parts
  mutable std::mutex mutex_;                          // over the writer's presence and the fields below
  bool attached_ = false;
  uint64_t next_ = 0;  // the next index to hand to the writer
  size_t waiting_count_ = 0;
  std::string failure_;
};

}  // namespace brivel::exporting
