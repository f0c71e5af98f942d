/*
 * Drains one source's chunk queue into a raw PCM file until the stop flag is set, the queue closes
 * or a write fails. Chunks with a capture time go through write_timed_chunk, which places them by
 * clock position; the rest are placed by arrival, with silence filled in front. Both paths lock
 * the file's format first and meet at one shutdown sequence: stop the source, flush, close, then
 * return the track or remove an empty file. The file object stays local to the thread; the stop
 * flags, clock and level cell are the shared state.
 */
#include "recorder/audio/pcm_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include "log/log.h"
#include "recorder/audio/audio_pcm_file.h"
#include "util/error.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder";

void warn_encoder_error(const std::string& label, const char* what, const std::string& message) {
  LOG_WARN(kModule, label + " " + what + ": " + format_error(Error::encoder(message)));
}

// Assembling the value byte by byte works at unaligned addresses and on hosts of either byte
// order.
float read_f32_le(const uint8_t* p) {
  uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return std::bit_cast<float>(bits);
}

// Rounds to the nearest frame, so a time a hair below a frame boundary does not lose a frame.
// Negative and NaN products give 0, which also keeps the cast defined.
uint64_t frames_at(double seconds, uint32_t rate) {
  double v = std::round(seconds * static_cast<double>(rate));
  return v > 0.0 ? static_cast<uint64_t>(v) : 0;
}

// A chunk that knows when it was captured lands there on the clock: what was captured
// before the start or inside a pause is left out, a hole gets silence, and a file that ran
// ahead of the clock loses the chunk's head.
Status write_timed_chunk(PcmFile& file, const AudioChunk& chunk, const RecordingClock& clock, const LevelCell& level) {
  using Where = RecordingClock::Position::Where;
  file.take_format(chunk);
  const uint32_t rate = file.sample_rate();
  const uint64_t frame_bytes = static_cast<uint64_t>(file.channels()) * 4;
  // A channel count of 0 gives a zero frame size; the guard avoids dividing by it.
  const uint64_t chunk_frames = frame_bytes == 0 ? 0 : chunk.samples.size() / frame_bytes;
  const RecordingClock::Position pos = clock.position_at(*chunk.captured_at);
  uint64_t skip = 0;
  double at = pos.seconds;
  if (pos.where == Where::Paused) return {};
  if (pos.where == Where::BeforeStart) {
    // Here pos.seconds is the distance back from the start. At 48 kHz, a 480-frame chunk captured
    // 4 ms early skips 192 frames, and the other 288 belong at frame 0.
    skip = frames_at(pos.seconds, rate);
    if (skip >= chunk_frames) return {};
    at = 0;
  }
  // Reached only by chunks that are not dropped, so the level keeps its last value during a pause.
  // It covers the whole chunk, including a head that is skipped.
  if (level) level->store(pcm_chunk_level(chunk.samples));
  // Only the frames left after the first skip are offered, so the two skips together cannot exceed
  // the chunk.
  ChunkPlacement placed = place_chunk(frames_at(at, rate), file.frames_written(), chunk_frames - skip, rate);
  // One fill is capped, so after a very long hole the file may still be behind; the next chunk is
  // measured against the frames really written.
  BRIVEL_TRY(file.fill_frames(placed.fill_frames));
  return file.append_from(chunk, skip + placed.skip_frames);
}

}  // namespace

uint32_t pcm_chunk_level(std::span<const uint8_t> samples) {
  size_t n = samples.size() / 4;
  if (n == 0) return 0;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double x = static_cast<double>(read_f32_le(samples.data() + 4 * i));
    sum += x * x;
  }
  double rms = std::sqrt(sum / static_cast<double>(n));
  // The scale tops out at an rms of 1/30. An rms of 1/64 gives 46.875, stored as 46. With NaN as
  // the first argument std::min hands it on, so the test below still sees it.
  double level = std::min(std::min(rms, 1.0) * 30.0, 1.0) * 100.0;
  if (!(level > 0.0)) return 0;  // NaN samples read as silence
  return static_cast<uint32_t>(level);
}

