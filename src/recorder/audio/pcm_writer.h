#pragma once
// The writer thread of one audio track, "brivel-audio-" + label: takes its source's chunks,
// appends them to <project>/system.pcm or mic.pcm in step with the recording clock, drops
// them while paused, and for the microphone publishes the level (0..100).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "recorder/audio/audio_capture.h"
#include "recorder/clock/recording_clock.h"
#include "util/named_thread.h"
#include "util/result.h"

namespace brivel::recorder {

inline constexpr std::chrono::milliseconds kPcmWriterWait{100};
// What the writer holds back is on disk at least this often: a power cut loses at most about
// this much of the sound, as it does of the picture.
inline constexpr std::chrono::milliseconds kPcmFlushEvery{1000};
inline constexpr const char* kPcmWriterSpawnFailed = "启动音频写入线程失败";

// What a writer that wrote anything gives back; the file has no header, so rate and
// channels travel here.
struct PcmTrack {
  std::filesystem::path path;
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;
};

using LevelCell = std::shared_ptr<std::atomic<uint32_t>>;

struct PcmWriterArgs {
  AudioSourceHandle source;      // owned by the writer from now on
  std::filesystem::path path;
  SharedClock clock;
  StopFlag stop;                 // shared by both writers of a recording
  std::string label;             // "system" or "mic"
  LevelCell level;               // the microphone writer's only; may be null
};

using PcmWriterHandle = JoinHandle<std::optional<PcmTrack>>;

// Starts "brivel-audio-{label}" running pcm_writer_loop. When the thread cannot start, the
// source is stopped and the error is "启动音频写入线程失败".
Result<PcmWriterHandle> spawn_pcm_writer(PcmWriterArgs args);

// The thread body: the track, or nothing when nothing was written or the file failed.
std::optional<PcmTrack> pcm_writer_loop(PcmWriterArgs args);

// The loudness of one chunk of little-endian floats: min(min(rms, 1) * 30, 1) * 100, truncated.
uint32_t pcm_chunk_level(std::span<const uint8_t> samples);

}  // namespace brivel::recorder
