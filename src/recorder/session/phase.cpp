/*
 * Maps each phase to its fixed lower-case name.
 */
#include "recorder/session/phase.h"

namespace brivel::recorder {

const char* phase_wire_name(PhaseKind kind) {
  switch (kind) {
    case PhaseKind::Idle: return "idle";
    case PhaseKind::Recording: return "recording";
    case PhaseKind::Paused: return "paused";
    case PhaseKind::Finalizing: return "finalizing";
    case PhaseKind::Failed: return "failed";
  }
  // Reached only by a value outside the enum, such as one from a cast.
  return "idle";
}

}  // namespace brivel::recorder
