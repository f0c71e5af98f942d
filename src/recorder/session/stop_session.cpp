#include "recorder/session/stop_session.h"

#include "log/log.h"
#include "recorder/session/space_reserve.h"
#include "recorder/session/status.h"
#include "recorder/session/stop_notice.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder";

// Finalisation that cannot run still has to leave finalizing: fail with the text, published.
void fail_finalizing(const SharedControllerState& controller, const EmitFn& emit, const Error& error) {
  std::string text = format_error(error);
  LOG_ERROR(kModule, "录制收尾失败: " + text);
  auto state = controller->lock();
  state->phase = RecorderPhase::failed(text);
  state->session.reset();
  emit_recorder_state(state->phase, nullptr, emit);
}

// What "brivel-encode" gave: the recording's summary, or why there is none.
Result<RecordingSummary> joined_encoder(FinalizeJob& job) {
  if (!job.encoder_thread || !job.encoder_thread->joinable()) return Error::recorder_state("编码线程缺失");
  auto outcome = job.encoder_thread->join();
  if (!outcome) return err("编码线程异常终止");
  return std::move(outcome).value();
}

}  // namespace

void finalize_recording(FinalizeJob job, const FinalizeSteps& steps) {
  Result<RecordingSummary> summary = joined_encoder(job);
  // Measured before the reserve goes: the space the recording was left with.
  std::optional<uint64_t> available;
  if (job.started) available = available_space(job.started->project_folder);
  job.space_reserve.release();

  std::optional<Error> failure;
  if (!summary) failure = summary.failure();
  // The encoder's count holds only when its ffmpeg wrote every frame: on a full disk ffmpeg
  // can fail its last write and still exit 0. Then the file says how much was kept.
  const bool count_from_file = failure || job.cause != StopCause::Requested || (available && *available < kLowSpaceBytes);
  if (count_from_file && job.started && steps.salvage) {
    Result<RecordingSummary> kept = steps.salvage(summary ? *summary : *job.started);
    if (kept) {
      if (failure) LOG_WARN(kModule, "录制异常结束，已保留磁盘上的部分: " + format_error(*failure));
      summary = std::move(kept).value();
    } else {
      LOG_WARN(kModule, "录制文件无法读出: " + format_error(kept.failure()));
    }
  }
  if (!summary) {
    fail_finalizing(job.controller, job.emit, *failure);
    return;
  }
  const std::filesystem::path projects = summary->project_folder.parent_path();
  // The failed phase's text for a recording kept after an error or stopped by itself.
  const std::optional<std::string> notice = kept_recording_notice(failure, job.cause, projects, available);
  if (steps.post_process)
    summary = steps.post_process(std::move(summary).value(), job.frames_dropped, job.cursor_track, job.pcm_tracks);

  auto state = job.controller->lock();
  if (steps.write_project) steps.write_project(*summary);
  job.folder_lock.reset();
  state->phase = notice ? RecorderPhase::failed(*notice) : RecorderPhase::idle();
  state->session.reset();
  emit_recorder_state(state->phase, nullptr, job.emit);
}

Result<std::string> stop_recorder_session(RecorderController& controller, const FinalizeSteps& steps,
                                          StopCause cause) {
  std::optional<RecordingSession> session;
  {
    auto state = controller.shared()->lock();
    if (!state->phase.is(PhaseKind::Recording) && !state->phase.is(PhaseKind::Paused))
      return err(format_error(Error::recorder_state(std::string("当前状态（") + phase_wire_name(state->phase) +
                                                   "）不能停止")));
    if (!state->session) return err(format_error(Error::recorder_state("没有进行中的录制")));
    session = std::move(state->session);
    state->session.reset();
    state->phase = RecorderPhase::finalizing();
    emit_recorder_state(state->phase, nullptr, controller.emit());
  }
  std::string project_id = session->project_id;

  std::optional<std::vector<CursorSample>> cursor_track;
  if (session->cursor_sampler) {
    cursor_track = session->cursor_sampler->stop_and_join();
    session->cursor_sampler.reset();
  }
  session->encoder_stop->store(true);
  FinalizeJob job;
  job.encoder_thread = std::move(session->encoder_thread);
  session->encoder_thread.reset();
  session->audio_stop->store(true);
  session->ticker_stop->store(true);
  for (auto& writer : session->pcm_writers) {
    auto track = writer.join();
    if (!track) {
      LOG_WARN(kModule, "音频写入线程异常终止");
      continue;
    }
    if (*track) job.pcm_tracks.push_back(**track);
  }
  session->pcm_writers.clear();
  job.cursor_track = std::move(cursor_track);
  job.frames_dropped = session->frames_dropped;
  job.folder_lock = std::move(session->folder_lock);
  job.started = std::move(session->started);
  job.space_reserve = std::move(session->space_reserve);
  job.cause = cause;
  job.controller = controller.shared();
  job.emit = controller.emit();

  // The phase must never stay finalizing for good: a session without its encoder thread,
  // or a finalisation thread that cannot start, ends in failed with its message.
  if (!job.encoder_thread) {
    job.space_reserve.release();
    if (job.controller) fail_finalizing(job.controller, job.emit, Error::recorder_state("编码线程缺失"));
    return err(format_error(Error::recorder_state("编码线程缺失")));
  }
  auto shared_job = std::make_shared<FinalizeJob>(std::move(job));
  auto thread = spawn_named("brivel-finalize", [shared_job, steps] { finalize_recording(std::move(*shared_job), steps); });
  if (!thread) {
    // Nobody will join the encoder now: let it finish on its own rather than end the process.
    if (shared_job->encoder_thread) shared_job->encoder_thread->detach();
    shared_job->space_reserve.release();
    Error e = err("启动收尾线程失败: " + thread.error());
    fail_finalizing(shared_job->controller, shared_job->emit, e);
    return err(format_error(e));
  }
  thread->detach();
  return project_id;
}

}  // namespace brivel::recorder
