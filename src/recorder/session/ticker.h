#pragma once
// "brivel-ticker": republishes the status and the microphone level every 120 ms while a
// recording runs or is paused. The recorder start spawns it while it still holds the
// controller lock, so its first state event follows the start's own; nobody joins it.
#include <chrono>

#include "recorder/session/controller.h"
#include "util/named_thread.h"

namespace brivel::recorder {

inline constexpr std::chrono::milliseconds kTickerPeriod{120};

// Until the stop flag is set or the phase is neither recording nor paused: emit
// "recorder://state" under the controller lock, then "recorder://level" {"level": n}
// without any lock, then sleep one period.
void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        std::chrono::milliseconds period = kTickerPeriod);

// Starts the loop on "brivel-ticker". The start sequence detaches the handle.
Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level);

}  // namespace brivel::recorder
