#pragma once
// What the recorder needs of the audio input library: the ordered list of input devices,
// the default output device, a device's name and default format, and capture streams in
// the device's sample format. The platform layer implements it (PulseAudio); tests hand
// the recorder a fake.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace brivel::recorder {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I16", "F32", ...: the name that fills "不支持的采样格式 {}".
std::string_view sample_format_name(SampleFormat format);

struct StreamFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// When a packet came and what the library says of its age: `latency` is how long before
// `arrival` its first sample was captured (negative for a monitor whose sound is not played
// yet), absent while the library has no timing for the stream.
struct PacketTiming {
  std::chrono::steady_clock::time_point arrival;
  std::optional<std::chrono::nanoseconds> latency;
};

// Called on the library's own capture thread with one packet of interleaved samples in the
// stream's sample format, native byte order. Must not block.
using AudioDataCallback = std::function<void(std::span<const std::byte> samples, const PacketTiming& timing)>;
// Called on the library's thread when the running stream fails; the stream stays as it is.
using AudioErrorCallback = std::function<void(const std::string& message)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;  // dropping the stream stops the capture
  virtual Status start() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // nullopt when the name cannot be read.
  virtual std::optional<std::string> name() const = 0;
  // The capture format of an input device; an error for a device that is not one.
  virtual Result<StreamFormat> default_input_format() const = 0;
  // The playback format of an output device; an error for a device that is not one.
  virtual Result<StreamFormat> default_output_format() const = 0;
  // A capture stream at this rate and channel count in `format`; on an output device it
  // records what the device plays (loopback). Not started yet.
  virtual Result<std::unique_ptr<AudioStream>> build_input_stream(uint32_t sample_rate, uint16_t channels,
                                                                  SampleFormat format, AudioDataCallback on_data,
                                                                  AudioErrorCallback on_error) const = 0;
};

using AudioDevicePtr = std::shared_ptr<const AudioDevice>;

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The input devices in the system's order; a device's position is its microphone index.
  virtual Result<std::vector<AudioDevicePtr>> input_devices() = 0;
  // nullptr when there is no default output device.
  virtual AudioDevicePtr default_output_device() = 0;
};

using AudioBackendPtr = std::shared_ptr<AudioBackend>;

}  // namespace brivel::recorder
