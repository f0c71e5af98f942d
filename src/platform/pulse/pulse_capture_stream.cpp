#include "platform/pulse/pulse_capture_stream.h"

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

void PulseCaptureStream::readable(pa_stream* s, size_t, void* userdata) {
  auto* self = static_cast<PulseCaptureStream*>(userdata);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t nbytes = 0;
    if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) return;
    // A hole (no data, only a length) is dropped, never read as samples.
    if (data && self->on_data_) self->on_data_(std::span<const std::byte>(static_cast<const std::byte*>(data), nbytes));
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
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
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
