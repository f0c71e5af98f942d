#pragma once
// "brivel-ticker": republishes the status and the microphone level every 120 ms while a
// recording runs or is paused. The recorder start spawns it while it still holds the
// controller lock, so its first state event follows the start's own; nobody joins it.
#include <chrono>
#include <filesystem>
#include <functional>

#include "recorder/session/controller.h"
#include "util/named_thread.h"

namespace brivel::recorder {

inline constexpr std::chrono::milliseconds kTickerPeriod{120};

// How the ticker waits out one period. The product sleeps the thread (`thread_sleep`);
// tests pass their own, so they advance time themselves and never wait on the clock.
using TickerSleep = std::function<void(std::chrono::milliseconds)>;

TickerSleep thread_sleep();

// Called (outside the lock, once) when the session must stop by itself: its encoder or a PCM
// writer ended early, or the disk has no longer room to finish the recording.
using WriterEnded = std::function<void(StopCause)>;

// Whether the disk holding the project folder has too little room left to finish the
// recording. The product asks the file system (`disk_room_check`); tests pass their own.
using RoomCheck = std::function<bool(const std::filesystem::path& project_folder)>;

RoomCheck disk_room_check();

// Until the stop flag is set or the phase is neither recording nor paused: ask
// `too_little_room` about the project folder without any lock, emit "recorder://state" under
// the controller lock, then "recorder://level" {"level": n} without any lock, then sleep one
// period. A session that must stop by itself is no longer reported as recording: the loop
// calls `on_writer_ended` instead and ends.
void status_ticker_loop(SharedFlag stop, SharedControllerState state, EmitFn emit, LevelCell level,
                        const TickerSleep& sleep, std::chrono::milliseconds period = kTickerPeriod,
                        const WriterEnded& on_writer_ended = {}, const RoomCheck& too_little_room = {});

// Starts the loop on "brivel-ticker". The start sequence detaches the handle.
Result<JoinHandle<void>> spawn_status_ticker(SharedFlag stop, SharedControllerState state, EmitFn emit,
                                             LevelCell level, TickerSleep sleep, WriterEnded on_writer_ended = {});

}  // namespace brivel::recorder
