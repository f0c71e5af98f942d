#include "recorder/session/start.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "log/log.h"
#include "proc/sidecar.h"
#include "recorder/audio/audio_capture.h"
#include "recorder/audio/pcm_writer.h"
#include "recorder/capture/capture_session.h"
#include "recorder/encode/encoder.h"
#include "recorder/session/session.h"
#include "recorder/session/space_reserve.h"
#include "recorder/session/status.h"
#include "recorder/session/ticker.h"

namespace brivel::recorder {
namespace {

std::string dec(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Closes a started ffmpeg's input, gives it the time to exit, else kills it; either way reaps
// it, and removes what it wrote (on an empty input ffmpeg still writes a frameless file).
void discard_encoder(RecordingEncoder encoder, std::chrono::milliseconds reap_limit) {
  encoder.feed.reset();   // drops its frames; it closes the pipe once a write in progress ends
  encoder.input.reset();  // closes ffmpeg's input: it exits
  proc::Child& child = encoder.process;
  if (child.pid() > 0 && !child.wait_for(reap_limit)) {
    child.kill();
    child.wait();
  }
  if (encoder.drain_thread) {  // its end of the error pipe closed with ffmpeg
    JoinHandle<void> drain = std::move(*encoder.drain_thread);
    encoder.drain_thread.reset();
    (void)drain.join();
  }
  std::error_code ec;
  if (!encoder.output_path.empty()) {
    std::filesystem::remove(encoder.output_path, ec);
    std::filesystem::remove(faststart_temp_path(encoder.output_path), ec);
  }
}

// An audio source opened before the capture, waiting for its writer.
struct PendingTrack {
  AudioSourceHandle source;
  std::filesystem::path file;
  const char* label;
  bool metered;  // the microphone's writer publishes the level
};

// Everything a start has set going, so that a start failing half-way ends all of it.
struct StartedParts {
  std::shared_ptr<CaptureStop> capture_stop;
  std::optional<RecordingEncoder> encoder;
  std::optional<CursorSamplerHandle> cursor;
  std::vector<PcmWriterHandle> writers;
  std::vector<PendingTrack> pending_tracks;  // sources whose writers are not started yet
  SharedFlag audio_stop;
  std::chrono::milliseconds reap_limit{2000};
  // The file of an encoder the encode thread already finished: a failed start removes it.
  std::optional<std::filesystem::path> finished_output;
  std::optional<std::filesystem::path> cursor_journal;

  void abandon() {
    for (auto& t : pending_tracks) {
      t.source.stop->store(true);
      t.source.thread.detach();
    }
    pending_tracks.clear();
    if (!writers.empty()) {
      audio_stop->store(true);  // each writer stops its source when it ends
      for (auto& w : writers) (void)w.join();
      writers.clear();
    }
    if (cursor) {
      cursor->stop_and_join();
      cursor.reset();
    }
    if (encoder) {
      RecordingEncoder e = std::move(*encoder);
      encoder.reset();
      discard_encoder(std::move(e), reap_limit);
    }
    if (capture_stop && capture_stop->pending()) (*capture_stop)();
    capture_stop.reset();
    if (cursor_journal) {
      std::error_code ec;
      std::filesystem::remove(*cursor_journal, ec);
      cursor_journal.reset();
    }
    if (finished_output) {
      std::error_code ec;
      std::filesystem::remove(*finished_output, ec);
      std::filesystem::remove(faststart_temp_path(*finished_output), ec);
      finished_output.reset();
    }
  }
};

// A source that cannot start is warned about and gives no track (the recording goes on
// without it).
std::optional<AudioSourceHandle> open_audio_source(const RecorderStartDeps& deps, AudioSourceKind kind,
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
  return std::move(*source);
}

// The streams are opened before the capture, so that the sound server has settled on their
// short fragments (and sound flows) by the time the clock starts: a server without a
// low-latency listener renders its sinks far ahead, and what a sink rendered before a
// stream was attached never reaches that stream. The writers leave out what the streams
// capture before the start.
std::vector<PendingTrack> open_audio_tracks(const RecorderStartDeps& deps, const StartOptions& options,
                                            const std::filesystem::path& project_folder) {
  std::vector<PendingTrack> tracks;
  if (options.system_audio) {
    auto warn = [](const std::string& why) { LOG_WARN(kRecorderLogModule, "系统声音不可用，继续无声录制: " + why); };
    if (auto source = open_audio_source(deps, AudioSourceKind::system_sound(), warn))
      tracks.push_back({std::move(*source), project_folder / "system.pcm", "system", false});
  }
  if (options.mic_device) {
    if (auto index = parse_mic_index(*options.mic_device)) {
      auto warn = [i = *index](const std::string& why) {
        LOG_WARN(kRecorderLogModule, "麦克风 #" + dec(i) + " 不可用，跳过: " + why);
      };
      if (auto source = open_audio_source(deps, AudioSourceKind::microphone(*index), warn))
        tracks.push_back({std::move(*source), project_folder / "mic.pcm", "mic", true});
    }
  }
  return tracks;
}

// Until every open stream has delivered sound, at most `limit`: a stream whose first packet
// comes after the clock started misses what played meanwhile.
void wait_for_first_packets(const std::vector<PendingTrack>& tracks, std::chrono::milliseconds limit) {
  auto all_flowing = [&] {
    return std::all_of(tracks.begin(), tracks.end(),
                       [](const PendingTrack& t) { return !t.source.delivered || t.source.delivered->load(); });
  };
  const auto until = MonoClock::now() + limit;
  while (!all_flowing() && MonoClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!all_flowing())
    LOG_INFO(kRecorderLogModule, "音频流尚未送来声音，录制照常开始", {{"waited_ms", dec(static_cast<uint64_t>(limit.count()))}});
}

}  // namespace

uint32_t even_frame_side(uint32_t side) { return (side < 2 ? 2u : side) & ~1u; }

Status start_recorder_session(RecorderController& controller, const RecorderStartDeps& deps, StartOptions options,
                              std::string project_id, std::filesystem::path project_folder) {
  auto state = controller.shared()->lock();
  if (!state->phase.is(PhaseKind::Idle) && !state->phase.is(PhaseKind::Failed))
    return Error::recorder_state(std::string("当前状态（") + phase_wire_name(state->phase) + "）不能开始录制");
  if (!deps.capture) return Error::unsupported("没有可用的画面捕获");

  const std::filesystem::path output = project_folder / "screen.mp4";
  const std::string ffmpeg =
      deps.resolve_ffmpeg ? deps.resolve_ffmpeg() : proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg");
  const EncoderCandidate encoder = deps.detect_encoder ? deps.detect_encoder(ffmpeg) : detect_h264_encoder(ffmpeg);
  const uint32_t fps = clamp_capture_fps(options.fps);
  auto launch = [&](uint32_t w, uint32_t h) {
    return launch_recording_encoder(ffmpeg, encoder, w, h, fps, target_bitrate(w, h, fps), output);
  };

  StartedParts parts;
  parts.reap_limit = deps.ffmpeg_reap_limit;
  auto fail = [&parts](Error e) -> Status {
    parts.abandon();
    return e;
  };

  auto locked = FileLock::try_acquire(project_folder / kRecordingLockName);
  if (!locked || !*locked)
    return Error::project("无法锁定项目文件夹 " + project_folder.string() + (locked ? "" : ": " + locked.error()));
  auto folder_lock = std::make_shared<FileLock>(std::move(**locked));

  parts.pending_tracks = open_audio_tracks(deps, options, project_folder);

  // ffmpeg starts (loads, opens its input) while the capture sets up, at the size the
  // rectangle promises; a first frame of another size gets an ffmpeg of its own below.
  CaptureOptions capture_options{options.source_id, options.crop, options.fps, deps.first_frame_timeout};
  capture_options.before_start = [&](const CaptureRect& rect) -> Status {
    BRIVEL_TRY_ASSIGN(parts.encoder, launch(even_frame_side(static_cast<uint32_t>(rect.width)),
                                            even_frame_side(static_cast<uint32_t>(rect.height))));
    return ok_status();
  };
  auto opened = open_capture_session(*deps.capture, capture_options);
  if (!opened) return fail(std::move(opened).take_error());
  CaptureSession capture = std::move(opened).value();
  parts.capture_stop = std::make_shared<CaptureStop>(std::move(capture.stop));

  const uint32_t width = even_frame_side(static_cast<uint32_t>(capture.first_frame_size & 0xffffffffu));
  const uint32_t height = even_frame_side(static_cast<uint32_t>(capture.first_frame_size >> 32));
  if (!parts.encoder || parts.encoder->width != width || parts.encoder->height != height) {
    if (parts.encoder) {
      LOG_INFO(kRecorderLogModule, "首帧尺寸与选区不同，按首帧尺寸重启编码器",
               {{"width", dec(width)}, {"height", dec(height)}});
      RecordingEncoder stale = std::move(*parts.encoder);
      parts.encoder.reset();
      discard_encoder(std::move(stale), parts.reap_limit);
    }
    Result<RecordingEncoder> launched = launch(width, height);
    if (!launched) return fail(std::move(launched).take_error());
    parts.encoder.emplace(std::move(launched).value());
  }

  // The first frame, given to ffmpeg until it reads at the pace of the capture: frames
  // captured while ffmpeg starts would pile up in the queue and be dropped. The recording
  // starts after that; what the capture refused until then was before it.
  Received<FrameMessage> first = capture.frames.recv_for(deps.first_frame_timeout);
  if (first.status != RecvStatus::Item) return fail(err(kNoFirstFrame));
  if (Status primed = prime_recording_encoder(*parts.encoder, *first.item, kEncoderLeadInCopies,
                                              deps.encoder_ready_timeout);
      !primed)
    return fail(std::move(primed).take_error());
  if (Status fed = start_ffmpeg_feed(*parts.encoder, capture.fps); !fed) return fail(std::move(fed).take_error());

  wait_for_first_packets(parts.pending_tracks, deps.audio_first_packet_wait);
  // Frames the full queue refused while the sound was awaited were before the start too.
  if (capture.dropped_frames) capture.dropped_frames->store(0);
  auto clock = std::make_shared<RecordingClock>();

  // Without its journal the cursor track is still written at the stop; only a crash loses it.
  CursorJournalPtr journal;
  const CaptureRect rect = capture.capture_rect;
  if (auto made = CursorJournal::create(project_folder / kCursorJournalName, rect, capture.scale_factor)) {
    journal = std::move(*made);
    parts.cursor_journal = project_folder / kCursorJournalName;
  }
  else
    LOG_WARN(kRecorderLogModule, "光标记录文件无法创建: " + made.error());
  auto cursor = deps.start_cursor_sampler(rect, capture.scale_factor, clock, journal);
  if (!cursor) return fail(Error::recorder_state(cursor.error()));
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
  summary.width = width;
  summary.height = height;
  summary.fps = capture.fps;

  EncodeLoopInputs inputs;
  inputs.encoder = std::move(*parts.encoder);
  parts.encoder.reset();
  inputs.frames = [rx = std::make_shared<QueueReceiver<FrameMessage>>(std::move(capture.frames))](
                      std::chrono::milliseconds wait) { return rx->recv_for(wait); };
  session.started = summary;
  inputs.summary = std::move(summary);
  inputs.fps = capture.fps;
  inputs.clock = clock;
  if (capture.handler_created != MonoClock::time_point{}) inputs.frames_since = capture.handler_created;
  inputs.stop = session.encoder_stop;
  inputs.ended_early = session.encoder_ended;
  inputs.buffer_pool = capture.buffer_pool;
  inputs.capture_dropped = capture.dropped_frames;
  inputs.lead_in = std::move(*first.item);
  inputs.lead_in_slots = kEncoderLeadInCopies;
  inputs.capture_stop = [stop = parts.capture_stop] {
    if (stop->pending()) (*stop)();
  };
  auto encode_thread = spawn_encode_thread(std::move(inputs));
  // Without the thread its inputs are gone with it: ffmpeg's input closed, the capture stopped.
  if (!encode_thread) {
    parts.finished_output = output;
    return fail(Error::recorder_state("启动编码线程失败: " + encode_thread.error()));
  }
  // A start that fails from here on ends the encoder thread too (it closes ffmpeg's input
  // and stops the capture on its way out).
  auto fail_running = [&](Error e) -> Status {
    session.encoder_stop->store(true);
    (void)encode_thread->join();
    parts.finished_output = output;
    return fail(std::move(e));
  };

  // Each writer owns its source from here on; one that cannot start has stopped it.
  std::vector<PendingTrack> tracks = std::move(parts.pending_tracks);
  parts.pending_tracks.clear();
  for (size_t i = 0; i < tracks.size(); ++i) {
    PendingTrack& track = tracks[i];
    PcmWriterArgs args{std::move(track.source), track.file, clock, session.audio_stop, track.label,
                       track.metered ? session.level_cell : nullptr};
    auto writer = deps.spawn_pcm_writer ? deps.spawn_pcm_writer(std::move(args)) : spawn_pcm_writer(std::move(args));
    if (!writer) {
      for (size_t j = i + 1; j < tracks.size(); ++j) parts.pending_tracks.push_back(std::move(tracks[j]));
      return fail_running(Error::recorder_state(writer.error()));
    }
    parts.writers.push_back(std::move(*writer));
  }

  // Without a ticker the recording goes on; only its status events stay away, so say why.
  if (auto ticker = spawn_status_ticker(session.ticker_stop, controller.shared(), controller.emit(), session.level_cell,
                                         thread_sleep(), controller.self_stop()))
    ticker->detach();
  else
    LOG_WARN(kRecorderLogModule, "录制状态线程无法启动，录制继续但不再报告状态: " + ticker.error());

  session.pcm_writers = std::move(parts.writers);
  session.cursor_sampler = std::move(parts.cursor);
  session.encoder_thread = std::move(*encode_thread);
  session.folder_lock = std::move(folder_lock);
  // Without the reserve a recording that fills the disk may not be listed; it still records.
  if (auto held = hold_space_reserve(project_folder.parent_path()); held) session.space_reserve = std::move(held).value();
  else LOG_WARN(kRecorderLogModule, "无法预留收尾所需的磁盘空间: " + held.error());
  state->phase = RecorderPhase::recording();
  state->session = std::move(session);
  emit_recorder_state(state->phase, state->session_ptr(), controller.emit());
  return ok_status();
}

}  // namespace brivel::recorder
