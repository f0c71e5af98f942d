#pragma once
// Two small rules the shell applies to every page and window.
#include <string>

namespace brivel {

enum class PermissionKind { Camera, Microphone, Other };
enum class PermissionDecision { Grant, NoDecision };

// Camera and microphone are granted without a prompt to the "camera" page only.
PermissionDecision grant_camera_permissions(const std::string& window_label, PermissionKind kind);

enum class WindowEventKind { CloseRequested, Other };

// True when the close must be prevented and the window hidden instead ("library" only).
bool hide_library_on_close(const std::string& window_label, WindowEventKind kind);

}  // namespace brivel
