/*
 * Runs one audio source on its own thread and turns its packets into float chunks for a bounded
 * queue. The starter spawns the thread and waits on a one-slot queue for a single status; the
 * thread picks the device, builds the stream with a converter for its sample format, starts it,
 * reports, and then sleeps until the stop flag rises. Meanwhile the library's thread runs the data
 * callback, which converts, stamps and sends each packet without waiting.
 */
#include "recorder/audio/audio_capture.h"

#include <bit>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"

namespace brivel::recorder {
namespace {

constexpr const char* kModule = "brivel_lib::recorder::audio";

// Shifting the bits fixes the byte order whatever the host's is: 1.0f is 0x3F800000 and comes out
// as 00 00 80 3F.
void put_f32_le(uint8_t* out, float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits >> 16);
  out[3] = static_cast<uint8_t>(bits >> 24);
}

// The packet is plain bytes with no promised alignment for T, so the value is copied out rather
// than read through a cast pointer.
template <class T>
T read_native(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void try_send_bytes(AudioCallbackState& state, std::vector<uint8_t> bytes, const std::optional<PacketTiming>& timing) {
  // Returning here keeps an empty packet from raising the delivered flag or touching the time
  // line.
  if (bytes.empty()) return;
  AudioChunk chunk{std::move(bytes), state.sample_rate, state.channels, std::nullopt};
  if (timing) {
    // Every packet counts on the time line, also one the queue has no room for.
    uint64_t frame_bytes = static_cast<uint64_t>(state.channels) * 4;
    // A stereo frame is 8 bytes, so 3840 bytes are 480 frames; zero channels count as no frames
    // instead of dividing by zero.
    uint64_t frames = frame_bytes == 0 ? 0 : chunk.samples.size() / frame_bytes;
    chunk.captured_at = state.timeline.place(*timing, frames);
  }
  // Raised before the send and whatever its outcome: the flag says that the device delivers sound,
  // not that the queue took it.
  if (state.delivered) state.delivered->store(true);
  // A full queue or a writer that is gone drops the packet; nothing waits here.
  (void)state.sender.try_send(std::move(chunk));
}

// Converts each sample of the packet straight into the chunk's one buffer.
template <class T, class Convert>
void forward_converted(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing,
                       Convert convert) {
  // Trailing bytes that do not make up a whole sample are left out: 5 bytes of 16-bit input give 2
  // samples.
  size_t n = bytes.size() / sizeof(T);
  if (n == 0) return;
  std::vector<uint8_t> out(n * 4);
  for (size_t i = 0; i < n; ++i) put_f32_le(out.data() + 4 * i, convert(read_native<T>(bytes.data() + i * sizeof(T))));
  try_send_bytes(state, std::move(out), timing);
}

struct DeviceChoice {
  AudioDevicePtr device;
  StreamFormat format;
};

Result<DeviceChoice> choose_device(AudioBackend& backend, AudioSourceKind kind) {
  if (kind.type == AudioSourceKind::Type::SystemSound) {
    AudioDevicePtr device = backend.default_output_device();
    if (!device) return err("没有默认输出设备");
    auto format = device->default_output_format();
    if (!format) return err("输出设备配置失败: " + format.error());
    return DeviceChoice{std::move(device), *format};
  }
  auto devices = backend.input_devices();
  if (!devices) return err("枚举输入设备失败: " + devices.error());
  if (kind.index >= devices->size()) return err("找不到索引为 " + std::to_string(kind.index) + " 的麦克风");
  AudioDevicePtr device = (*devices)[static_cast<size_t>(kind.index)];
  auto format = device->default_input_format();
  if (!format) return err("输入设备配置失败: " + format.error());
  return DeviceChoice{std::move(device), *format};
}

Result<std::unique_ptr<AudioStream>> build_stream(const DeviceChoice& choice, QueueSender<AudioChunk> chunks,
                                                  DeliveredFlag delivered) {
  // std::function needs a copyable callable, so the callback holds its state through a shared
  // pointer, and the state lives as long as a copy of the callback does.
  auto state = std::make_shared<AudioCallbackState>(
      AudioCallbackState{std::move(chunks), choice.format.sample_rate, choice.format.channels,
                         CaptureTimeline(choice.format.sample_rate), std::move(delivered)});
  AudioDataCallback on_data;
  using Bytes = std::span<const std::byte>;
  switch (choice.format.sample_format) {
    case SampleFormat::I16: on_data = [state](Bytes b, const PacketTiming& t) { forward_samples_i16(*state, b, t); }; break;
    case SampleFormat::U16: on_data = [state](Bytes b, const PacketTiming& t) { forward_samples_u16(*state, b, t); }; break;
    case SampleFormat::F32: on_data = [state](Bytes b, const PacketTiming& t) { forward_samples_f32(*state, b, t); }; break;
    // Refused before the stream is built, because converters exist only for the three formats
    // above.
    default: return err("不支持的采样格式 " + std::string(sample_format_name(choice.format.sample_format)));
  }
  // The stream is requested with the same rate, channels and format that the state and the
  // converter were chosen for; no resampling takes place here.
  auto stream = choice.device->build_input_stream(choice.format.sample_rate, choice.format.channels,
                                                  choice.format.sample_format, std::move(on_data),
                                                  [](const std::string& m) { log_audio_stream_error(m); });
  if (!stream) return err("创建音频流失败: " + stream.error());
  return std::move(*stream);
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

void forward_samples_f32(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing) {
  forward_converted<float>(state, bytes, timing, [](float x) { return x; });
}

void forward_samples_i16(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing) {
  // The scale maps -32768 to -1.0 and 32767 to just under 1.0.
  forward_converted<int16_t>(state, bytes, timing, [](int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); });
}

void forward_samples_u16(AudioCallbackState& state, std::span<const std::byte> bytes, const PacketTiming& timing) {
  forward_converted<uint16_t>(state, bytes, timing, [](uint16_t x) {
    // Unsigned samples rest at 32768, so that is subtracted first, in 32 bits: 0 gives -1.0 and
    // 32768 gives 0.0.
    return static_cast<float>(static_cast<int32_t>(x) - 32768) * (1.0f / 32768.0f);
  });
}

void send_audio_chunk(AudioCallbackState& state, std::span<const float> samples, const std::optional<PacketTiming>& timing) {
  if (samples.empty()) return;
  std::vector<uint8_t> out(samples.size() * 4);
  for (size_t i = 0; i < samples.size(); ++i) put_f32_le(out.data() + 4 * i, samples[i]);
  try_send_bytes(state, std::move(out), timing);
}

void log_audio_stream_error(const std::string& message) { LOG_WARN(kModule, "音频流错误: " + message); }

// Each path through the setup sends exactly one status, which is what the starter waits for. The
// stream is owned here, so the capture cannot outlast this function.
void capture_audio_source(AudioBackendPtr backend, AudioSourceKind kind, QueueSender<AudioChunk> chunks,
                          QueueSender<Status> start_result, StopFlag stop, DeliveredFlag delivered) {
  auto choice = choose_device(*backend, kind);
  if (!choice) {
    (void)start_result.try_send(err(choice.error()));
    return;
  }
  auto stream = build_stream(*choice, std::move(chunks), std::move(delivered));
  if (!stream) {
    (void)start_result.try_send(err(stream.error()));
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    (void)start_result.try_send(err("启动音频流失败: " + started.error()));
    return;
  }
  (void)start_result.try_send(Status{});  // the starter may have given up; capture all the same
  start_result.reset();
  while (!stop->load()) std::this_thread::sleep_for(kAudioSourcePollInterval);
  // The flag is polled every kAudioSourcePollInterval, so the capture can run on for about that
  // long after stop is raised.
  stream->reset();
}

Result<AudioSourceHandle> start_audio_capture(AudioBackendPtr backend, AudioSourceKind kind,
                                              std::chrono::milliseconds timeout) {
  auto chunk_queue = make_bounded_queue<AudioChunk>(kAudioChunkQueueCapacity);
  auto result_queue = make_bounded_queue<Status>(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto delivered = std::make_shared<std::atomic<bool>>(false);

  // The thread body must be copyable; its move-only parts travel in one shared bundle.
  struct Parts {
    AudioBackendPtr backend;
    QueueSender<AudioChunk> chunks;
    QueueSender<Status> result;
  };
  auto parts = std::make_shared<Parts>(Parts{std::move(backend), std::move(chunk_queue.sender),
                                             std::move(result_queue.sender)});
  auto thread = spawn_named(kind.thread_name(), [parts, kind, stop, delivered]() mutable {
    auto p = std::move(*parts);
    parts.reset();
    capture_audio_source(std::move(p.backend), kind, std::move(p.chunks), std::move(p.result), stop, delivered);
  });
  if (!thread) return err("启动音频线程失败: " + thread.error());
  parts.reset();

  // Gives up on a source whose thread may still be opening the device. With stop already raised, a
  // stream that starts late is dropped at the first check of the flag, and the detached thread
  // ends by itself.
  auto fail = [&](std::string message) -> Result<AudioSourceHandle> {
    stop->store(true);
    thread->detach();
    return err(std::move(message));
  };
  auto got = result_queue.receiver.recv_for(timeout);
  // Any outcome other than an item is reported as a timeout.
  if (got.status != RecvStatus::Item) return fail("音频采集初始化超时");
  if (!got.item->ok()) return fail("音频采集初始化失败: " + got.item->error());
  return AudioSourceHandle{std::move(chunk_queue.receiver), std::move(stop), std::move(*thread), std::move(delivered)};
}

}  // namespace brivel::recorder
