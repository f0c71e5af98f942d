#pragma once
// The caption job: sound out of screen.mp4 with ffmpeg, the model made sure of, whisper-cli
// run into captions.srt, the SRT turned into captions.json. One job in the whole process.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "captions/caption_model.h"
#include "captions/srt.h"
#include "proc/run_limit.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::captions {

inline constexpr const char* kCaptionProgressEvent = "captions://progress";
inline constexpr const char* kCaptionJobBusy = "已有字幕任务正在进行，请等待完成后再试";
inline constexpr const char* kNoAudioTrack = "无法抽取音轨（该录制可能没有声音，无法生成字幕）";

// Sends one event to every page (the shell's checked emit). May be called from any thread.
using EventEmitter = std::function<Status(const std::string& event, const PageJson& payload)>;

// {"projectId", "phase", "progress"} as "captions://progress"; a failure to emit is ignored.
void emit_caption_progress(const EventEmitter& emit, const std::string& project_id, const std::string& phase,
                           double progress);

// True while a caption job is admitted and not yet ended.
extern std::atomic<bool> caption_job_active;

// The right to clear caption_job_active, won by one compare-and-swap; it clears the flag when
// released or destroyed (the job returned, unwound, or was dropped without running).
class CaptionJobGuard {
 public:
  static std::optional<CaptionJobGuard> try_acquire();
  CaptionJobGuard(CaptionJobGuard&& o) noexcept : owns_(std::exchange(o.owns_, false)) {}
  CaptionJobGuard& operator=(CaptionJobGuard&&) = delete;
  CaptionJobGuard(const CaptionJobGuard&) = delete;
  ~CaptionJobGuard() { release(); }
  void release() {
    if (std::exchange(owns_, false)) caption_job_active.store(false);
  }

 private:
  CaptionJobGuard() : owns_(true) {}
  bool owns_;
};

// How long the sound's extraction may take (units: mebibytes of screen.mp4) and whisper-cli
// (units: seconds of the extracted sound; a large model on a slow processor runs slower than
// the sound plays). Past that the program is killed and the job fails with its own message.
struct CaptionLimits {
  proc::RunLimit extraction{std::chrono::seconds(60), std::chrono::milliseconds(100)};
  proc::RunLimit transcription{std::chrono::minutes(10), std::chrono::seconds(10)};
};

struct CaptionJobInputs {
  std::string project_id;
  std::filesystem::path project_dir;
  std::filesystem::path whisper_cli;
  std::filesystem::path models_dir;  // the application data folder's "models"
  EventEmitter emit;
  ModelSource model_source = production_model_source();
  std::string ffmpeg{};  // empty: the helper program "brivel-ffmpeg" (else "ffmpeg")
  CaptionLimits limits{};
};

// The whole job on the calling (blocking) thread; answers the captions written to captions.json.
Result<std::vector<Caption>> run_caption_job(const CaptionJobInputs& in);

// The last line of whisper-cli's error output ("\r\n" or "\n" ends a line), or "未知错误".
std::string last_error_line(const std::string& stderr_bytes);

}  // namespace brivel::captions
