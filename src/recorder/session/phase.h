#pragma once
// The recorder's phase. Only the start, pause, resume, stop and finalisation change it,
// each under the controller lock.
#include <string>

namespace brivel::recorder {

enum class PhaseKind { Idle, Recording, Paused, Finalizing, Failed };

struct RecorderPhase {
  PhaseKind kind = PhaseKind::Idle;
  std::string error;  // the failed phase's text (an Error's display text); empty otherwise

  static RecorderPhase idle() { return {PhaseKind::Idle, {}}; }
  static RecorderPhase recording() { return {PhaseKind::Recording, {}}; }
  static RecorderPhase paused() { return {PhaseKind::Paused, {}}; }
  static RecorderPhase finalizing() { return {PhaseKind::Finalizing, {}}; }
  static RecorderPhase failed(std::string text) { return {PhaseKind::Failed, std::move(text)}; }

  bool is(PhaseKind k) const { return kind == k; }
  bool operator==(const RecorderPhase&) const = default;
};

// "idle", "recording", "paused", "finalizing", "failed" (never with the failed text).
const char* phase_wire_name(PhaseKind kind);
inline const char* phase_wire_name(const RecorderPhase& phase) { return phase_wire_name(phase.kind); }

}  // namespace brivel::recorder
