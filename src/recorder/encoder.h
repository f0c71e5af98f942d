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
#include <variant>
#include <vector>

#include "proc/process.h"
#include "recorder/encoder_pacing.h"
#include "recorder/encoder_pipe_writer.h"
#include "recorder/encoder_summary.h"
#include "recorder/error.h"
#include "recorder/hw_encoder.h"
#include "recorder/recording_clock.h"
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
  std::optional<PipeWriter> input;  // buffer of exactly one frame; taken by the finish
  std::string encoder_name;
  std::optional<JoinHandle<void>> drain_thread;  // discards ffmpeg's error output
  uint64_t frame_bytes = 0;                      // width × 4 × height
  uint32_t width = 0;
  uint32_t height = 0;
  bool tuned = false;
};

// Builds the record around a started ffmpeg whose stdin was taken out.
RecordingEncoder make_recording_encoder(proc::Child process, UniqueFd stdin_pipe, std::filesystem::path output_path,
                                        std::string encoder_name, std::optional<JoinHandle<void>> drain_thread,
                                        uint32_t width, uint32_t height, bool tuned);

// The live encoder's arguments: raw BGRA at `width`x`height` and `fps` on stdin, the chosen
// H.264 encoder at `bitrate`, 4:2:0 output (players and the editor cannot decode 4:4:4),
// fragmented so that a file cut short by a crash still plays.
std::vector<std::string> recording_encoder_args(uint32_t width, uint32_t height, uint32_t fps,
                                                const EncoderCandidate& encoder, uint64_t bitrate,
                                                const std::filesystem::path& output);

// What the start needs to know to point people at a missing encoder program.
inline constexpr const char* kFfmpegSetupHint = "scripts/setup";

using LaunchOutcome = std::variant<RecordingEncoder, RecorderError>;

// Starts the live ffmpeg (stdin and stderr pipes, stdout discarded, lower priority), the
// "brivel-ffmpeg-stderr" thread that discards its error output, and builds the record.
// Logs "录制编码器已启动" with the encoder, size, fps and bitrate.
LaunchOutcome launch_recording_encoder(const std::string& ffmpeg, const EncoderCandidate& encoder, uint32_t width,
                                       uint32_t height, uint32_t fps, uint64_t bitrate,
                                       const std::filesystem::path& output);

// The faststart remux's arguments and temporary path (<output minus extension>.faststart.mp4).
std::filesystem::path faststart_temp_path(const std::filesystem::path& output);
std::vector<std::string> faststart_remux_args(const std::filesystem::path& output, const std::filesystem::path& temp);

// Writes one width × height BGRA frame. `row_pitch` is the buffer's distance between rows;
// any other pitch than width × 4 is written row by row. nullopt on success.
std::optional<RecorderError> write_frame_to_ffmpeg(RecordingEncoder& encoder, const uint8_t* data, size_t size,
                                                   uint32_t row_pitch);

using FinishOutcome = std::variant<std::filesystem::path, RecorderError>;

// Closes ffmpeg's input, waits for it (no limit), joins the drain thread and remuxes the
// fragmented file; a failed remux keeps the fragmented file with a warning and still
// succeeds. `remux_ffmpeg` nullopt: the helper program "brivel-ffmpeg" (else "ffmpeg").
FinishOutcome finish_ffmpeg_recording(RecordingEncoder encoder, std::optional<std::string> remux_ffmpeg = std::nullopt);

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
  std::function<void()> capture_stop;  // ends the capture; called once at the exit; may be empty
  // The capture's buffer pool: buffers of frames done with go back to the frame handler.
  std::shared_ptr<BufferPool> buffer_pool;
  std::optional<std::string> remux_ffmpeg;  // nullopt: the helper program lookup
  std::chrono::milliseconds wait = std::chrono::milliseconds(100);
};

using EncodeOutcome = std::variant<RecordingSummary, RecorderError>;

// The body of "brivel-encode": the summary with frames_encoded set, or the first error
// (a write error wins over the finish's result).
EncodeOutcome encode_frame_loop(EncodeLoopInputs inputs);

// Starts encode_frame_loop on "brivel-encode"; fails only when no thread can be created.
Result<JoinHandle<EncodeOutcome>> spawn_encode_thread(EncodeLoopInputs inputs);

}  // namespace brivel::recorder
