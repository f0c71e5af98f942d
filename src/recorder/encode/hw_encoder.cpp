/*
 * Picks an H.264 encoder by running short ffmpeg test encodes, and computes the bitrate to use
 * with it. choose_h264_encoder walks the candidate list in order and stops at the first probe that
 * passes. EncoderChoiceCell stores that answer, and one static cell serves both
 * detect_h264_encoder overloads.
 */
#include "recorder/encode/hw_encoder.h"

#include <algorithm>

#include "log/log.h"
#include "proc/process.h"
#include "proc/sidecar.h"

namespace brivel::recorder {
namespace {
constexpr const char* kModule = "brivel_lib::recorder::hw_encoder";
}

std::vector<EncoderCandidate> h264_encoder_candidates() {
  return {
      {{"-preset", "p1", "-tune", "ll", "-rc", "vbr"}, "h264_nvenc", true},
      {{"-preset", "veryfast"}, "h264_qsv", true},
      {{"-quality", "speed"}, "h264_amf", true},
      {{"-preset", "veryfast", "-crf", "20"}, "libx264", false},
  };
}

std::vector<std::string> probe_arguments(const EncoderCandidate& candidate, bool with_tuning) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y",       "-f",
                                   "lavfi",        "-i",        "testsrc2=size=256x144:rate=30",
                                   "-frames:v",    "2",         "-c:v",  candidate.name};
  // The tuning arguments follow the encoder name and precede the output, so ffmpeg applies them to
  // the encoder under test.
  if (with_tuning) args.insert(args.end(), candidate.tuning_args.begin(), candidate.tuning_args.end());
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

bool probe_encoder(const std::string& ffmpeg, const EncoderCandidate& candidate, bool with_tuning,
                   std::chrono::milliseconds limit) {
  auto out = proc::run_to_completion(ffmpeg, probe_arguments(candidate, with_tuning), limit);
  // A failed start has no result to read, so ok() must be tested first.
  return out.ok() && !out->timed_out && out->code == 0;
}

EncoderCandidate choose_h264_encoder(const std::string& ffmpeg, std::chrono::milliseconds limit) {
  for (EncoderCandidate& c : h264_encoder_candidates()) {
    if (probe_encoder(ffmpeg, c, true, limit)) {
      LOG_INFO(kModule, "录制编码器: " + c.name + "（含调优参数）");
      return c;
    }
    // The hardware encoder may work and merely reject an option, so it gets a second probe without
    // tuning before the next candidate is tried.
    if (c.hardware && probe_encoder(ffmpeg, c, false, limit)) {
      LOG_INFO(kModule, "录制编码器: " + c.name + "（调优参数被拒，已去除）");
      // Tuning stays empty, so the caller's command line leaves out the arguments that just
      // failed.
      return EncoderCandidate{{}, c.name, false};
    }
    LOG_INFO(kModule, "编码器 " + c.name + " 探测失败，降级下一个");
  }
  return h264_encoder_candidates().back();
}

EncoderCandidate EncoderChoiceCell::get(const std::string& ffmpeg) {
  // The lock is held through the whole detection, which makes concurrent first callers wait
  // instead of probing again.
  std::lock_guard lk(mutex_);
  if (!choice_) choice_ = choose_h264_encoder(ffmpeg, limit_);
  return *choice_;
}

EncoderCandidate detect_h264_encoder(const std::string& ffmpeg) {
  static EncoderChoiceCell cell;
  return cell.get(ffmpeg);
}

EncoderCandidate detect_h264_encoder() { return detect_h264_encoder(proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg")); }

uint64_t target_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
  // A 64-bit product: a 32-bit one wraps for frames past 4 Gpixel and would give the minimum rate.
  const uint64_t pixels = uint64_t{std::max<uint32_t>(width, 1)} * uint64_t{std::max<uint32_t>(height, 1)};
  // 1920x1080 has 2,073,600 pixels, so its base is 10,000,000. At 60 fps this doubles to
  // 20,000,000; 3840x2160 at 60 fps reaches 80,000,000 and is cut to 40,000,000.
  const double base = static_cast<double>(pixels) * 10'000'000.0 / 2'073'600.0;
  const uint32_t f = std::clamp<uint32_t>(fps, 24, 60);
  const double raw = (static_cast<double>(f) / 30.0) * base;
  return static_cast<uint64_t>(std::clamp(raw, 2'000'000.0, 40'000'000.0));
}

}  // namespace brivel::recorder
