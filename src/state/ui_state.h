#pragma once
// Window-side shared state: four slots, each behind its own lock, no lock over the whole, and
// one flag.
// No operation holds two slot locks at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "state/camera_file_session.h"
#include "state/slot.h"

namespace brivel {

struct AreaSelection {
  std::string source_id;  // "display:{id}"
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct FrameRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct UiState {
  Slot<std::string> pending_open;            // a project the library page is to open
  Slot<AreaSelection> area_selection;        // the last picked area
  Slot<CameraFileSession> camera_file;       // the open camera upload
  Slot<FrameRect> pending_frame_rect;        // the rectangle the area frame is to show
  // Whether Alt+Shift+R is ours: a second instance, or another program holding it, leaves
  // it unregistered, and the library then does not offer it.
  std::atomic<bool> record_shortcut_registered{false};
};

using SharedUiState = std::shared_ptr<UiState>;

}  // namespace brivel
