#pragma once
// The recorder's audio library on PulseAudio (PipeWire's pulse server too): microphones are
// the sources that are not monitors, in the server's order; the system sound is the default
// sink's monitor. Every stream records 32-bit float little-endian at the device's rate and
// channels, with ~10 ms fragments.
#include "recorder/audio/audio_backend.h"

namespace brivel::platform::pulse {

recorder::AudioBackendPtr make_pulse_audio_backend();

}  // namespace brivel::platform::pulse
