#pragma once
// The switches the web engine starts with (QTWEBENGINE_CHROMIUM_FLAGS).
#include <string>

namespace brivel::platform {

// `existing` (the variable's value, may be empty) with our switches added: hidden pages keep
// their timers, and with no GPU (no DRM render node) Chromium draws in software from the start;
// otherwise its GPU thread fails its first command buffer on the software GL and says so at
// every start. Switches the user already gave for the GPU are left as they are.
std::string chromium_flags(const std::string& existing, bool gpu_present);

// Whether the machine has a GPU the web engine can use: a /dev/dri/renderD* node.
bool gpu_render_node_present();

}  // namespace brivel::platform
