#pragma once
// The compiled-in configuration: identity, the six windows, the pages' content-security policy
// and the application icon. There is no configuration file.
#include <cstdint>
#include <string>
#include <vector>

namespace brivel {

struct WindowConfig {
  std::string label;
  std::string page;   // path under the app scheme, e.g. "/recorder.html"
  std::string title;
  uint32_t width = 0, height = 0;          // logical pixels
  uint32_t min_width = 0, min_height = 0;  // 0: no minimum
  bool visible = false;
  bool decorations = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = false;       // takes the focus when shown
  bool resizable = false;
  bool shadow = false;
  bool centered = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<WindowConfig> windows;  // in creation order
  std::string content_security_policy;
  std::string icon_resource;  // the application icon, a Qt resource path
  std::vector<std::string> helper_programs;
};

// Builds the configuration. Takes nothing and cannot fail (except by running out of memory).
AppConfig generated_context();

const WindowConfig* find_window_config(const AppConfig& config, const std::string& label);

}  // namespace brivel
