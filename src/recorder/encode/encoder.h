#pragma once
// The recording encoder: "brivel-encode" paces captured frames into the live ffmpeg that
// writes <project>/screen.mp4 as a fragmented MP4, and at the end closes ffmpeg's input,
// waits for it and remuxes the file so its index comes first (seekable while loading).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proc/process.h"
#include "recorder/encode/encoder_pacing.h"
#include "proc/pipe_writer.h"
#include "recorder/encode/encoder_summary.h"
#include "recorder/encode/hw_encoder.h"
#include "util/result.h"
#include "recorder/encode/ffmpeg_feed.h"
#include "recorder/clock/recording_clock.h"
#include "util/bounded_queue.h"
#include "util/named_thread.h"

namespace brivel::recorder {

inline constexpr const char* kEncoderLogModule = "brivel_lib::recorder::encoder";
inline constexpr const char* kEncodeThreadName = "brivel-encode";

// The live ffmpeg of one recording. Owned by "brivel-encode" once started; released
// unfinished (a failed start, an abnormal end of the thread) it closes the pipe (flushing
// what is buffered) and lets the drain thread go, without waiting for or stopping ffmpeg.
struct RecordingEncoder {
  proc::Child process;
  std::filesystem::path output_path;
  std::optional<proc::PipeWriter> input;  // buffer of exactly one frame; taken by the finish
  std::string encoder_name;
  std::optional<JoinHandle<void>> drain_thread;  // discards ffmpeg's error output
  uint64_t frame_bytes = 0;                      // one planar 4:2:0 frame: width × height × 3 / 2
  uint32_t width = 0;
  uint32_t height = 0;
  bool tuned = false;
  // Once the recording runs, the frames go into ffmpeg's input through this (it holds the pipe).
  std::unique_ptr<FfmpegFeed> feed;
  // The last frame converted for the pipe: a repeat is written again without converting.
  SharedPlanes planes;
  uint64_t frames_written = 0;
  // The finish waits this long for ffmpeg's exit, plus a second per gigapixel written.
  std::chrono::milliseconds finish_wait_base{15000};
};

// Builds the record around a started ffmpeg whose stdin was taken out.
RecordingEncoder make_recording_encoder(proc::Child process, UniqueFd stdin_pipe, std::filesystem::path output_path,
                                        std::string encoder_name, std::optional<JoinHandle<void>> drain_thread,
                                        uint32_t width, uint32_t height, bool tuned);

// The live encoder's arguments: planar 4:2:0 frames at `width`x`height` and `fps` on stdin
// (converted from BGRA in this process), the chosen H.264 encoder at `bitrate`, 4:2:0 output
// tagged BT.601 limited range (what the conversion gives; untagged HD would be shown as
// BT.709), fragmented so that a file cut short by a crash still plays.
std::vector<std::string> recording_encoder_args(uint32_t width, uint32_t height, uint32_t fps,
                                                const EncoderCandidate& encoder, uint64_t bitrate,
                                                const std::filesystem::path& output);

// What the start needs to know to point people at a missing encoder program.
inline constexpr const char* kFfmpegSetupHint = "scripts/setup";

// Starts the live ffmpeg (stdin and stderr pipes, stdout discarded, lower priority), the
// "brivel-ffmpeg-stderr" thread that discards its error output, and builds the record.
// Logs "录制编码器已启动" with the encoder, size, fps and bitrate.
Result<RecordingEncoder> launch_recording_encoder(const std::string& ffmpeg, const EncoderCandidate& encoder,
                                                  uint32_t width, uint32_t height, uint32_t fps, uint64_t bitrate,
                                                  const std::filesystem::path& output);

// The faststart remux's arguments and temporary path (<output minus extension>.faststart.mp4).
std::filesystem::path faststart_temp_path(const std::filesystem::path& output);
std::vector<std::string> faststart_remux_args(const std::filesystem::path& output, const std::filesystem::path& temp);

// Converts the top-left width × height pixels of a BGRA frame (rows `row_pitch` bytes apart)
// and writes them as one planar frame.
Status write_frame_to_ffmpeg(RecordingEncoder& encoder, const uint8_t* data, size_t size, uint32_t row_pitch);
// Writes the last converted frame again.
Status write_repeat_to_ffmpeg(RecordingEncoder& encoder);

// Hands ffmpeg's input to a feed thread holding up to a second of frames (at most 256 MiB), so
// that frames captured while ffmpeg is slow to read wait there rather than being dropped.
Status start_ffmpeg_feed(RecordingEncoder& encoder, uint32_t fps);

// Bytes written to ffmpeg that it has not read yet; nullopt when that cannot be told.
std::optional<size_t> unread_input_bytes(const RecordingEncoder& encoder);

// Gives ffmpeg its first frame, `copies` times, waiting after each until ffmpeg has read all
// of it: ffmpeg reads its first frame once it has started, and the next one once its encoder
// is set up, so frames captured after this return find it reading. Fails when ffmpeg ends or
// has not read a copy within `limit`.
Status prime_recording_encoder(RecordingEncoder& encoder, const FrameMessage& first, uint32_t copies,
                               std::chrono::milliseconds limit);

// How long the finish waits for ffmpeg's exit after closing its input.
std::chrono::milliseconds finish_wait_limit(const RecordingEncoder& encoder);

// Lets the feed write what it holds (within the same limit; past it ffmpeg is killed), closes
// ffmpeg's input, waits for its exit (at most finish_wait_limit, then it is killed and
// reaped and the finish fails), joins the drain thread and remuxes the fragmented file; a
// failed remux keeps the fragmented file with a warning and still succeeds. Gives the file's
// path. `remux_ffmpeg` nullopt: the helper program "brivel-ffmpeg" (else "ffmpeg").
Result<std::filesystem::path> finish_ffmpeg_recording(RecordingEncoder encoder,
                                                      std::optional<std::string> remux_ffmpeg = std::nullopt);

// Waits up to the given time for the next captured frame.
using FrameSource = std::function<Received<FrameMessage>(std::chrono::milliseconds)>;

struct EncodeLoopInputs {
  RecordingEncoder encoder;
  FrameSource frames;
  RecordingSummary summary;
  uint32_t fps = 30;
  SharedClock clock;
  // The moment a frame's pts counts from (the capture's frame handler was made); with it each
  // frame is placed by when it was captured. nullopt: by when it is taken from the queue.
  std::optional<MonoClock::time_point> frames_since;
  std::shared_ptr<std::atomic<bool>> stop;  // raised by the stop step
  // Raised when the loop ends without the stop step (a failed write, the capture's end),
  // before ffmpeg is finished: the recorder stops itself on it. May be null.
  std::shared_ptr<std::atomic<bool>> ended_early;
  std::function<void()> capture_stop;  // ends the capture; called once at the exit; may be empty
  // The capture's buffer pool: buffers of frames done with go back to the frame handler.
  std::shared_ptr<BufferPool> buffer_pool;
  // The frame the start primed ffmpeg with, standing in for the first `lead_in_slots` slots.
  std::optional<FrameMessage> lead_in;
  uint64_t lead_in_slots = 0;
  // The capture's count of frames it could not queue: read for the WARN at the stop.
  std::shared_ptr<std::atomic<uint64_t>> capture_dropped;
  std::optional<std::string> remux_ffmpeg;  // nullopt: the helper program lookup
  std::chrono::milliseconds wait = std::chrono::milliseconds(100);
};

// The body of "brivel-encode": the summary with frames_encoded and frames_skipped set, or the
// first error (a write error wins over the finish's result). Logs a WARN with the counts when
// frames were dropped or skipped or ffmpeg fell a second or more behind.
Result<RecordingSummary> encode_frame_loop(EncodeLoopInputs inputs);

// Starts encode_frame_loop on "brivel-encode"; fails only when no thread can be created.
Result<JoinHandle<Result<RecordingSummary>>> spawn_encode_thread(EncodeLoopInputs inputs);

}  // namespace brivel::recorder
