#pragma once
// Driving the real app's windows from its pages: commands, the events a page heard, and the
// X windows that the app's windows became.
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/shell/x11_probe.h"
#include "integration/support/app_session.h"

namespace brivel::testing {

// invoke(cmd, args) from `page`: {"ok", "value"|"error"}; null (and a test failure) when the
// harness could not reach the page.
nlohmann::json invoke_from(AppSession& app, const std::string& page, const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object());
// From now on `page` keeps the payload of each of these events it hears.
void keep_events(AppSession& app, const std::string& page, const std::vector<std::string>& events);
// The payloads kept so far, oldest first.
nlohmann::json heard(AppSession& app, const std::string& page, const std::string& event);
// Waits until `page` has kept at least `count` payloads of `event`; the payloads kept then.
nlohmann::json wait_heard(AppSession& app, const std::string& page, const std::string& event, size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// The app's X window with this title (the app's window titles are unique).
std::optional<xcb_window_t> app_window(X11Probe& x, const std::string& title);
bool same_rect(const std::optional<X11Probe::RootRect>& a, int32_t x, int32_t y, uint32_t w, uint32_t h);
std::string describe(const std::optional<X11Probe::RootRect>& r);

// Runs xdotool with these arguments against $DISPLAY; its exit code.
int xdotool(const std::vector<std::string>& args);

inline constexpr const char* kRecorderTitle = "映川 · 录制";
inline constexpr const char* kPickerTitle = "映川 · 选区";
inline constexpr const char* kFrameTitle = "映川 · 框选范围";
inline constexpr const char* kAnnotationTitle = "映川 · 标注";
inline constexpr const char* kLibraryTitle = "映川";

}  // namespace brivel::testing
