#include "recorder/session/ticker.h"

#include <thread>

namespace brivel::recorder {

TickerSleep thread_sleep() {
  return [](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); };
}

void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        const TickerSleep& sleep, std::chrono::milliseconds period) {
  while (!stop->load()) {
    {
      auto s = state->lock();
      if (!s->phase.is(PhaseKind::Recording) && !s->phase.is(PhaseKind::Paused)) return;
      emit_recorder_state(s->phase, s->session_ptr(), emit);
    }
    uint32_t value = level ? level->load() : 0;
    if (emit) emit(kRecorderLevelEvent, nlohmann::json{{"level", value}});
    sleep(period);
  }
}

Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level, TickerSleep sleep) {
  return spawn_named("brivel-ticker", [stop = std::move(stop), state = std::move(state), emit = std::move(emit),
                                       level = std::move(level), sleep = std::move(sleep)]() mutable {
    status_ticker_loop(std::move(stop), std::move(state), std::move(emit), std::move(level), sleep);
  });
}

}  // namespace brivel::recorder
