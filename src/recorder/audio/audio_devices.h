#pragma once
// The microphones and the default output device that the recorder bar offers.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recorder/audio/audio_backend.h"
#include "util/page_json.h"
#include "util/result.h"

namespace brivel::recorder {

struct AudioInputEntry {
  std::string id;    // the position in the input-device list, in decimal
  std::string name;  // the device's name, or "麦克风 {position}" when it cannot be read
};

struct AudioDevices {
  std::vector<AudioInputEntry> microphones;
  std::optional<std::string> output_device;  // nullopt: no default output device or no name
};

// Never fails: a library that cannot list gives no microphones, no output device gives null.
AudioDevices list_audio_devices(AudioBackend& backend);

// {"microphones": [{"id", "name"}...], "outputDevice": name | null}
PageJson to_json(const AudioDevices& devices);

// The body of the list_audio_devices command (no arguments; never rejects).
Result<PageJson> list_audio_devices_command(AudioBackend& backend);

}  // namespace brivel::recorder
