/*
 * Carries out the caption commands. Generation checks the project folder, its video and
 * whisper-cli before it takes the one-job guard, then runs the job on a named thread and joins it.
 * The other two look at the tools on disk and raise the flag that cancels a download.
 */
#include "captions/caption_commands.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "captions/captions_json.h"
#include "util/named_thread.h"

namespace brivel::captions {
namespace fs = std::filesystem;

Result<PageJson> generate_captions(const CaptionCommandContext& ctx, const std::string& project_id) {
  // An unset callback reads the same as an unknown project.
  auto folder = ctx.project_dir_by_id ? ctx.project_dir_by_id(project_id) : std::nullopt;
  if (!folder) return err("项目不存在");
  std::error_code ec;
  auto st = fs::status(*folder / "screen.mp4", ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return err("项目没有视频文件");
  auto whisper = ctx.locate_whisper ? ctx.locate_whisper() : std::nullopt;
  if (!whisper) return err(kWhisperNotFound);

  auto guard = CaptionJobGuard::try_acquire();
  if (!guard) return err(kCaptionJobBusy);

  CaptionJobInputs inputs{project_id, *folder, *whisper, ctx.models_dir, ctx.emit, ctx.model_source};
  // The guard travels with the job and is cleared the moment run_caption_job is over, also
  // while an exception unwinds, and when the thread never starts (the body is destroyed).
  auto owned = std::make_shared<CaptionJobGuard>(std::move(*guard));
  // The moved-from guard owns nothing, so destroying it leaves the busy flag set for the job.
  guard.reset();
  auto job = spawn_named("brivel-captions",
                         [owned = std::move(owned), inputs = std::move(inputs)]() {
                           CaptionJobGuard held = std::move(*owned);
                           auto result = run_caption_job(inputs);
                           held.release();
                           return result;
                         });
  if (!job) return err("字幕任务未能完成: " + job.error());
  auto joined = job->join();
  // Two results are nested: the outer one tells whether the thread's body finished, the inner one
  // is the job's own and passes its error on without this prefix.
  if (!joined) return err("字幕任务未能完成: " + joined.error());
  BRIVEL_TRY_ASSIGN(auto made, std::move(*joined));
  return captions_to_json(made);
}

Result<PageJson> check_captions_env(const fs::path& models_dir) {
  const fs::path model = caption_model_path(models_dir);
  const bool whisper = locate_whisper_cli().has_value();
  std::error_code ec;
  bool ready = false;
  if (fs::is_regular_file(model, ec)) {
    uintmax_t size = fs::file_size(model, ec);
    // The size must match exactly; a model one byte short reads as not ready.
    ready = !ec && size == CAPTION_MODEL_BYTES;
  }
  return PageJson{{"whisperCli", whisper}, {"modelReady", ready}, {"modelTotal", CAPTION_MODEL_BYTES}};
}

Result<PageJson> cancel_model_download() {
  // Relaxed order is enough because the flag publishes no other data. ensure_caption_model clears
  // it before it downloads, so an old request does not stop a later download.
  model_download_cancelled.store(true, std::memory_order_relaxed);
  return PageJson(nullptr);
}

}  // namespace brivel::captions
