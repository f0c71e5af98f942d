/*
 * Pure decisions from a window's label and the kind of request: neither function keeps state or
 * acts itself, so the caller has to carry out the answer.
 */
#include "app/page_rules.h"

#include "shell/window_labels.h"

namespace brivel {

PermissionDecision grant_camera_permissions(const std::string& window_label, PermissionKind kind) {
  if ((kind == PermissionKind::Camera || kind == PermissionKind::Microphone) && window_label == kCameraWindow)
    return PermissionDecision::Grant;
  return PermissionDecision::NoDecision;
}

bool hide_library_on_close(const std::string& window_label, WindowEventKind kind) {
  return kind == WindowEventKind::CloseRequested && window_label == kLibraryWindow;
}

}  // namespace brivel
