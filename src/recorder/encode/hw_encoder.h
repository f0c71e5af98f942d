#pragma once
// Which H.264 encoder this machine can use, found once per process by test-encoding two
// small frames with each candidate in order of preference, and the bitrate rule that the
// recording and the export encoder both apply to it.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brivel::recorder {

struct EncoderCandidate {
  std::vector<std::string> tuning_args;  // follow "-b:v" and the bitrate on the command line
  std::string name;                      // passed after "-c:v"
  bool hardware = false;                 // only a hardware candidate is retried without its tuning

  bool operator==(const EncoderCandidate&) const = default;
};

// h264_nvenc, h264_qsv, h264_amf, libx264, in this order, built fresh on each call.
std::vector<EncoderCandidate> h264_encoder_candidates();

// A probe that has not ended by then is killed and counts as failed: the first detection
// runs under the controller lock, and a hanging ffmpeg must not freeze the UI with it.
inline constexpr std::chrono::milliseconds kProbeLimit{5000};

// The probe's arguments: a 256x144 test source, two frames, into the null muxer.
std::vector<std::string> probe_arguments(const EncoderCandidate& candidate, bool with_tuning);

// True when ffmpeg started and exited with code 0 within `limit`.
bool probe_encoder(const std::string& ffmpeg, const EncoderCandidate& candidate, bool with_tuning,
                   std::chrono::milliseconds limit = kProbeLimit);

// The detection itself, without the once-cell: at most seven probes, one INFO line per
// decision; with nothing working, libx264 with its tuning.
EncoderCandidate choose_h264_encoder(const std::string& ffmpeg, std::chrono::milliseconds limit = kProbeLimit);

// A cell that runs the detection the first time it is asked and keeps the answer. Callers
// that ask meanwhile wait for it; later callers get it at once and their path is ignored.
class EncoderChoiceCell {
 public:
  explicit EncoderChoiceCell(std::chrono::milliseconds limit = kProbeLimit) : limit_(limit) {}
  EncoderCandidate get(const std::string& ffmpeg);

 private:
  std::mutex mutex_;
  std::optional<EncoderCandidate> choice_;
  std::chrono::milliseconds limit_;
};

// The process's encoder choice, shared by the recorder and the export; `ffmpeg` is the
// path the caller resolved (only the first caller's path is ever probed).
EncoderCandidate detect_h264_encoder(const std::string& ffmpeg);
// The same with the ffmpeg path resolved as the helper program "brivel-ffmpeg".
EncoderCandidate detect_h264_encoder();

// Bits per second: clamp(fps, 24, 60) / 30 × w × h × 10,000,000 / 2,073,600 (w, h at least
// 1), limited to 2,000,000 … 40,000,000 and truncated.
uint64_t target_bitrate(uint32_t width, uint32_t height, uint32_t fps);

}  // namespace brivel::recorder