std::optional<PcmTrack> pcm_writer_loop(PcmWriterArgs args) {
  const std::string& label = args.label;
  auto raise_source_stop = [&] {
    if (args.source.stop) args.source.stop->store(true);
  };

  auto created = PcmFile::create(args.path);
  if (!created) {
    warn_encoder_error(label, "PCM 创建失败", created.error());
    raise_source_stop();
    return std::nullopt;
  }
  PcmFile file = std::move(*created);
  bool format_noted = false;
  auto note_format = [&] {
    if (format_noted || !file.locked()) return;
    // Set before the attempt, so a failed note is logged once and not retried with every chunk.
    format_noted = true;
    if (auto s = write_pcm_format(args.path, file.sample_rate(), file.channels()); !s)
      LOG_WARN(kModule, label + " PCM 格式记录失败: " + s.error());
  };

  auto last_flush = std::chrono::steady_clock::now();
  // Runs on each turn of the loop, and a receive waits at most kPcmWriterWait, so buffered sound
  // reaches the file on time even when no chunks arrive.
  auto flush_on_pace = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush < kPcmFlushEvery) return true;
    last_flush = now;
    if (auto s = file.flush(); !s) {
      warn_encoder_error(label, "PCM 写入失败", s.error());
      return false;
    }
    return true;
  };

  // Once stop is seen, chunks still in the queue are left unwritten.
  while (!args.stop->load()) {
    if (!flush_on_pace()) break;
    auto got = args.source.chunks.recv_for(kPcmWriterWait);
    if (got.status == RecvStatus::Timeout) continue;
    if (got.status == RecvStatus::Closed) break;
    const AudioChunk& chunk = *got.item;
    if (chunk.captured_at) {
      if (auto s = write_timed_chunk(file, chunk, *args.clock, args.level); !s) {
        warn_encoder_error(label, "PCM 写入失败", s.error());
        break;
      }
      note_format();
      continue;
    }

    // The chunk has already left the queue, so sound arriving during a pause is discarded and does
    // not pile up until the resume.
    if (args.clock->paused()) continue;
    if (args.level) args.level->store(pcm_chunk_level(chunk.samples));

    double elapsed = args.clock->elapsed_seconds();
    file.take_format(chunk);
    // Needs the rate and channels taken just above. A 3840-byte chunk of 48 kHz stereo lasts 10
    // ms, so one arriving at 2.000 s starts at 1.990 s.
    double start = chunk_start_seconds(elapsed, chunk.samples.size(), file.sample_rate(), file.channels());
    if (auto s = file.fill_silence(start); !s) {
      warn_encoder_error(label, "PCM 写入失败", s.error());
      break;
    }
    if (auto s = file.append(chunk); !s) {
      warn_encoder_error(label, "PCM 写入失败", s.error());
      break;
    }
    note_format();
  }

  // Every exit from the loop comes through here. After a write error, what was written earlier can
  // still become a track if the last flush succeeds.
  raise_source_stop();
  if (auto s = file.flush(); !s) {
    warn_encoder_error(label, "PCM 收尾失败", s.error());
    file.close();
    return std::nullopt;
  }
  file.close();

  // The source's thread is let go, not joined; its queue end goes with the args.
  args.source.thread.detach();
  if (file.bytes_written() > 0) {
    LOG_INFO(kModule, label + " 音轨就绪: " + args.path.string(),
             {{"rate", std::to_string(file.sample_rate())}, {"channels", std::to_string(file.channels())}});
    return PcmTrack{args.path, file.sample_rate(), file.channels()};
  }
  std::error_code ignored;
  std::filesystem::remove(args.path, ignored);
  std::filesystem::remove(pcm_format_path(args.path), ignored);
  return std::nullopt;
}

Result<PcmWriterHandle> spawn_pcm_writer(PcmWriterArgs args) {
  // Copied out before args is moved from, because the failure branch below still needs it.
  StopFlag source_stop = args.source.stop;
  // The thread body must be copyable; the move-only arguments travel behind a shared pointer.
  auto shared = std::make_shared<PcmWriterArgs>(std::move(args));
  std::string name = "brivel-audio-" + shared->label;
  auto handle = spawn_named(std::move(name), [shared]() mutable {
    // Moving the arguments into a local and dropping the shared pointer ties their lifetime to the
    // loop. The body can therefore run only once.
    PcmWriterArgs own = std::move(*shared);
    shared.reset();
    return pcm_writer_loop(std::move(own));
  });
  if (!handle) {
    if (source_stop) source_stop->store(true);
    return err(kPcmWriterSpawnFailed);
  }
  return std::move(*handle);
}

}  // namespace brivel::recorder
