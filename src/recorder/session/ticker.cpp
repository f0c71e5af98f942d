#include "recorder/session/ticker.h"

#include <thread>

namespace brivel::recorder {

void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        std::chrono::milliseconds period) {
  while (!stop->load()) {
    {
      auto s = state->lock();
      if (!s->phase.is(PhaseKind::Recording) && !s->phase.is(PhaseKind::Paused)) return;
      emit_recorder_state(s->phase, s->session_ptr(), emit);
    }
    uint32_t value = level ? level->load() : 0;
    if (emit) emit(kRecorderLevelEvent, nlohmann::json{{"level", value}});
    std::this_thread::sleep_for(period);
  }
}

Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level) {
  return spawn_named("brivel-ticker", [stop = std::move(stop), state = std::move(state), emit = std::move(emit),
                                       level = std::move(level)]() mutable {
    status_ticker_loop(std::move(stop), std::move(state), std::move(emit), std::move(level));
  });
}

}  // namespace brivel::recorder
