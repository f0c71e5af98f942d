/*
 * Lists the input devices and the default output device, and turns that list into JSON for the
 * page.
 */
#include "recorder/audio/audio_devices.h"

namespace brivel::recorder {

AudioDevices list_audio_devices(AudioBackend& backend) {
  AudioDevices out;
  if (auto inputs = backend.input_devices()) {
    for (size_t k = 0; k < inputs->size(); ++k) {
      std::optional<std::string> name = (*inputs)[k]->name();
      // choose_device looks a microphone up by this same position. The id is copied into the entry
      // because the fallback name needs it too.
      std::string id = std::to_string(k);
      out.microphones.push_back({id, name ? std::move(*name) : "麦克风 " + id});
    }
  }
  if (AudioDevicePtr output = backend.default_output_device()) out.output_device = output->name();
  return out;
}

PageJson to_json(const AudioDevices& devices) {
  PageJson mics = PageJson::array();
  for (const auto& m : devices.microphones) mics.push_back({{"id", m.id}, {"name", m.name}});
  PageJson out = PageJson::object();
  out["microphones"] = std::move(mics);
  // The key is written even without a device name, with null as its value.
  out["outputDevice"] = devices.output_device ? PageJson(*devices.output_device) : PageJson(nullptr);
  return out;
}

Result<PageJson> list_audio_devices_command(AudioBackend& backend) { return to_json(list_audio_devices(backend)); }

}  // namespace brivel::recorder
