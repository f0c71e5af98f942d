#pragma once
// The body of the start_recording command (asynchronous: the dispatcher runs it on a worker
// thread): normalises the arguments, creates the project folder, runs the recorder start and
// on success tidies the area pick's windows away and answers {"projectId"}.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/main_loop.h"
#include "shell/window_shell.h"
#include "commands/args.h"
#include "commands/command_bodies.h"
#include "recorder/finalize/project_folder.h"
#include "recorder/session/controller.h"
#include "recorder/session/start.h"
#include "state/ui_state.h"

namespace brivel::commands {

struct StartRecordingContext {
  recorder::RecorderController* recorder = nullptr;
  SharedUiState ui;
  WindowShell* windows = nullptr;
  MainLoop* loop = nullptr;
  recorder::RecorderStartDeps deps;
  std::function<std::filesystem::path()> projects_root;  // creates the folder (the library's projects_root)
  recorder::ProjectFolderNaming naming;
};

// fps: 30 when absent, else clamped to 10 … 60. system audio: true when absent. The
// microphone: none when absent or blank after trimming, else the text as sent. The crop:
// kept only for "display:" sources.
recorder::StartOptions normalise_start_options(std::string source_id, std::optional<uint32_t> fps,
                                               std::optional<bool> system_audio,
                                               std::optional<std::string> mic_device, std::optional<CropArg> crop);

Answer start_recording(StartRecordingContext& ctx, std::string source_id, std::optional<uint32_t> fps,
                       std::optional<bool> system_audio, std::optional<std::string> mic_device,
                       std::optional<CropArg> crop);

}  // namespace brivel::commands
