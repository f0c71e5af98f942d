#include "commands/start_recording.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "shell/window_labels.h"

namespace brivel::commands {

using recorder::CropRect;
using recorder::ProjectFolder;
using recorder::StartOptions;

StartOptions normalise_start_options(std::string source_id, std::optional<uint32_t> fps,
                                     std::optional<bool> system_audio, std::optional<std::string> mic_device,
                                     std::optional<CropArg> crop) {
  StartOptions o;
  o.fps = fps ? std::clamp<uint32_t>(*fps, 10, 60) : 30;
  o.system_audio = system_audio.value_or(true);
  if (mic_device && !recorder::trim_unicode_whitespace(*mic_device).empty()) o.mic_device = std::move(*mic_device);
  if (crop && source_id.compare(0, 8, "display:") == 0)
    o.crop = CropRect{crop->x, crop->y, crop->width, crop->height};
  o.source_id = std::move(source_id);
  return o;
}

namespace {

bool recorder_may_start(recorder::RecorderController& recorder) {
  auto state = recorder.shared()->lock();
  return state->phase.is(recorder::PhaseKind::Idle) || state->phase.is(recorder::PhaseKind::Failed);
}

}  // namespace

Answer start_recording(StartRecordingContext& ctx, std::string source_id, std::optional<uint32_t> fps,
                       std::optional<bool> system_audio, std::optional<std::string> mic_device,
                       std::optional<CropArg> crop) {
  const std::filesystem::path root = ctx.projects_root();
  BRIVEL_TRY_ASSIGN(ProjectFolder project, recorder::create_project_folder(root, ctx.naming));
  StartOptions options =
      normalise_start_options(std::move(source_id), fps, system_audio, std::move(mic_device), crop);

  // The dispatcher already runs this body on a worker thread, which is where the blocking start belongs.
  Status started = ok_status();
  bool prepared = false;
  // A prepared cast the failed start did not use would keep the desktop sharing.
  auto cancel_prepared = [&] {
    if (prepared) ctx.deps.capture->cancel_prepared_capture();
  };
  try {
    // The desktop may ask the user what to share: asked before the start holds the recorder.
    if (ctx.deps.capture && recorder_may_start(*ctx.recorder)) {
      started = recorder::prepare_capture(*ctx.deps.capture, options.source_id);
      prepared = started.ok() && options.source_id.compare(0, 8, "display:") == 0;
    }
    if (started)
      started = recorder::start_recorder_session(*ctx.recorder, ctx.deps, std::move(options), project.id, project.path);
  } catch (const std::exception& ex) {
    cancel_prepared();
    return err(std::string("任务 start_recorder_session 异常结束: ") + ex.what());
  } catch (...) {
    cancel_prepared();
    return err("任务 start_recorder_session 异常结束");
  }
  if (!started) {
    cancel_prepared();
    // A start that failed before any frame leaves nothing in the folder: it goes too.
    std::error_code ignored;
    std::filesystem::remove(project.path, ignored);  // only when empty
    return err(started.error());
  }

  if (ctx.ui) ctx.ui->area_selection.clear();
  if (ctx.windows && ctx.loop) {
    WindowShell* windows = ctx.windows;
    MainLoop* loop = ctx.loop;
    // Posted before the answer; the shell runs window operations on the main thread.
    loop->post_to_main([windows, loop] {
      (void)loop->emit_event("area-frame://hide", nullptr);
      windows->hide_window(kAreaFrameWindow);  // best-effort: an absent window is passed over
      windows->hide_window(kLibraryWindow);
    });
  }
  return PageJson{{"projectId", project.id}};
}

}  // namespace brivel::commands
