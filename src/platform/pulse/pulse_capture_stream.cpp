#include "platform/pulse/pulse_capture_stream.h"

#include <chrono>
#include <cstddef>
#include <span>

namespace brivel::platform::pulse {

void PulseCaptureStream::report_failure(const std::string& message) {
  if (reported_) return;  // a lost server fails the context and the stream: one warning
  reported_ = true;
  if (on_error_) on_error_(message);
}

void PulseCaptureStream::state_changed(pa_stream* s, void* userdata) {
  auto* self = static_cast<PulseCaptureStream*>(userdata);
  pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_READY) self->was_ready_ = true;
  if (self->was_ready_ && !PA_STREAM_IS_GOOD(state)) self->report_failure(self->conn_->last_error());
  self->conn_->signal();
}

namespace {

// How long ago the first sample at the read index was captured (for a sink's monitor: how
// long until it is played, negative), by the server's timing interpolated between its
// updates; absent until the first update came.
std::optional<std::chrono::nanoseconds> read_index_age(pa_stream* s) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(s, &usec, &negative) < 0) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::microseconds(usec));
  return negative ? -age : age;
}

bool later(const timeval& a, const timeval& b) { return pa_timeval_cmp(&a, &b) > 0; }

}  // namespace

std::optional<std::chrono::nanoseconds> PulseCaptureStream::packet_age(pa_stream* s) {
  // A monitor's first timing comes while its sink still plays what it rendered before the
  // stream was attached, so it is far off: the age counts only from an update taken after
  // the sound began to flow, asked for with the first packet.
  if (!first_packet_) {
    first_packet_ = timeval{};
    pa_gettimeofday(&*first_packet_);
    if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(op);
    return std::nullopt;
  }
  if (!dated_) {
    const pa_timing_info* info = pa_stream_get_timing_info(s);
    if (!info || !later(info->timestamp, *first_packet_)) return std::nullopt;
    dated_ = true;
  }
  return read_index_age(s);
}

void PulseCaptureStream::readable(pa_stream* s, size_t, void* userdata) {
  auto* self = static_cast<PulseCaptureStream*>(userdata);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t nbytes = 0;
    if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) return;
    // A hole (no data, only a length) is dropped, never read as samples; the packets after
    // it come late on the capture time line, which is how the writer finds it.
    if (data && self->on_data_) {
      recorder::PacketTiming timing{std::chrono::steady_clock::now(), self->packet_age(s)};
      self->on_data_(std::span<const std::byte>(static_cast<const std::byte*>(data), nbytes), timing);
    }
    pa_stream_drop(s);
  }
}

Result<std::unique_ptr<PulseCaptureStream>> PulseCaptureStream::open(const PulseDeviceInfo& device, uint32_t rate,
                                                                      uint16_t channels,
                                                                      recorder::AudioDataCallback on_data,
                                                                      recorder::AudioErrorCallback on_error) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<uint8_t>(channels)};
  if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return err(pa_strerror(PA_ERR_INVALID));
  pa_channel_map map = device.channel_map;
  if (map.channels != channels || !pa_channel_map_valid(&map))
    pa_channel_map_init_extend(&map, static_cast<unsigned>(channels), PA_CHANNEL_MAP_DEFAULT);

  std::unique_ptr<PulseCaptureStream> self(new PulseCaptureStream());
  self->on_data_ = std::move(on_data);
  self->on_error_ = std::move(on_error);
  auto conn = PulseConnection::open();
  if (!conn) return std::move(conn).take_error();
  self->conn_ = std::move(*conn);

  LoopLock lock(*self->conn_);
  PulseCaptureStream* raw = self.get();
  self->conn_->on_lost([raw](const std::string& m) { raw->report_failure(m); });
  self->stream_ = pa_stream_new(self->conn_->context(), "Brivel capture", &spec, &map);
  if (!self->stream_) return err(self->conn_->last_error());
  pa_stream_set_state_callback(self->stream_, &PulseCaptureStream::state_changed, raw);
  pa_stream_set_read_callback(self->stream_, &PulseCaptureStream::readable, raw);

  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  const char* source = device.is_sink ? device.monitor_source.c_str() : device.server_name.c_str();
  // The timing flags keep the server's view of each packet's age current: it dates the
  // samples whenever they are delivered, and tells an old packet delivered late from a hole
  // in the sound. Not monotonic: an update that corrects the time backwards counts at once,
  // instead of the time standing still until it has caught up.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                              PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                              PA_STREAM_NOT_MONOTONIC);
  if (pa_stream_connect_record(self->stream_, source, &attr, flags) < 0) return err(self->conn_->last_error());
  auto settled = [s = self->stream_] {
    pa_stream_state_t st = pa_stream_get_state(s);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  };
  if (!self->conn_->wait_until(settled, kConnectTimeout)) return err(pa_strerror(PA_ERR_TIMEOUT));
  if (pa_stream_get_state(self->stream_) != PA_STREAM_READY) return err(self->conn_->last_error());
  return self;
}

Status PulseCaptureStream::start() {
  LoopLock lock(*conn_);
  struct Outcome {
    bool done = false;
    bool ok = false;
  } outcome;
  auto uncorked = [](pa_stream*, int success, void* userdata) {
    auto* o = static_cast<Outcome*>(userdata);
    o->done = true;
    o->ok = success != 0;
  };
  if (auto s = conn_->finish(pa_stream_cork(stream_, 0, uncorked, &outcome)); !s) return s;
  if (!outcome.ok) return err(conn_->last_error());
  return {};
}

PulseCaptureStream::~PulseCaptureStream() {
  if (!conn_) return;
  {
    LoopLock lock(*conn_);
    conn_->on_lost(nullptr);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
  }
  conn_.reset();  // stops the loop: no callback runs after this
}

}  // namespace brivel::platform::pulse
