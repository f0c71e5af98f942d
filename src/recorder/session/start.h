#pragma once
// The recorder start: turns a prepared start request into a running recording while holding
// the controller lock from the phase check to the published phase change, so every failure
// leaves the controller as it found it and a second start waits and then finds "recording".
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "recorder/audio/audio_backend.h"
#include "recorder/audio/pcm_writer.h"
#include "recorder/capture/capture_backend.h"
#include "recorder/encode/hw_encoder.h"
#include "util/result.h"
#include "recorder/session/controller.h"
#include "recorder/session/start_cursor_seam.h"
#include "recorder/session/start_options.h"

namespace brivel::recorder {

inline constexpr const char* kRecorderLogModule = "brivel_lib::recorder";

// What the start reaches outside the core through. Set-up fills it with the X11 capture
// layer, the PulseAudio backend and the real helpers; tests hand it fakes.
struct RecorderStartDeps {
  std::shared_ptr<CaptureBackend> capture;
  AudioBackendPtr audio;  // null: every audio source is unavailable (warned, recording goes on)
  CursorSamplerStart start_cursor_sampler = no_op_cursor_sampler();
  std::function<std::string()> resolve_ffmpeg;                      // empty: the helper program lookup
  std::function<EncoderCandidate(const std::string&)> detect_encoder;  // empty: detect_h264_encoder
  std::chrono::milliseconds first_frame_timeout{5000};
  std::chrono::milliseconds audio_start_timeout{5000};
  // How long the clock's start waits for the opened audio streams' first sound: longer than
  // a PulseAudio sink renders ahead (up to 2 s), since a sink monitor delivers nothing until
  // what the sink rendered before the stream was attached has played.
  std::chrono::milliseconds audio_first_packet_wait{2500};
  // After a failed start ffmpeg gets this long to exit on its closed input before it is killed.
  std::chrono::milliseconds ffmpeg_reap_limit{2000};
  // How long ffmpeg may take to read each copy of the first frame before the start fails.
  std::chrono::milliseconds encoder_ready_timeout{15000};
  std::function<Result<PcmWriterHandle>(PcmWriterArgs)> spawn_pcm_writer;  // empty: the real one
};

// Copies of the first frame ffmpeg is given before the capture's frames count: it reads the
// first once it has started and the second once its encoder is set up.
inline constexpr uint32_t kEncoderLeadInCopies = 2;

// The frame size ffmpeg gets: at least 2 and even (4:2:0 needs even sides).
uint32_t even_frame_side(uint32_t side);

// "recording.lock" in the project folder, held from the start until the project is finished.
inline constexpr const char* kRecordingLockName = "recording.lock";

// On success the phase is recording, the session stored and "recorder://state" sent.
Status start_recorder_session(RecorderController& controller, const RecorderStartDeps& deps, StartOptions options,
                              std::string project_id, std::filesystem::path project_folder);

}  // namespace brivel::recorder
