#pragma once
// Quitting from the tray without losing work: a running export is aborted (no temporary file
// left), a running recording is stopped, and the process exits only once finalisation has
// left the finalizing phase (or a bound has passed). The event loop keeps running meanwhile,
// so the camera page's last chunks and finish_camera_file still arrive as commands.
#include <chrono>
#include <functional>
#include <memory>

#include "shell/main_loop.h"
#include "recorder/session/controller.h"
#include "recorder/session/stop_session.h"

namespace brivel::app {

struct QuitDeps {
  MainLoop* loop = nullptr;
  std::shared_ptr<recorder::RecorderController> recorder;
  recorder::FinalizeSteps finalize;
  std::function<void()> abort_export;  // may be empty
  std::chrono::milliseconds limit{60000};
  std::chrono::milliseconds poll{50};
};

// Returns at once; the exit is posted to the main thread when the recorder is settled.
void quit_when_settled(const QuitDeps& deps);

}  // namespace brivel::app
