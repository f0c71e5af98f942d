#pragma once
// Audio sources of a recording: the system sound (the default output device in loopback)
// and one microphone. Each source opens its stream on a thread of its own; the library's
// callbacks convert every packet to 32-bit floats and hand it to the track's PCM writer
// through a bounded queue, never waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "recorder/audio/audio_backend.h"
#include "recorder/audio/audio_chunk.h"
#include "recorder/audio/capture_timeline.h"
#include "util/bounded_queue.h"
#include "util/named_thread.h"
#include "util/result.h"

namespace brivel::recorder {

inline constexpr size_t kAudioChunkQueueCapacity = 1024;
inline constexpr std::chrono::milliseconds kAudioStartTimeout{5000};
inline constexpr std::chrono::milliseconds kAudioSourcePollInterval{50};

struct AudioSourceKind {
  enum class Type { Microphone, SystemSound };
  Type type = Type::SystemSound;
  uint64_t index = 0;  // the microphone's position in the input-device list

  static AudioSourceKind microphone(uint64_t i) { return {Type::Microphone, i}; }
  static AudioSourceKind system_sound() { return {Type::SystemSound, 0}; }
  const char* thread_name() const { return type == Type::SystemSound ? "brivel-loopback" : "brivel-mic"; }
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
// Raised by the data callback with the stream's first packet: its sound flows.
using DeliveredFlag = std::shared_ptr<std::atomic<bool>>;

// A running source. Its new owner (the PCM writer) raises `stop` when it is done; the
// thread is never joined.
struct AudioSourceHandle {
  QueueReceiver<AudioChunk> chunks;
  StopFlag stop;
  JoinHandle<void> thread;
  DeliveredFlag delivered = std::make_shared<std::atomic<bool>>(false);
};

// What a data callback keeps.
struct AudioCallbackState {
  QueueSender<AudioChunk> sender;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  CaptureTimeline timeline{sample_rate};
  DeliveredFlag delivered;  // may be null
};

// Opens the source on its own thread and waits up to `timeout` for the outcome. Errors are
// plain: "启动音频线程失败: {}", "音频采集初始化失败: {}", "音频采集初始化超时".
Result<AudioSourceHandle> start_audio_capture(AudioBackendPtr backend, AudioSourceKind kind,
                                              std::chrono::milliseconds timeout = kAudioStartTimeout);

// The source thread's body: opens and runs the stream until `stop` is raised. Every failure
// is sent as its text on `start_result`; `delivered` (may be null) rises with the first packet.
void capture_audio_source(AudioBackendPtr backend, AudioSourceKind kind, QueueSender<AudioChunk> chunks,
                          QueueSender<Status> start_result, StopFlag stop, DeliveredFlag delivered = nullptr);

// Each converts the packet and sends it, stamped with when its first sample was captured.
void forward_samples_f32(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing);
void forward_samples_i16(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing);
void forward_samples_u16(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing);
// Sends one chunk without waiting; an empty list sends nothing, a full or closed queue drops
// it. Without a timing the chunk carries no capture time.
void send_audio_chunk(AudioCallbackState& state, std::span<const float> samples,
                      const std::optional<PacketTiming>& timing = std::nullopt);
void log_audio_stream_error(const std::string& message);

}  // namespace brivel::recorder
