/*
 * Ends the app in order: abort the export, stop a running recording, wait for the recorder to
 * settle, then exit. The wait has its own thread, which posts the exit to the main thread.
 */
#include "app/quit.h"

#include <thread>

#include "log/log.h"
#include "util/named_thread.h"

namespace brivel::app {
namespace {

bool busy(recorder::RecorderController& rec) {
  auto state = rec.shared()->lock();
  return state->phase.is(recorder::PhaseKind::Recording) || state->phase.is(recorder::PhaseKind::Paused) ||
         state->phase.is(recorder::PhaseKind::Finalizing);
}

}  // namespace

void quit_when_settled(const QuitDeps& deps) {
  MainLoop* loop = deps.loop;
  if (deps.abort_export) deps.abort_export();
  if (!deps.recorder) {
    loop->exit_app(0);
    return;
  }
  auto phase = deps.recorder->status().phase;
  if (phase == "recording" || phase == "paused") {
    LOG_INFO("brivel_lib", "退出前结束录制");
    (void)recorder::stop_recorder_session(*deps.recorder, deps.finalize);
  }
  // Copied because the detached thread can outlive deps.
  auto rec = deps.recorder;
  auto limit = deps.limit;
  auto poll = deps.poll;
  auto waiter = spawn_named("brivel-quit", [loop, rec, limit, poll] {
    // The deadline is tested between sleeps, so a limit of 1000 ms with a poll of 300 ms can wait
    // about 1200 ms.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (busy(*rec) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(poll);
    if (busy(*rec)) LOG_WARN("brivel_lib", "录制收尾超时，直接退出");
    loop->post_to_main([loop] { loop->exit_app(0); });
  });
  if (waiter) waiter->detach();
  else loop->exit_app(0);
}

}  // namespace brivel::app
