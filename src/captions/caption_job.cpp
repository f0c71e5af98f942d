/*
 * Turns a project's screen.mp4 into captions.json on the calling thread: ffmpeg extracts the
 * sound, ensure_caption_model supplies the model, whisper-cli writes an SRT, and the parsed
 * captions are stored. The working files have fixed names in the project folder, so two jobs on
 * one project would overwrite each other's. CaptionJobGuard prevents that, but run_caption_job
 * does not check it: the caller must hold the guard for the whole run.
 */
#include "captions/caption_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "log/log.h"
#include "proc/process.h"
#include "proc/sidecar.h"
#include "util/error.h"
#include "util/text_file.h"
#include "captions/captions_json.h"
#include "util/unique_fd.h"
#include "captions/valid_utf8.h"

namespace brivel::captions {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogModule = "brivel_lib::captions";

// Best effort: a file that is missing or cannot be removed must not replace the job's own result.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Seconds of the extracted sound: 16 kHz mono 16-bit PCM is 32000 bytes a second.
double wav_seconds(const fs::path& wav) { return proc::mebibytes_of({wav}) * 1024.0 * 1024.0 / 32000.0; }

Result<std::string> read_srt(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return err("读取 SRT 失败: " + text.error());
  // The text ends up in JSON strings, which have to be UTF-8.
  if (!is_valid_utf8(*text)) return err("读取 SRT 失败: 文件内容不是有效的 UTF-8 文本");
  return text;
}

}  // namespace

std::atomic<bool> caption_job_active{false};

std::optional<CaptionJobGuard> CaptionJobGuard::try_acquire() {
  bool expected = false;
  if (!caption_job_active.compare_exchange_strong(expected, true)) return std::nullopt;
  // Moving into the optional takes ownership from this temporary, so its destructor does not clear
  // the flag just won.
  return CaptionJobGuard();
}

void emit_caption_progress(const EventEmitter& emit, const std::string& project_id, const std::string& phase,
                           double progress) {
  if (!emit) return;
  auto ignored = emit(kCaptionProgressEvent, {{"projectId", project_id}, {"phase", phase}, {"progress", progress}});
  (void)ignored;
}

std::string last_error_line(const std::string& stderr_bytes) {
  if (stderr_bytes.empty()) return "未知错误";
  std::string text = utf8_lossy(stderr_bytes);
  // For "a\r\nb\r\n" this leaves "a\r\nb\r"; the part after the last break is "b\r", and dropping
  // the carriage return gives "b". Output that ends in an empty line gives an empty string.
  if (!text.empty() && text.back() == '\n') text.pop_back();  // no line after the final break
  size_t nl = text.rfind('\n');
  std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<std::vector<Caption>> run_caption_job(const CaptionJobInputs& in) {
  const fs::path video = in.project_dir / "screen.mp4";
  const fs::path audio = in.project_dir / "captions-audio.wav";
  const fs::path srt = in.project_dir / "captions.srt";
  // A fraction belongs to its phase, not to the whole job: after a download, "verifying" at 1.0 is
  // followed by "transcribing" at 0.1.
  auto emit = [&](const char* phase, double progress) { emit_caption_progress(in.emit, in.project_id, phase, progress); };

  emit("extracting", 0.05);
  const std::string ffmpeg = in.ffmpeg.empty() ? proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg") : in.ffmpeg;
  const auto extraction_allowed = in.limits.extraction.for_units(proc::mebibytes_of({video}));
  // The rate, channel count and sample format must agree with the 32000 bytes a second in
  // wav_seconds, or the transcription limit is worked out from a wrong length.
  auto extracted = proc::run_to_completion(ffmpeg,
                                           {"-hide_banner", "-loglevel", "error", "-y", "-i", video.string(), "-vn",
                                            "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", audio.string()},
                                           extraction_allowed);
  // Looked at before the exit code, so that a killed ffmpeg is not reported as a missing audio
  // track.
  if (extracted && extracted->timed_out) {
    remove_quietly(audio);
    return err("抽取音轨超时（" + proc::seconds_text(extraction_allowed) + "），已终止");
  }
  if (!extracted || extracted->code != 0) {
    remove_quietly(audio);
    return err(kNoAudioTrack);
  }

  auto model = ensure_caption_model(
      in.models_dir, [&](const std::string& phase, double fraction) { emit(phase.c_str(), fraction); },
      in.model_source);
  if (!model) return std::move(model).take_error();

  // An SRT left by an earlier run must not pass for this run's result when whisper-cli
  // succeeds without writing one.
  std::error_code ec;
  // Removing a file that does not exist sets no error, so a first run passes.
  fs::remove(srt, ec);
  if (ec) return wrap_io_error(ec.message());

  emit("transcribing", 0.1);
  // No extension here: whisper-cli appends ".srt" to this base, which gives the path in srt.
  const fs::path base = in.project_dir / "captions";
  // Needs the finished WAV, so it comes after the extraction and before the file is removed;
  // 1,920,000 bytes count as 60 seconds.
  const auto transcription_allowed = in.limits.transcription.for_units(wav_seconds(audio));
  auto transcribed = proc::run_to_completion(
      in.whisper_cli.string(),
      {"-m", model->string(), "-f", audio.string(), "-osrt", "-of", base.string(), "-l", "auto", "-np"},
      transcription_allowed);
  if (!transcribed) return err("启动 whisper-cli 失败: " + transcribed.error());
  // Done before the outcome is examined, so a timeout, a failure and a success all drop the sound.
  remove_quietly(audio);
  if (transcribed->timed_out) {
    // A killed whisper-cli may have left a partial SRT.
    remove_quietly(srt);
    return err("whisper-cli 运行超时（" + proc::seconds_text(transcription_allowed) + "），已终止");
  }
  if (transcribed->code != 0) return err("whisper-cli 运行失败: " + last_error_line(transcribed->err));

  emit("parsing", 0.95);
  auto text = read_srt(srt);
  if (!text) {
    // whisper-cli ends with 0 when it cannot decode its input, writing no SRT: the reason is
    // only in its error output, so the log keeps that line beside the failure.
    LOG_WARN(kLogModule, text.error() + "; whisper-cli: " + last_error_line(transcribed->err));
    return std::move(text).take_error();
  }
  std::vector<Caption> captions = parse_srt(*text);

  BRIVEL_TRY(write_captions_json(in.project_dir, captions));
  // Comes after the write, so the SRT survives when captions.json could not be written.
  remove_quietly(srt);

  // Sent once captions.json is in place, so a page can load it on this event. A failed job sends
  // no closing event; its error is the return value.
  emit("done", 1.0);
  LOG_INFO(kLogModule, "字幕生成完成: " + std::to_string(captions.size()) + " 条");
  return captions;
}

}  // namespace brivel::captions
