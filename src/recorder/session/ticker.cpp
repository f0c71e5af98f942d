/*
 * Each round takes the controller lock twice, with the disk question between the two, then sends
 * the level and sleeps. The loop only reads the stop flag, the phase and the session, which the
 * start and stop steps change. It ends when the flag is up, when the phase has moved on, or after
 * it has handed a stop cause to the callback.
 */
#include "recorder/session/ticker.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "log/log.h"
#include "recorder/session/space_reserve.h"

namespace brivel::recorder {

namespace {

// Why the session must stop by itself, if a writer ended before the stop asked it to.
std::optional<StopCause> writer_ended_cause(const RecordingSession* session) {
  // The encoder is asked before the PCM writers, so when both have ended the cause is
  // EncoderEnded.
  if (!session) return std::nullopt;
  if (session->encoder_ended && session->encoder_ended->load()) return StopCause::EncoderEnded;
  if (std::any_of(session->pcm_writers.begin(), session->pcm_writers.end(),
                  [](const PcmWriterHandle& w) { return w.finished(); }))
    return StopCause::AudioEnded;
  return std::nullopt;
}

bool running(const ControllerState& s) { return s.phase.is(PhaseKind::Recording) || s.phase.is(PhaseKind::Paused); }

const char* self_stop_warning(StopCause cause) {
  switch (cause) {
    case StopCause::EncoderEnded: return "编码线程已提前结束，录制自动停止";
    case StopCause::AudioEnded: return "音频写入线程已提前结束，录制自动停止";
    case StopCause::DiskLow: return "磁盘剩余空间不足以完成录制，录制自动停止";
    case StopCause::Requested: break;
  }
  return "录制自动停止";
}

}  // namespace

TickerSleep thread_sleep() {
  return [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
}

RoomCheck disk_room_check() {
  return [](const std::filesystem::path& folder) { return too_little_room_to_finish(folder); };
}

void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        const TickerSleep& sleep, std::chrono::milliseconds period,
                        const WriterEnded& on_writer_ended, const RoomCheck& too_little_room) {
  while (!stop->load()) {
    // The disk is asked with the lock released: a slow file system must not hold up the stop,
    // pause or status commands, which all take the controller lock.
    std::optional<std::filesystem::path> folder;
    {
      auto s = state->lock();
      if (!running(*s)) return;
      if (const RecordingSession* session = s->session_ptr(); session && session->started)
        folder = session->started->project_folder;
    }
    const bool disk_low = folder && too_little_room && too_little_room(*folder);
    std::optional<StopCause> ended;
    {
      auto s = state->lock();
      // A stop can take the session while the disk is being asked. The phase is then finalizing,
      // and the loop ends without publishing anything more.
      if (!running(*s)) return;
      ended = writer_ended_cause(s->session_ptr());
      // A writer that ended outranks a low disk found in the same round.
      if (!ended && disk_low) ended = StopCause::DiskLow;
      if (!ended) emit_recorder_state(s->phase, s->session_ptr(), emit);
    }
    if (ended) {
      LOG_WARN("brivel_lib::recorder", self_stop_warning(*ended));
      // The lock's scope has closed by now, so the callback may take the controller lock itself,
      // as stopping the session does.
      if (on_writer_ended) on_writer_ended(*ended);
      return;
    }
    // Without a level cell the event still goes out, with level 0.
    uint32_t value = level ? level->load() : 0;
    if (emit) emit(kRecorderLevelEvent, PageJson{{"level", value}});
    // The stop flag is read again only after this wait, so a stop can go unnoticed for up to one
    // period.
    sleep(period);
  }
}

Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level, TickerSleep sleep, WriterEnded on_writer_ended) {
  return spawn_named("brivel-ticker", [stop = std::move(stop), state = std::move(state), emit = std::move(emit),
                                       level = std::move(level), sleep = std::move(sleep),
                                       ended = std::move(on_writer_ended)]() mutable {
    // The loop takes sleep and ended by reference. Both live in this closure, which outlasts the
    // call.
    status_ticker_loop(std::move(stop), std::move(state), std::move(emit), std::move(level), sleep, kTickerPeriod,
                       ended, disk_room_check());
  });
}

}  // namespace brivel::recorder
