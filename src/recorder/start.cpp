/*
 * Brings a recording up in stages: capture, ffmpeg, cursor sampler, encoder thread, audio writers
 * and ticker, and only then puts the session into the controller. The controller lock is held from
 * the phase check to the final event, so no stop or second start can see a half-built session.
 * StartedParts keeps what is already running, and an error after the capture has opened goes
 * through its abandon. An audio source that cannot start costs only its own track, while a writer
 * thread that cannot start fails the whole recording.
 */
#include "recorder/start.h"

#include <charconv>
#include <utility>

#include "log/log.h"
#include "proc/sidecar.h"
#include "recorder/audio_capture.h"
#include "recorder/capture_session.h"
#include "recorder/encoder.h"
#include "recorder/pcm_writer.h"
#include "recorder/session.h"
#include "recorder/status.h"
#include "recorder/ticker.h"

namespace brivel::recorder {
namespace {

// The largest uint64_t has 20 digits, so 24 bytes suffice and the error code needs no check.
// to_chars writes no terminator, hence the string is built from the two pointers.
std::string dec(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Everything a start has set going, so that a start failing half-way ends all of it.
struct StartedParts {
  // Shared with the encoder thread's closure. Both sides ask pending() before calling it, so a
  // capture already stopped is not stopped again.
  std::shared_ptr<CaptureStop> capture_stop;
  // Empty again once the encoder thread has taken it over; abandon then leaves ffmpeg to that
  // thread.
  std::optional<RecordingEncoder> encoder;
  std::optional<CursorSamplerHandle> cursor;
  std::vector<PcmWriterHandle> writers;
  SharedFlag audio_stop;
  // How long ffmpeg may take to exit by itself, after its input is closed, before it is killed.
  std::chrono::milliseconds reap_limit{2000};

  // Ends the parts that consume the capture before the capture itself. Each part is cleared once
  // ended, so a part that was never started, or is already gone, is skipped.
  void abandon() {
    if (!writers.empty()) {
      // audio_stop is null until the session exists. Writers are added only after it is set, so a
      // non-empty list means the flag is there.
      audio_stop->store(true);  // each writer stops its source when it ends
      for (auto& w : writers) (void)w.join();
      writers.clear();
    }
    if (cursor) {
      cursor->stop_and_join();
      cursor.reset();
    }
    if (encoder) {
      // The process is moved out first because the reset destroys the rest of the encoder, and the
      // child is still needed for the wait.
      proc::Child child = std::move(encoder->process);
      encoder.reset();  // closes ffmpeg's input: it finishes the file and exits
      if (child.pid() > 0 && !child.wait_for(reap_limit)) {
        child.kill();
        // The wait after the kill collects the child's exit status, so no zombie process stays
        // behind.
        child.wait();
      }
    }
    if (capture_stop && capture_stop->pending()) (*capture_stop)();
    capture_stop.reset();
  }
};

// An empty result has two meanings. When the backend is missing or the source fails, warn is
// called and writer_failure stays unset: the recording goes on without this track. When the writer
// thread cannot start, writer_failure is set, so callers must look at it before the result.
std::optional<PcmWriterHandle> start_audio_track(const RecorderStartDeps& deps, AudioSourceKind kind,
                                                 const std::filesystem::path& file, const SharedClock& clock,
                                                 const SharedFlag& stop, LevelCell level, const char* label,
                                                 std::optional<RecorderError>& writer_failure,
                                                 const std::function<void(const std::string&)>& warn) {
  if (!deps.audio) {
    warn("没有可用的音频后端");
    return std::nullopt;
  }
  auto source = start_audio_capture(deps.audio, kind, deps.audio_start_timeout);
  if (!source) {
    warn(source.error());
    return std::nullopt;
  }
  PcmWriterArgs args{std::move(*source), file, clock, stop, label, std::move(level)};
  auto writer = spawn_pcm_writer(std::move(args));
  if (!writer) {
    writer_failure = RecorderError::state(writer.error());
    return std::nullopt;
  }
  return std::move(*writer);
}

}  // namespace

// Rounds down to an even number, but never below 2: 1081 becomes 1080, while 0 and 1 become 2.
uint32_t even_frame_side(uint32_t side) { return (side < 2 ? 2u : side) & ~1u; }

std::optional<RecorderError> start_recorder_session(RecorderController& controller, const RecorderStartDeps& deps,
                                                    StartOptions options, std::string project_id,
                                                    std::filesystem::path project_folder) {
  auto state = controller.shared()->lock();
  // A failed phase may start again just like an idle one; recording, paused and finalizing may
  // not.
  if (!state->phase.is(PhaseKind::Idle) && !state->phase.is(PhaseKind::Failed))
    return RecorderError::state(std::string("当前状态（") + phase_wire_name(state->phase) + "）不能开始录制");
  if (!deps.capture) return RecorderError::unsupported("没有可用的画面捕获");

  CaptureOptions capture_options{options.source_id, options.crop, options.fps, deps.first_frame_timeout};
  auto opened = open_capture_session(*deps.capture, capture_options);
  if (!opened) return opened.error();
  CaptureSession capture = std::move(opened).value();

  StartedParts parts;
  parts.reap_limit = deps.ffmpeg_reap_limit;
  parts.capture_stop = std::make_shared<CaptureStop>(std::move(capture.stop));
  auto fail = [&parts](RecorderError e) -> std::optional<RecorderError> {
    parts.abandon();
    return e;
  };

  // The size is packed into one 64-bit value, width in the low half and height in the high half:
  // 0x0000043800000780 gives 1920 by 1080.
  const uint32_t width = even_frame_side(static_cast<uint32_t>(capture.first_frame_size & 0xffffffffu));
  const uint32_t height = even_frame_side(static_cast<uint32_t>(capture.first_frame_size >> 32));
  const std::filesystem::path output = project_folder / "screen.mp4";
  const std::string ffmpeg =
      deps.resolve_ffmpeg ? deps.resolve_ffmpeg() : proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  const EncoderCandidate encoder = deps.detect_encoder ? deps.detect_encoder(ffmpeg) : detect_h264_encoder(ffmpeg);
  const uint64_t bitrate = target_bitrate(width, height, capture.fps);

  LaunchOutcome launched = launch_recording_encoder(ffmpeg, encoder, width, height, capture.fps, bitrate, output);
  if (auto* e = std::get_if<RecorderError>(&launched)) return fail(*e);
  parts.encoder.emplace(std::move(std::get<RecordingEncoder>(launched)));

  // The cursor sampler, the encoder and the audio writers all get this one clock, so their times
  // can be set against each other.
  auto clock = std::make_shared<RecordingClock>();

  // This hook has no fallback, unlike resolve_ffmpeg and detect_encoder, so deps must supply it.
  auto cursor = deps.start_cursor_sampler(capture.capture_rect, capture.scale_factor, clock);
  if (!cursor) return fail(RecorderError::state(cursor.error()));
  parts.cursor.emplace(std::move(*cursor));

  RecordingSession session;
  session.project_id = project_id;
  session.clock = clock;
  if (capture.dropped_frames) session.frames_dropped = capture.dropped_frames;
  parts.audio_stop = session.audio_stop;

  // The encoder thread takes frames from here on: started after the audio sources, it would
  // find the queue full of frames from before the start and the ones captured meanwhile gone.
  RecordingSummary summary;
  summary.project_id = project_id;
  summary.project_folder = project_folder;
  summary.capture_x = capture.capture_rect.x;
  summary.capture_y = capture.capture_rect.y;
  summary.capture_width = capture.capture_rect.width;
  summary.capture_height = capture.capture_rect.height;
  summary.scale_factor = capture.scale_factor;
  // The encoded size comes from the first frame, rounded to even sides, so it can differ from the
  // capture rectangle stored above.
  summary.width = width;
  summary.height = height;
  summary.fps = capture.fps;

  EncodeLoopInputs inputs;
  inputs.encoder = std::move(*parts.encoder);
  // Moving from an optional leaves it holding a moved-from value. Without the reset, abandon would
  // take it for an encoder of its own.
  parts.encoder.reset();
  // The shared_ptr lets the closure be copied, with all copies drawing from the same queue.
  inputs.frames = [rx = std::make_shared<QueueReceiver<FrameMessage>>(std::move(capture.frames))](
                      std::chrono::milliseconds wait) { return rx->recv_for(wait); };
  inputs.summary = std::move(summary);
  inputs.fps = capture.fps;
  inputs.clock = clock;
  // A default time point means that the capture gave no creation time; frames_since then keeps its
  // default.
  if (capture.handler_created != MonoClock::time_point{}) inputs.frames_since = capture.handler_created;
  inputs.stop = session.encoder_stop;
  inputs.buffer_pool = capture.buffer_pool;
  inputs.capture_stop = [stop = parts.capture_stop] {
    if (stop->pending()) (*stop)();
  };
  auto encode_thread = spawn_encode_thread(std::move(inputs));
  // Without the thread its inputs are gone with it: ffmpeg's input closed, the capture stopped.
  if (!encode_thread) return fail(RecorderError::state("启动编码线程失败: " + encode_thread.error()));
  // A start that fails from here on ends the encoder thread too (it closes ffmpeg's input
  // and stops the capture on its way out).
  auto fail_running = [&](RecorderError e) -> std::optional<RecorderError> {
    // The flag goes up before the join, which would otherwise wait on a thread that is still
    // taking frames. Only then does fail end the remaining parts.
    session.encoder_stop->store(true);
    (void)encode_thread->join();
    return fail(std::move(e));
  };

  std::optional<RecorderError> writer_failure;
  if (options.system_audio) {
    auto warn = [](const std::string& why) {
      LOG_WARN(kRecorderLogModule, "系统声音不可用，继续无声录制: " + why);
    };
    // The null level cell keeps system sound out of the published level; the microphone track
    // below gets the session's cell.
    auto w = start_audio_track(deps, AudioSourceKind::system_sound(), project_folder / "system.pcm", clock,
                               session.audio_stop, nullptr, "system", writer_failure, warn);
    if (writer_failure) return fail_running(*writer_failure);
    if (w) parts.writers.push_back(std::move(*w));
  }
  if (options.mic_device) {
    // A device text that yields no index leaves the microphone out without failing the start.
    if (auto index = parse_mic_index(*options.mic_device)) {
      auto warn = [i = *index](const std::string& why) {
        LOG_WARN(kRecorderLogModule, "麦克风 #" + dec(i) + " 不可用，跳过: " + why);
      };
      auto w = start_audio_track(deps, AudioSourceKind::microphone(*index), project_folder / "mic.pcm", clock,
                                 session.audio_stop, session.level_cell, "mic", writer_failure, warn);
      if (writer_failure) return fail_running(*writer_failure);
      if (w) parts.writers.push_back(std::move(*w));
    }
  }

  // A ticker that cannot start is not an error: the recording runs without the periodic events.
  // One that does start waits at its first lock until this function returns.
  if (auto ticker = spawn_status_ticker(session.ticker_stop, controller.shared(), controller.emit(), session.level_cell))
    ticker->detach();

  // Nothing below returns an error, so the running parts can pass to the session. StartedParts has
  // no destructor that would end them.
  session.pcm_writers = std::move(parts.writers);
  session.cursor_sampler = std::move(parts.cursor);
  session.encoder_thread = std::move(*encode_thread);
  state->phase = RecorderPhase::recording();
  state->session = std::move(session);
  emit_recorder_state(state->phase, state->session_ptr(), controller.emit());
  return std::nullopt;
}

}  // namespace brivel::recorder
