#pragma once
// One capture stream with its own connection and main loop: records a source (or a sink's
// monitor) as 32-bit float little-endian with ~10 ms fragments. The default buffering would
// hand the samples over about two seconds late, which would shift the track on the clock.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/pulse/pulse_connection.h"
#include "recorder/audio/audio_backend.h"

namespace brivel::platform::pulse {

inline constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;

struct PulseDeviceInfo {
  std::string server_name;                 // the source's or sink's name on the server
  std::optional<std::string> description;  // what the user sees
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  pa_channel_map channel_map{};
  bool is_sink = false;
  std::string monitor_source;  // a sink's monitor: what loopback records
};

class PulseCaptureStream : public recorder::AudioStream {
 public:
  // Connects the stream corked; start() lets the samples flow.
  static Result<std::unique_ptr<PulseCaptureStream>> open(const PulseDeviceInfo& device, uint32_t rate,
                                                          uint16_t channels, recorder::AudioDataCallback on_data,
                                                          recorder::AudioErrorCallback on_error);
  ~PulseCaptureStream() override;
  Status start() override;

 private:
  PulseCaptureStream() = default;
  static void state_changed(pa_stream* s, void* self);
  static void readable(pa_stream* s, size_t nbytes, void* self);
  void report_failure(const std::string& message);
  // The server's age of the packet at the read index, once its timing can be trusted.
  std::optional<std::chrono::nanoseconds> packet_age(pa_stream* s);

  std::unique_ptr<PulseConnection> conn_;
  pa_stream* stream_ = nullptr;
  bool was_ready_ = false;
  bool reported_ = false;
  std::optional<timeval> first_packet_;  // when the first packet came (the system's time)
  bool dated_ = false;                   // a timing update since then has come
  recorder::AudioDataCallback on_data_;
  recorder::AudioErrorCallback on_error_;
};

}  // namespace brivel::platform::pulse
