/*
 * Writes a track's raw float samples through a buffer, and decides where silence must be added or
 * samples left out so that the file's length follows the clock. The free functions do the
 * arithmetic on rates, frames and byte counts; PcmFile applies it to its own rate, channels and
 * count of bytes written. A chunk's format has to be taken before its gap is measured, and the gap
 * filled before its samples are appended. Small writes stay in memory until a flush.
 */
#include "recorder/audio/audio_pcm_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "log/log.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder::audio";

uint64_t round_to_u64_saturating(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  double r = std::round(v);  // half away from zero
  // Converting a double of 2^64 or more to uint64_t is undefined, so the bound is tested before
  // the cast.
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

}  // namespace

Status BufferedFile::write_through(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    // A write that makes no progress counts as an I/O error; going round again could loop forever.
    if (n == 0) return err(std::strerror(EIO));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status BufferedFile::flush() {
  if (buffer_.empty()) return {};
  Status s = write_through(buffer_);
  buffer_.clear();  // what could not be written is not retried
  return s;
}

Status BufferedFile::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kPcmBufferBytes) {
    if (auto s = flush(); !s) return s;
  }
  // The buffer is empty whenever so large a block gets here: either it was before, or the sum
  // passed the limit and it was flushed. Writing directly therefore keeps the bytes in order.
  if (bytes.size() >= kPcmBufferBytes) return write_through(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::filesystem::path pcm_format_path(const std::filesystem::path& pcm) {
  std::filesystem::path p = pcm;
  // Appends to the whole name: take.pcm gives take.pcm.format.
  p += ".format";
  return p;
}

Status write_pcm_format(const std::filesystem::path& pcm, uint32_t rate, uint16_t channels) {
  std::string text = std::to_string(rate) + " " + std::to_string(channels) + "\n";
  int fd = ::open(pcm_format_path(pcm).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::strerror(errno));
  BufferedFile file{UniqueFd(fd)};
  BRIVEL_TRY(file.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return file.flush();
}

std::optional<std::pair<uint32_t, uint16_t>> read_pcm_format(const std::filesystem::path& pcm) {
  std::ifstream in(pcm_format_path(pcm));
  uint64_t rate = 0, channels = 0;
  // Parsing into 64 bits lets the range checks see the real value: 70000 channels are refused, not
  // wrapped to 4464 by the cast.
  if (!(in >> rate >> channels) || rate == 0 || rate > 1000000 || channels == 0 || channels > 64) return std::nullopt;
  return std::pair<uint32_t, uint16_t>(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels));
}

Result<PcmFile> PcmFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err("创建 PCM 文件失败: " + path.string() + " " + std::strerror(errno));
  return PcmFile(UniqueFd(fd));
}

void PcmFile::take_format(const AudioChunk& chunk) {
  // Until samples are written, the newest non-zero values win. After that the rate must stay,
  // since the bytes already written are timed by it.
  if (!locked_) {
    if (chunk.sample_rate != 0) rate_ = chunk.sample_rate;
    if (chunk.channels != 0) channels_ = chunk.channels;
    return;
  }
  if (chunk.sample_rate != 0 && chunk.sample_rate != rate_) {
    LOG_WARN(kModule, "首个 PCM 块后忽略采样率变化",
             {{"rate", std::to_string(chunk.sample_rate)}, {"locked", std::to_string(rate_)}});
  }
}

uint64_t silence_fill_bytes(double elapsed_seconds, uint32_t rate, uint16_t channels, uint64_t bytes_written) {
  if (!(elapsed_seconds > 0.0)) return 0;
  uint64_t expected = round_to_u64_saturating(elapsed_seconds * static_cast<double>(rate));
  uint64_t frame_bytes = static_cast<uint64_t>(channels) * 4;
  if (frame_bytes == 0) return 0;
  // With 2.0 s at 48000 Hz in stereo, 96000 frames are expected; 384000 bytes present are 48000
  // frames, so 48000 are owed before the cap.
  uint64_t present = bytes_written / frame_bytes;
  if (expected <= present) return 0;
  uint64_t owed_frames = expected - present;
  // Whole frames only, so a track whose frame size does not divide the cap stays aligned.
  uint64_t cap_frames = kPcmMaxFillBytes / frame_bytes;
  return std::min(owed_frames, cap_frames) * frame_bytes;
}

