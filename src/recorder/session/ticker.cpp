#include "recorder/session/ticker.h"

#include <thread>

#include "log/log.h"

namespace brivel::recorder {

TickerSleep thread_sleep() {
  return [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
}

void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        const TickerSleep& sleep, std::chrono::milliseconds period,
                        const EncoderEnded& on_encoder_ended) {
  while (!stop->load()) {
    bool encoder_ended = false;
    {
      auto s = state->lock();
      if (!s->phase.is(PhaseKind::Recording) && !s->phase.is(PhaseKind::Paused)) return;
      encoder_ended = s->session && s->session->encoder_ended && s->session->encoder_ended->load();
      if (!encoder_ended) emit_recorder_state(s->phase, s->session_ptr(), emit);
    }
    if (encoder_ended) {
      LOG_WARN("brivel_lib::recorder", "编码线程已提前结束，录制自动停止");
      if (on_encoder_ended) on_encoder_ended();
      return;
    }
    uint32_t value = level ? level->load() : 0;
    if (emit) emit(kRecorderLevelEvent, nlohmann::json{{"level", value}});
    sleep(period);
  }
}

Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level, TickerSleep sleep, EncoderEnded on_encoder_ended) {
  return spawn_named("brivel-ticker", [stop = std::move(stop), state = std::move(state), emit = std::move(emit),
                                       level = std::move(level), sleep = std::move(sleep),
                                       ended = std::move(on_encoder_ended)]() mutable {
    status_ticker_loop(std::move(stop), std::move(state), std::move(emit), std::move(level), sleep, kTickerPeriod,
                       ended);
  });
}

}  // namespace brivel::recorder
