#pragma once
// The caption commands' bodies: generate_captions (asynchronous: the dispatcher runs it on a
// worker thread; it hands the job to a thread of its own and waits), check_captions_env and
// cancel_model_download (synchronous, on the event-loop thread).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "captions/caption_job.h"
#include "captions/caption_model.h"
#include "captions/whisper_locator.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::captions {

struct CaptionCommandContext {
  // A project's folder from its id; nothing when no such folder exists.
  std::function<std::optional<std::filesystem::path>(const std::string& id)> project_dir_by_id;
  std::filesystem::path models_dir;  // the application data folder's "models"
  EventEmitter emit;
  ModelSource model_source = app_model_source();
  std::function<std::optional<std::filesystem::path>()> locate_whisper = [] { return locate_whisper_cli(); };
};

// The list written to captions.json, or the failure's message. Blocks the calling thread for
// the whole job: call it from a worker thread, never from the event loop.
Result<PageJson> generate_captions(const CaptionCommandContext& ctx, const std::string& project_id);

// {"whisperCli": bool, "modelReady": bool, "modelTotal": 487601967}; never fails. Creates the
// models folder when it is missing. The model's digest is not checked here.
Result<PageJson> check_captions_env(const std::filesystem::path& models_dir);

// Raises model_download_cancelled; always null.
Result<PageJson> cancel_model_download();

}  // namespace brivel::captions
