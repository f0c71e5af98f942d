#pragma once
// One track's raw PCM file (interleaved little-endian 32-bit floats, no header) kept in step
// with the recording clock: the first chunk locks the rate and channel count, and silence
// goes in front of a chunk that starts later than the file's length says.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "recorder/audio/audio_chunk.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace brivel::recorder {

inline constexpr size_t kPcmBufferBytes = 262144;
// One fill writes at most this much (5 s of 48 kHz stereo), cut down to whole frames.
inline constexpr uint64_t kPcmMaxFillBytes = 1920000;

// Appends through a fixed buffer; writes that do not fit go straight to the file.
class BufferedFile {
 public:
  BufferedFile() = default;
  explicit BufferedFile(UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kPcmBufferBytes); }
  Status write(std::span<const uint8_t> bytes);  // error: the system's text
  Status flush();
  void close() { fd_.reset(); }

 private:
  Status write_through(std::span<const uint8_t> bytes);
  UniqueFd fd_;
  std::vector<uint8_t> buffer_;
};

class PcmFile {
 public:
  // Creates or empties the file. Error: "创建 PCM 文件失败: {path} {system text}".
  static Result<PcmFile> create(const std::filesystem::path& path);

  // Takes the chunk's rate and channels until the first non-empty chunk is written; later,
  // another rate is logged and ignored, another channel count silently ignored.
  void take_format(const AudioChunk& chunk);
  // Zeros in front of the next chunk so that it lands at `start_seconds` on the clock, when
  // the file is behind by more than scheduling lateness (gap_fill_bytes).
  // Error: "PCM 静音填充失败: {}".
  Status fill_silence(double start_seconds);
  // Error: "写 PCM 失败: {}".
  Status append(const AudioChunk& chunk);
  // Appends the chunk's samples from frame `skip_frames` on (0: all of them).
  Status append_from(const AudioChunk& chunk, uint64_t skip_frames);
  // Zeros for `frames` whole frames, at most the cap of one fill. Error: "PCM 静音填充失败: {}".
  Status fill_frames(uint64_t frames);
  uint64_t frames_written() const;
  // Error: "PCM flush 失败: {}".
  Status flush();
  void close() { file_.close(); }

  uint64_t bytes_written() const { return bytes_written_; }
  uint32_t sample_rate() const { return rate_; }
  uint16_t channels() const { return channels_; }
  bool locked() const { return locked_; }

 private:
  explicit PcmFile(UniqueFd fd) : file_(std::move(fd)) {}
  BufferedFile file_;
  uint64_t bytes_written_ = 0;
  uint32_t rate_ = 48000;
  uint16_t channels_ = 2;
  bool locked_ = false;
};

// "<name>.pcm.format" beside a PCM file: its rate and channels ("48000 2"), written once its
// format is locked, so a recording cut off by a crash can still mix its sound in.
std::filesystem::path pcm_format_path(const std::filesystem::path& pcm);
Status write_pcm_format(const std::filesystem::path& pcm, uint32_t rate, uint16_t channels);
// nullopt when the note is missing or does not read.
std::optional<std::pair<uint32_t, uint16_t>> read_pcm_format(const std::filesystem::path& pcm);

// The bytes of silence owed in front of a chunk at `elapsed_seconds`: whole frames, at most
// the cap rounded down to whole frames, 0 when the file is not behind the clock.
uint64_t silence_fill_bytes(double elapsed_seconds, uint32_t rate, uint16_t channels, uint64_t bytes_written);

// A chunk holds the sound of the moments just before it arrived: its first sample was
// captured one chunk length before `arrival_seconds`. Placing it at its arrival would put
// every track one chunk (about 10 ms) late.
double chunk_start_seconds(double arrival_seconds, size_t chunk_bytes, uint32_t rate, uint16_t channels);

// A written file behind the clock by at most this much is behind only because the writer's
// thread or the sound server ran late, and the samples still come without a hole: filling
// that would shift all later sound late for good, one stall after another.
inline constexpr double kPcmJitterSeconds = 0.1;

// silence_fill_bytes for a chunk starting at `start_seconds`, except that a file already
// written and behind by no more than kPcmJitterSeconds gets nothing.
uint64_t gap_fill_bytes(double start_seconds, uint32_t rate, uint16_t channels, uint64_t bytes_written);

// A chunk that knows when it was captured is placed there: a file that differs from that
// place by no more than this keeps running on (the capture times of one stream run on
// without a break, so this is only rounding and the stream's first packets settling).
inline constexpr double kPcmPlacementToleranceSeconds = 0.01;

// What to do with a chunk of `chunk_frames` frames that belongs at frame `target` of a file
// that holds `present` frames: silence in front of it (the file is behind: a hole in the
// sound), or frames of its head left out (the file is ahead of the clock).
struct ChunkPlacement {
  uint64_t fill_frames = 0;
  uint64_t skip_frames = 0;  // at most chunk_frames
};
ChunkPlacement place_chunk(uint64_t target, uint64_t present, uint64_t chunk_frames, uint32_t rate);

}  // namespace brivel::recorder
