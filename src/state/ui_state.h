#pragma once
// Window-side shared state: four slots, each behind its own lock, no lock over the whole.
// No operation holds two slot locks at once.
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
};

using SharedUiState = std::shared_ptr<UiState>;

}  // namespace brivel
