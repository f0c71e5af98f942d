/*
 * Finds PulseAudio's microphones and the default sink, and turns a chosen one into a capture
 * stream. Each query opens a connection of its own, holds its loop lock while it issues requests,
 * and has finish() see each operation through while a callback fills a local variable passed as
 * userdata. The resulting devices hold copied data only, so they stay usable after that connection
 * is gone. Recording begins separately, when build_input_stream opens a PulseCaptureStream with
 * another connection.
 */
#include "platform/pulse/pulse_audio_backend.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/pulse_capture_stream.h"
#include "platform/pulse/pulse_connection.h"

namespace brivel::platform::pulse {
namespace {

using recorder::AudioDevicePtr;
using recorder::SampleFormat;
using recorder::StreamFormat;

class PulseDevice : public recorder::AudioDevice {
 public:
  explicit PulseDevice(PulseDeviceInfo info) : info_(std::move(info)) {}

  std::optional<std::string> name() const override { return info_.description; }

  Result<StreamFormat> default_input_format() const override {
    if (info_.is_sink) return err("not an input device");
    return format();
  }
  Result<StreamFormat> default_output_format() const override {
    if (!info_.is_sink) return err("not an output device");
    return format();
  }
  // There is no direction check here because sinks are recorded too: for a device with is_sink
  // set, the stream reads its monitor source. The stream comes back corked and delivers nothing
  // until start().
  Result<std::unique_ptr<recorder::AudioStream>> build_input_stream(uint32_t rate, uint16_t channels,
                                                                    SampleFormat sample_format,
                                                                    recorder::AudioDataCallback on_data,
                                                                    recorder::AudioErrorCallback on_error) const override {
    if (sample_format != SampleFormat::F32) return err("only 32-bit float capture is offered");
    auto stream = PulseCaptureStream::open(info_, rate, channels, std::move(on_data), std::move(on_error));
    if (!stream) return std::move(stream).take_error();
    return std::unique_ptr<recorder::AudioStream>(std::move(*stream));
  }

 private:
  // The server converts whatever the device holds, so capture always asks for floats.
  StreamFormat format() const { return {info_.sample_rate, info_.channels, SampleFormat::F32}; }
  PulseDeviceInfo info_;
};

// An empty description counts as absent, so name() reports none instead of a blank label.
std::optional<std::string> text_or_null(const char* s) {
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

class PulseAudioBackend : public recorder::AudioBackend {
 public:
  Result<std::vector<AudioDevicePtr>> input_devices() override {
    auto conn = PulseConnection::open();
    if (!conn) return std::move(conn).take_error();
    // Declared after conn so that it is released first; the loop must still exist when the lock
    // lets go of it.
    LoopLock lock(**conn);
    std::vector<PulseDeviceInfo> found;
    auto collect = [](pa_context*, const pa_source_info* i, int eol, void* userdata) {
      // A nonzero eol is the closing call of the list, or an error, and carries no source to read.
      if (eol != 0 || !i || i->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are not microphones
      PulseDeviceInfo d;
      // The info and its strings belong to the library and last only for this callback, so
      // everything kept is copied.
      d.server_name = i->name ? i->name : "";
      d.description = text_or_null(i->description);
      d.sample_rate = i->sample_spec.rate;
      d.channels = i->sample_spec.channels;
      d.channel_map = i->channel_map;
      static_cast<std::vector<PulseDeviceInfo>*>(userdata)->push_back(std::move(d));
    };
    if (auto s = (*conn)->finish(pa_context_get_source_info_list((*conn)->context(), collect, &found)); !s)
      return std::move(s).take_error();
    // A server without microphones gives an empty list, not an error.
    std::vector<AudioDevicePtr> out;
    for (auto& d : found) out.push_back(std::make_shared<PulseDevice>(std::move(d)));
    return out;
  }

  // Takes two queries: the server info gives only the default sink's name, and the sink's own info
  // then gives the monitor to record. Every failure, including having no default sink, comes back
  // as null without a reason.
  AudioDevicePtr default_output_device() override {
    auto conn = PulseConnection::open();
    if (!conn) return nullptr;
    LoopLock lock(**conn);
    std::string sink_name;
    auto server = [](pa_context*, const pa_server_info* i, void* userdata) {
      if (i && i->default_sink_name) *static_cast<std::string*>(userdata) = i->default_sink_name;
    };
    if (!(*conn)->finish(pa_context_get_server_info((*conn)->context(), server, &sink_name)) || sink_name.empty())
      return nullptr;
    std::optional<PulseDeviceInfo> sink;
    auto collect = [](pa_context*, const pa_sink_info* i, int eol, void* userdata) {
      if (eol != 0 || !i) return;
      PulseDeviceInfo d;
      d.server_name = i->name ? i->name : "";
      d.description = text_or_null(i->description);
      d.sample_rate = i->sample_spec.rate;
      d.channels = i->sample_spec.channels;
      d.channel_map = i->channel_map;
      d.is_sink = true;
      d.monitor_source = i->monitor_source_name ? i->monitor_source_name : "";
      // The closing call with eol set returns early above, so it does not disturb the sink stored
      // here.
      static_cast<std::optional<PulseDeviceInfo>*>(userdata)->emplace(std::move(d));
    };
    // The order of the tests matters: sink is looked into only after the query succeeded and
    // filled it. A sink without a monitor is refused because there would be nothing to record
    // from.
    if (!(*conn)->finish(pa_context_get_sink_info_by_name((*conn)->context(), sink_name.c_str(), collect, &sink)) ||
        !sink || sink->monitor_source.empty())
      return nullptr;
    return std::make_shared<PulseDevice>(std::move(*sink));
  }
};

}  // namespace

// The backend has no fields, so separate instances share nothing.
recorder::AudioBackendPtr make_pulse_audio_backend() { return std::make_shared<PulseAudioBackend>(); }

}  // namespace brivel::platform::pulse