namespace {

// The playing time of `bytes` of whole frames; nullopt without a rate or channels.
std::optional<double> pcm_seconds(uint64_t bytes, uint32_t rate, uint16_t channels) {
  uint64_t frame_bytes = static_cast<uint64_t>(channels) * 4;
  if (rate == 0 || frame_bytes == 0) return std::nullopt;
  return static_cast<double>(bytes / frame_bytes) / static_cast<double>(rate);
}

}  // namespace

double chunk_start_seconds(double arrival_seconds, size_t chunk_bytes, uint32_t rate, uint16_t channels) {
  // The arrival is taken as the chunk's end, so its start lies its own length earlier: 3840 stereo
  // bytes at 48000 Hz last 0.01 s, and an arrival at 1.5 s gives 1.49 s.
  return arrival_seconds - pcm_seconds(chunk_bytes, rate, channels).value_or(0.0);
}

uint64_t gap_fill_bytes(double start_seconds, uint32_t rate, uint16_t channels, uint64_t bytes_written) {
  auto written = pcm_seconds(bytes_written, rate, channels);
  // Small lateness is ignored as jitter, but an empty file skips that test, so even a short
  // lead-in is filled. Past the threshold the whole gap counts, not just the excess.
  if (bytes_written > 0 && written && !(start_seconds - *written > kPcmJitterSeconds)) return 0;
  return silence_fill_bytes(start_seconds, rate, channels, bytes_written);
}

ChunkPlacement place_chunk(uint64_t target, uint64_t present, uint64_t chunk_frames, uint32_t rate) {
  const auto tolerance = static_cast<uint64_t>(kPcmPlacementToleranceSeconds * static_cast<double>(rate));
  // Comparing against sums keeps the unsigned subtraction from wrapping; it runs only once the
  // larger side is known.
  if (target > present + tolerance) return {target - present, 0};
  // The overlap is limited to the chunk itself: 1000 frames of overlap, if beyond the tolerance,
  // skip all of a 480-frame chunk.
  if (present > target + tolerance) return {0, std::min(present - target, chunk_frames)};
  return {};
}

uint64_t PcmFile::frames_written() const {
  uint64_t frame_bytes = static_cast<uint64_t>(channels_) * 4;
  return frame_bytes == 0 ? 0 : bytes_written_ / frame_bytes;
}

Status PcmFile::fill_frames(uint64_t frames) {
  uint64_t frame_bytes = static_cast<uint64_t>(channels_) * 4;
  if (frame_bytes == 0 || frames == 0) return {};
  // A longer gap is filled only up to the cap in one call; frames_written() tells how far it got.
  uint64_t fill = std::min(frames, kPcmMaxFillBytes / frame_bytes) * frame_bytes;
  std::vector<uint8_t> zeros(static_cast<size_t>(fill), 0);
  if (auto s = file_.write(zeros); !s) return err("PCM 静音填充失败: " + s.error());
  bytes_written_ += fill;
  return {};
}

Status PcmFile::append_from(const AudioChunk& chunk, uint64_t skip_frames) {
  if (skip_frames == 0) return append(chunk);
  uint64_t skip = skip_frames * static_cast<uint64_t>(channels_) * 4;
  if (skip >= chunk.samples.size()) return {};
  std::span<const uint8_t> rest(chunk.samples.data() + skip, chunk.samples.size() - static_cast<size_t>(skip));
  if (auto s = file_.write(rest); !s) return err("写 PCM 失败: " + s.error());
  bytes_written_ += rest.size();
  locked_ = true;
  return {};
}

Status PcmFile::fill_silence(double start_seconds) {
  uint64_t fill = gap_fill_bytes(start_seconds, rate_, channels_, bytes_written_);
  if (fill == 0) return {};
  std::vector<uint8_t> zeros(static_cast<size_t>(fill), 0);
  if (auto s = file_.write(zeros); !s) return err("PCM 静音填充失败: " + s.error());
  bytes_written_ += fill;
  return {};
}

Status PcmFile::append(const AudioChunk& chunk) {
  if (auto s = file_.write(chunk.samples); !s) return err("写 PCM 失败: " + s.error());
  // Counts the bytes accepted, buffered ones too, so positions are right between flushes.
  bytes_written_ += chunk.samples.size();
  if (!chunk.samples.empty()) locked_ = true;
  return {};
}

Status PcmFile::flush() {
  // A failure here can concern samples whose append had already succeeded.
  if (auto s = file_.flush(); !s) return err("PCM flush 失败: " + s.error());
  return {};
}

}  // namespace brivel::recorder
